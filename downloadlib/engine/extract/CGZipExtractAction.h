// Extracts a zip archive from memory (stored and deflated entries, no password)
// into a folder. Results as IExtractAction lists: kExtractInvalidArguments for bad
// arguments, kExtractZipFailed when the archive cannot be opened or an entry
// cannot be read, fails its CRC check, cannot be written, or is a link or other
// special entry; kExtractOk otherwise.
//
// Files take their modification time from the entry, and their permission bits
// when the archive was made on a Unix system. Any thread.
#pragma once

#include "downloadlib/engine/extract/IExtractAction.h"

class CGZipExtractAction : public IExtractAction {
 public:
  int Extract(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) override;
};
