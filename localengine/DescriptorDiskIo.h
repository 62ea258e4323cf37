// The engine's disk back end for libtorrent. Each torrent's one file is opened
// once, when the torrent enters the session: below its job's folder, without
// following a link at any folder of its name or at the file, and only when it
// is the very file the engine made ready for it. Every read, write and piece
// hash then goes through that descriptor until the torrent leaves the session,
// so a link or another file put under the name later receives no byte and
// gives none: the engine's tick notices the change and ends the job.
//
// Reads and writes are synchronous pread/pwrite on libtorrent's network thread,
// their completions posted back as libtorrent expects; a hash reads its piece
// block by block, so memory stays bounded whatever the file size.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libtorrent/session_params.hpp>
#include <libtorrent/sha1_hash.hpp>

#include "sys/File.h"

namespace localengine {

// The file a torrent is to open: its job's folder and listed name, and the
// identity the file got when the engine made it ready.
struct DiskFile {
  std::string folder;
  std::string name;
  sys::FileIdentity identity;
};

// What the engine's thread tells the back end on the session's thread: the
// file each torrent added next must open, by the torrent's info-hash. Any thread.
class DiskFiles {
 public:
  // The engine's thread, right before it adds the torrent.
  void Expect(const libtorrent::sha1_hash& infoHash, DiskFile file);
  // The session's thread, when the torrent's storage is made: the file, once.
  std::optional<DiskFile> Take(const libtorrent::sha1_hash& infoHash);

 private:
  std::mutex mutex_;
  std::map<libtorrent::sha1_hash, DiskFile> expected_;
};

// libtorrent's constructor of the back end over these files.
libtorrent::disk_io_constructor_type descriptorDiskIo(std::shared_ptr<DiskFiles> files);

}  // namespace localengine
