/*
 * Carries out libtorrent's disk jobs on one open file per torrent. The engine files an expected
 * DiskFile under the info-hash, and new_torrent takes it out, opens it, checks its identity and
 * stores the outcome in a Storage slot. Later jobs find that slot by index, do their work before
 * returning and post the handler to the io_context. A failed open doesn't stop the torrent from
 * being added: its reads, writes, hashes and file check report the stored error instead. Both hash
 * jobs share one scratch block, which works because no two jobs overlap.
 */
#include "localengine/DescriptorDiskIo.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace lt = libtorrent;

namespace localengine {
namespace {

// The sys layer's file outcomes as libtorrent's error codes; a full disk keeps
// the system's own code, which the engine tells apart.
class FileErrorCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "local file"; }
  // Reverses the cast made in errorCode, so the value must be a FileError number.
  std::string message(int value) const override { return sys::describe(static_cast<sys::FileError>(value)); }
};

// The category is static because an error_code keeps only a pointer to it, and posted handlers use
// the code after this call has returned.
lt::error_code errorCode(sys::FileError e) {
  static const FileErrorCategory category;
  if (e == sys::FileError::DiskFull) return boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
  return lt::error_code(static_cast<int>(e), category);
}

// Names file 0 because each torrent here has a single file.
lt::storage_error storageError(sys::FileError e, lt::operation_t op) {
  return lt::storage_error(errorCode(e), lt::file_index_t{0}, op);
}

// The unit of hashing: 16 KiB, the block size over which BitTorrent v2 takes its SHA-256 leaf
// hashes.
constexpr int kBlock = lt::default_block_size;

// One torrent's file and the piece layout its offsets follow.
struct Storage {
  sys::File file;
  sys::FileError opened = sys::FileError::Ok;  // why there is no file, else Ok
  int64_t pieceLength = 0;
  int64_t totalSize = 0;

  // Widens the piece number before multiplying, since offsets outgrow 32 bits: piece 1000 of 4 MiB
  // pieces with start 16384 lies at 4,194,320,384.
  int64_t offsetOf(lt::piece_index_t piece, int start) const {
    return static_cast<int64_t>(static_cast<int>(piece)) * pieceLength + start;
  }
  // Only the last piece can be shorter. With pieces of 65536 and a total of 150000, piece 2 starts
  // at 131072 and holds 18928 bytes. The piece must lie inside the torrent, or the result is zero
  // or negative.
  int pieceSize(lt::piece_index_t piece) const {
    return static_cast<int>(std::min(pieceLength, totalSize - offsetOf(piece, 0)));
  }
};

// Storages, free slots and the scratch block have no lock, so calls must stay on the session's
// network thread. Only DiskFiles is shared with the engine's thread. It is also the buffer
// allocator, so that read buffers come back to it to be freed.
class DescriptorDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface {
 public:
  DescriptorDiskIo(lt::io_context& ios, std::shared_ptr<DiskFiles> files) : ios_(ios), files_(std::move(files)) {}

  // Every operation ends before it returns, so nothing needs the torrent kept alive.
  lt::storage_holder new_torrent(lt::storage_params const& p, std::shared_ptr<void> const&) override {
    auto s = std::make_unique<Storage>();
    s->pieceLength = p.files.piece_length();
    s->totalSize = p.files.total_size();
    // There is no error return here, so the outcome is kept for later jobs. The layout is set even
    // when opening fails, because async_hash needs a piece size to reach the read that reports the
    // error.
    s->opened = open(*s, p.info_hash);
    lt::storage_index_t index;
    // Freed slots are reused, last freed first: with torrents 0, 1 and 2, removing 1 gives the
    // next torrent index 1. Live indexes never shift.
    if (free_.empty()) {
      index = lt::storage_index_t(static_cast<std::uint32_t>(storages_.size()));
      storages_.push_back(std::move(s));
    } else {
      index = free_.back();
      free_.pop_back();
      storages_[static_cast<std::uint32_t>(index)] = std::move(s);
    }
    // The holder calls remove_torrent when it is destroyed, which ends the slot's use.
    return lt::storage_holder(index, *this);
  }

  // Leaves a null slot until new_torrent refills it, so no job may use this index in between.
  void remove_torrent(lt::storage_index_t index) override {
    storages_[static_cast<std::uint32_t>(index)].reset();
    free_.push_back(index);
  }

  void async_read(lt::storage_index_t index, lt::peer_request const& r,
                  std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                  lt::disk_job_flags_t) override {
    Storage& s = at(index);
    lt::storage_error error;
    lt::disk_buffer_holder buffer;
    if (s.opened != sys::FileError::Ok) {
      error = storageError(s.opened, lt::operation_t::file_open);
    } else {
      char* bytes = new char[static_cast<size_t>(r.length)];
      // The holder owns the bytes from here on and returns them through free_disk_buffer, even if
      // the handler never runs.
      buffer = lt::disk_buffer_holder(*this, bytes, r.length);
      size_t got = 0;
      const sys::FileError e = s.file.readAt(s.offsetOf(r.piece, r.start), bytes, static_cast<size_t>(r.length), &got);
      // A piece it has that the file no longer holds: the file was cut short.
      if (e != sys::FileError::Ok || got < static_cast<size_t>(r.length)) {
        error = e != sys::FileError::Ok ? storageError(e, lt::operation_t::file_read)
                                        : lt::storage_error(boost::asio::error::eof, lt::file_index_t{0},
                                                            lt::operation_t::file_read);
        // Frees the partly filled buffer, so the handler gets either data or an error, not both.
        buffer.reset();
      }
    }
    // Posted rather than called, so the handler doesn't run inside libtorrent's own call. The
    // lambda is mutable because the buffer can only be moved out.
    lt::post(ios_, [h = std::move(handler), b = std::move(buffer), error]() mutable { h(std::move(b), error); });
  }

  bool async_write(lt::storage_index_t index, lt::peer_request const& r, char const* buf,
                   std::shared_ptr<lt::disk_observer>, std::function<void(lt::storage_error const&)> handler,
                   lt::disk_job_flags_t) override {
    Storage& s = at(index);
    lt::storage_error error;
    if (s.opened != sys::FileError::Ok) {
      error = storageError(s.opened, lt::operation_t::file_open);
    } else {
      // Uses buf before returning, so the caller need not keep it for the handler.
      const sys::FileError e = s.file.writeAt(s.offsetOf(r.piece, r.start), buf, static_cast<size_t>(r.length));
      if (e != sys::FileError::Ok) error = storageError(e, lt::operation_t::file_write);
    }
    lt::post(ios_, [h = std::move(handler), error] { h(error); });
    return false;  // written already: nothing queues up
  }

  // Reads the piece once and feeds both hash kinds. A piece of 40000 bytes is read as 16384, 16384
  // and 7232. Without the v1 flag the SHA-1 handed on is that of empty input. After an error it is
  // all zeros, and v2 entries from the failing block on are left untouched.
  void async_hash(lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                  lt::disk_job_flags_t flags,
                  std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> handler) override {
    Storage& s = at(index);
    lt::hasher sha1;
    lt::storage_error error;
    const int size = s.pieceSize(piece);
    for (int start = 0, block = 0; start < size && !error; start += kBlock, ++block) {
      const int length = std::min(kBlock, size - start);
      error = readBlock(s, s.offsetOf(piece, start), length);
      if (error) break;
      if (flags & lt::disk_interface::v1_hash) sha1.update(block_.data(), length);
      // The span may be empty or shorter than the piece's block count, so the bound keeps writes
      // inside it.
      if (block < static_cast<int>(v2.size())) v2[block] = lt::hasher256(block_.data(), length).final();
    }
    const lt::sha1_hash hash = error ? lt::sha1_hash() : sha1.final();
    lt::post(ios_, [h = std::move(handler), piece, hash, error] { h(piece, hash, error); });
  }

  void async_hash2(lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
                   std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler) override {
    Storage& s = at(index);
    // The offset must lie inside the piece. In a piece of 40000 bytes, offset 32768 leaves a block
    // of 7232.
    const int length = std::min(kBlock, s.pieceSize(piece) - offset);
    const lt::storage_error error = readBlock(s, s.offsetOf(piece, offset), length);
    const lt::sha256_hash hash = error ? lt::sha256_hash() : lt::hasher256(block_.data(), length).final();
    lt::post(ios_, [h = std::move(handler), piece, hash, error] { h(piece, hash, error); });
  }

  // The file stays where the engine made it: nothing is moved, renamed or
  // deleted through libtorrent.
  void async_move_storage(lt::storage_index_t, std::string path, lt::move_flags_t,
                          std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) override {
    const lt::storage_error error(boost::asio::error::operation_not_supported, lt::operation_t::file_rename);
    lt::post(ios_, [h = std::move(handler), path = std::move(path), error] { h(lt::status_t::fatal_disk_error, path, error); });
  }

  void async_rename_file(lt::storage_index_t, lt::file_index_t file, std::string name,
                         std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) override {
    const lt::storage_error error(boost::asio::error::operation_not_supported, file, lt::operation_t::file_rename);
    lt::post(ios_, [h = std::move(handler), name = std::move(name), file, error] { h(name, file, error); });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                          std::function<void(lt::storage_error const&)> handler) override {
    // Reports success, unlike move and rename, though the file remains.
    lt::post(ios_, [h = std::move(handler)] { h(lt::storage_error()); });
  }

  // The descriptor is the torrent's for its whole life: releasing it would
  // mean opening the name again.
  void async_release_files(lt::storage_index_t, std::function<void()> handler) override {
    // The handler may be empty, and running an empty std::function throws.
    if (handler) lt::post(ios_, std::move(handler));
  }

  void async_stop_torrent(lt::storage_index_t, std::function<void()> handler) override {
    if (handler) lt::post(ios_, std::move(handler));
  }

  // Resume data that says pieces are there is trusted only while the file
  // reaches past the last of them; bytes without resume data are checked.
  void async_check_files(lt::storage_index_t index, lt::add_torrent_params const* resume,
                         lt::aux::vector<std::string, lt::file_index_t>,
                         std::function<void(lt::status_t, lt::storage_error const&)> handler) override {
    Storage& s = at(index);
    lt::storage_error error;
    lt::status_t status = lt::status_t::no_error;
    if (s.opened != sys::FileError::Ok) {
      error = storageError(s.opened, lt::operation_t::file_open);
      status = lt::status_t::fatal_disk_error;
    } else {
      const int64_t size = s.file.size();
      int64_t claimed = 0;
      if (resume && (resume->flags & lt::torrent_flags::seed_mode)) {
        claimed = s.totalSize;
      } else if (resume) {
        // Pieces are visited in rising order, so claimed ends as the end of the highest piece
        // held, whatever gaps lie below it.
        for (lt::piece_index_t p(0); p < resume->have_pieces.end_index(); ++p) {
          if (resume->have_pieces[p]) claimed = s.offsetOf(p, s.pieceSize(p));
        }
      }
      // With a total of 150000 and pieces of 65536, holding pieces 0 and 2 claims 150000 bytes, so
      // a file of 140000 gets a full check. When nothing is claimed, any existing byte forces the
      // check, while an empty file passes without one.
      if (claimed > 0 ? size < claimed : size > 0) status = lt::status_t::need_full_check;
    }
    lt::post(ios_, [h = std::move(handler), status, error] { h(status, error); });
  }

  void async_set_file_priority(lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
                               std::function<void(lt::storage_error const&,
                                                  lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) override {
    // Priorities have no effect on the file and are handed back unchanged.
    lt::post(ios_, [h = std::move(handler), p = std::move(priorities)]() mutable { h(lt::storage_error(), std::move(p)); });
  }

  void async_clear_piece(lt::storage_index_t, lt::piece_index_t piece,
                         std::function<void(lt::piece_index_t)> handler) override {
    // Earlier jobs on the piece have already finished, so there is nothing to wait for or cancel.
    lt::post(ios_, [h = std::move(handler), piece] { h(piece); });
  }

  void update_stats_counters(lt::counters&) const override {}
  std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
  void abort(bool) override {}
  void submit_jobs() override {}
  void settings_updated() override {}

  // Must match the new[] in async_read.
  void free_disk_buffer(char* buffer) override { delete[] buffer; }

 private:
  // Unchecked: the index must belong to a torrent that hasn't been removed.
  Storage& at(lt::storage_index_t index) { return *storages_[static_cast<std::uint32_t>(index)]; }

  // Opens the file the engine made ready for the torrent, and only that one.
  sys::FileError open(Storage& s, const lt::sha1_hash& infoHash) {
    // Taking removes the entry, so adding the same torrent again needs a fresh Expect or ends here
    // as NotFound.
    const std::optional<DiskFile> expected = files_->Take(infoHash);
    if (!expected) return sys::FileError::NotFound;
    const sys::FileError e = s.file.openBelow(expected->folder, expected->name);
    if (e != sys::FileError::Ok) return e;
    // Compared after opening, so the check applies to the file actually held and not to whatever
    // the name points at later.
    if (s.file.identity() != expected->identity) {
      s.file.close();
      return sys::FileError::NotSameFile;
    }
    return sys::FileError::Ok;
  }

  // One block into block_; what lies past the end of a file still filling up
  // reads as zeros (a piece that is not there fails its hash).
  lt::storage_error readBlock(const Storage& s, int64_t offset, int length) {
    // Covers both hash jobs, which don't look at the open outcome themselves.
    if (s.opened != sys::FileError::Ok) return storageError(s.opened, lt::operation_t::file_open);
    size_t got = 0;
    const sys::FileError e = s.file.readAt(offset, block_.data(), static_cast<size_t>(length), &got);
    if (e != sys::FileError::Ok) return storageError(e, lt::operation_t::file_read);
    // block_ still holds the previous read, perhaps another torrent's. If 10000 of 16384 bytes
    // arrive, the last 6384 are cleared so that stale data isn't hashed.
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(got), block_.begin() + length, '\0');
    return {};
  }

  lt::io_context& ios_;
  std::shared_ptr<DiskFiles> files_;
  std::vector<std::unique_ptr<Storage>> storages_;
  std::vector<lt::storage_index_t> free_;
  std::vector<char> block_ = std::vector<char>(kBlock);
};

}  // namespace

// A second call for the same hash replaces the first. An entry that is never taken stays in the
// map.
void DiskFiles::Expect(const lt::sha1_hash& infoHash, DiskFile file) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_[infoHash] = std::move(file);
}

std::optional<DiskFile> DiskFiles::Take(const lt::sha1_hash& infoHash) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = expected_.find(infoHash);
  if (it == expected_.end()) return std::nullopt;
  DiskFile file = std::move(it->second);
  expected_.erase(it);
  return file;
}

// Each back end gets its own copy of the shared pointer, so the DiskFiles object outlives both
// this function and the caller's reference.
lt::disk_io_constructor_type descriptorDiskIo(std::shared_ptr<DiskFiles> files) {
  return [files = std::move(files)](lt::io_context& ios, lt::settings_interface const&, lt::counters&) {
    return std::unique_ptr<lt::disk_interface>(new DescriptorDiskIo(ios, files));
  };
}

}  // namespace localengine
