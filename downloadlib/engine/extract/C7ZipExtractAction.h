// Extracts a 7z archive from memory (LZMA, LZMA2, BCJ, BCJ2 and the other coders
// of the 7z reader; solid or not) into a folder. Results as IExtractAction lists:
// kExtractInvalidArguments for bad arguments, kExtractOpenFailed when the archive
// cannot be opened, kExtractFailed when an entry cannot be decoded or written or
// is a link or other special entry, kExtractOk otherwise.
//
// The reader does not check the entries' CRCs: the archive's hash list, checked
// before extraction, stands for them. A decoding failure still leaves no partial
// file under the entry's name. Any thread; names beyond ASCII are read as UTF-8
// on the calling thread for the duration of Extract.
#pragma once

#include "downloadlib/engine/extract/IExtractAction.h"

class C7ZipExtractAction : public IExtractAction {
 public:
  int Extract(const void* data, uint32_t sizeLow, uint32_t sizeHigh, const char* targetFolder) override;
};
