// Extracts arbitrary bytes as a 7z archive into a scratch folder: no crash, and
// nothing written outside the target folder.
#include <cstddef>
#include <cstdint>

#include "downloadlib/engine/extract/C7ZipExtractAction.h"
#include "fuzz/ExtractFuzzSupport.h"

// The 7z reader sizes some allocations from header fields. Outside the sanitizer
// an impossible size makes malloc return null and the reader report an error,
// which is the behaviour this target should exercise.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static extractfuzz::Sandbox sandbox;
  C7ZipExtractAction action;
  action.Extract(data, static_cast<uint32_t>(size), 0, sandbox.prepare().c_str());
  sandbox.checkAndRemove();
  return 0;
}
