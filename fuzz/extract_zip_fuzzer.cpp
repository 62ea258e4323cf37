// Extracts arbitrary bytes as a zip archive into a scratch folder: no crash, and
// nothing written outside the target folder.
#include <cstddef>
#include <cstdint>

#include "downloadlib/engine/extract/CGZipExtractAction.h"
#include "fuzz/ExtractFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static extractfuzz::Sandbox sandbox;
  CGZipExtractAction action;
  action.Extract(data, static_cast<uint32_t>(size), 0, sandbox.prepare().c_str());
  sandbox.checkAndRemove();
  return 0;
}
