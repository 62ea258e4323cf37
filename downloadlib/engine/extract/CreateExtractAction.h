// The extraction action for an update archive's kind. Any thread.
#pragma once

#include <memory>

#include "downloadlib/engine/extract/IExtractAction.h"

// Archive kinds, one list (the update file list derives them from addresses).
enum ArchiveType : int {
  kArchiveUnknown = 0,
  kArchive7z = 1,
  kArchiveZip = 2,
};

// A C7ZipExtractAction for kArchive7z, a CGZipExtractAction for kArchiveZip, null
// for any other kind.
// The caller owns the action.
std::unique_ptr<IExtractAction> CreateExtractAction(int type);
