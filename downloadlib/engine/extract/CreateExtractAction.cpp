/*
 * Maps an archive kind to a new extraction action behind the common interface; a caller must test
 * for null before using it.
 */
#include "downloadlib/engine/extract/CreateExtractAction.h"

#include "downloadlib/engine/extract/C7ZipExtractAction.h"
#include "downloadlib/engine/extract/CGZipExtractAction.h"

std::unique_ptr<IExtractAction> CreateExtractAction(int type) {
  switch (type) {
    case kArchive7z:
      return std::make_unique<C7ZipExtractAction>();
    case kArchiveZip:
      return std::make_unique<CGZipExtractAction>();
    default:
      return nullptr;
  }
}
