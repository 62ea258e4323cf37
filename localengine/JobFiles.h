// The local files of a job: names checked as the direct route checks them and
// files made ready before libtorrent writes into them.
#pragma once

#include <cstdint>
#include <string>

#include "sys/File.h"

namespace localengine {

// Why a listed file cannot be downloaded under its folder and name, or empty
// when it can: the direct route's name rules (no empty, ".", ".." or absolute
// name, no component that leaves the folder) and an absolute folder.
std::string refusedJobFile(const std::string& folder, const std::string& name);

// The full local path of a listed file ("/" separators).
std::string jobFilePath(const std::string& folder, const std::string& name);

// Makes the folders below the job's folder that the name passes through and the
// file itself ready for writing, never following a link at any of them: a link,
// FIFO, device or socket there refuses the file (the reason is returned).
// An existing regular file with no other name and at most keepUpTo bytes stays
// as it is (its bytes are continued, after libtorrent has checked them); any
// other, and every one when keepUpTo is negative, is replaced by a new empty
// file, as the direct route does, since other names may link to its bytes.
// *present gets the bytes the file holds afterwards, *identity the file's
// identity: libtorrent's storage opens that file and no other.
std::string prepareJobFile(const std::string& folder, const std::string& name, int64_t keepUpTo, int64_t* present,
                           sys::FileIdentity* identity);

}  // namespace localengine
