// Unpacking one engine update archive from memory into a folder.
//
// An action reads the whole archive from memory and writes its entries below the
// target folder, never outside it: entry names lose drive prefixes, leading
// separators and everything up to their last ".." component; backslashes count as
// separators; links and other special entries are refused. Each file appears
// under its name only once it was decoded completely. Any thread, one archive at a
// time per action; the caller owns the data and the action.
#pragma once

#include <cstdint>

// Results of Extract, one list.
enum ExtractActionResult : int {
  kExtractOk = 0,
  kExtractFailed = 1,            // 7z: an entry could not be decoded or written, or was refused
  kExtractOpenFailed = 2,        // 7z: the archive could not be opened
  kExtractInvalidArguments = 3,  // no data, a size of 0, or no target folder
  kExtractZipFailed = 4,         // zip: the archive could not be opened, or an entry failed or was refused
};

class IExtractAction {
 public:
  // 1. Unpacks the archive of (sizeHigh << 32 | sizeLow) bytes at data into
  //    targetFolder (UTF-8, with or without a final separator). Only the low 32
  //    bits of the size are read: archives of 4 GiB or more are not supported.
  virtual int Extract(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) = 0;
  // 2.
  virtual ~IExtractAction() = default;

 protected:
  // What every action refuses with kExtractInvalidArguments before it reads
  // anything: no data, a size of 0, no target folder.
  static bool ValidArguments(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) {
    return data != nullptr && (sizeLow != 0 || sizeHigh != 0) && targetFolder != nullptr && *targetFolder != '\0';
  }
};
