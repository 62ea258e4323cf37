// Reads the version of arbitrary bytes taken as a program image (PE or ELF): no
// read may cross the image's end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sys/ExecutableVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  (void)sys::fileVersionFromImage(image, 0x0404);
  return 0;
}
