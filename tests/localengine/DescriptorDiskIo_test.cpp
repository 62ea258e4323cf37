// The engine's disk back end on its own, with the files the engine makes
// ready; then the engine's files swapped for links after it made them ready:
// while a job downloads, and while a finished job is shared with a loopback
// peer (the engine process against a capped web seed and a peer played by the
// test).
#include "localengine/DescriptorDiskIo.h"

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

#include "localengine/JobFiles.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Swarm.h"
#include "tests/support/Wait.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

constexpr int kBlock = 16 * 1024;

std::string u32(uint32_t v) {
  std::string b;
  for (int i = 3; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
  return b;
}

uint32_t u32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

std::string bytesOfHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A peer that downloads from the engine over the v1 wire protocol: handshake,
// interested, then requests of 16-KiB blocks; it keeps each block that comes.
class Leecher {
 public:
  Leecher(std::string infoHash, int pieceSize) : infoHash_(std::move(infoHash)), pieceSize_(pieceSize) {}

  bool connect(const std::string& from, const std::string& to, uint16_t port) {
    socket_ = testsupport::connectFrom(from, to, port);
    if (!socket_.valid()) return false;
    const std::string hello =
        std::string("\x13" "BitTorrent protocol") + std::string(8, '\0') + infoHash_ + "-QL0100-leecherpeer1";
    if (!socket_.sendAll(hello)) return false;
    const std::string answer = socket_.receive(68);
    if (answer.size() != 68 || answer.compare(28, 20, infoHash_) != 0) return false;
    return socket_.sendAll(u32(1) + '\x02');  // interested
  }

  // Reads messages until the engine unchokes this peer.
  bool waitUnchoked(std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> m = next(deadline);
      if (!m) return false;
      if (!m->empty() && (*m)[0] == '\x01') return true;
    }
    return false;
  }

  // Asks for the blocks at these file offsets and gathers what comes until all
  // came, the engine closed the connection or `bound` passed: offset -> bytes.
  std::map<int64_t, std::string> fetch(const std::vector<int64_t>& offsets, std::chrono::milliseconds bound = 20s) {
    std::string requests;
    for (int64_t at : offsets) {
      requests += u32(13) + '\x06' + u32(static_cast<uint32_t>(at / pieceSize_)) +
                  u32(static_cast<uint32_t>(at % pieceSize_)) + u32(kBlock);
    }
    std::map<int64_t, std::string> got;
    if (!socket_.sendAll(requests)) return got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < offsets.size()) {
      const std::optional<std::string> m = next(deadline);
      if (!m) break;
      if (m->size() < 9 || (*m)[0] != '\x07') continue;
      got[static_cast<int64_t>(u32At(*m, 1)) * pieceSize_ + u32At(*m, 5)] = m->substr(9);
    }
    return got;
  }

 private:
  // The next message's id and payload (empty for a keep-alive); none when the
  // connection ended or the deadline passed.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
    const auto left = [&] {
      return std::max(std::chrono::milliseconds(1),
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    const std::string head = socket_.receive(4, left());
    if (head.size() != 4) return std::nullopt;
    const uint32_t length = u32At(head, 0);
    if (length > (1u << 20)) return std::nullopt;
    std::string body = socket_.receive(length, left());
    if (body.size() != length) return std::nullopt;
    return body;
  }

  const std::string infoHash_;
  const int pieceSize_;
  testsupport::PeerSocket socket_;
};

// One storage of the back end over a file made ready in a folder, its metainfo
// made from the whole bytes; each call runs the handlers it posted.
class DiskIoTest : public ::testing::Test {
 protected:
  static constexpr int kPiece = 64 * 1024;

  void SetUp() override {
    testsupport::writeAll(source_.file("f.bin"), whole_);
    const std::string metainfo = makeMetainfo(source_.file("f.bin"), "http://127.0.0.1/f.bin", kPiece);
    metainfo_ = std::make_shared<lt::torrent_info>(lt::span<char const>(metainfo.data(), metainfo.size()), lt::from_span);
  }

  // A storage for `name` below the folder, expecting the file of that identity.
  lt::storage_holder add(const sys::FileIdentity& identity, bool expected = true) {
    if (expected) files_->Expect(hash(), {folder_.str(), "sub/f.bin", identity});
    const lt::storage_params params(metainfo_->files(), nullptr, folder_.str(), lt::storage_mode_sparse, priorities_,
                                    hash());
    return disk_->new_torrent(params, nullptr);
  }
  // Makes the file ready with these bytes, as the engine does; its identity.
  sys::FileIdentity prepare(const std::string& bytes) {
    fs::create_directories(folder_.path() / "sub");
    testsupport::writeAll(folder_.file("sub/f.bin"), bytes);
    int64_t present = 0;
    sys::FileIdentity identity;
    EXPECT_EQ(localengine::prepareJobFile(folder_.str(), "sub/f.bin", size(), &present, &identity), "");
    return identity;
  }

  lt::status_t check(lt::storage_index_t storage, const lt::add_torrent_params* resume, lt::storage_error* error) {
    lt::status_t status{};
    disk_->async_check_files(storage, resume, {}, [&](lt::status_t s, const lt::storage_error& e) {
      status = s;
      *error = e;
    });
    run();
    return status;
  }
  lt::sha1_hash pieceHash(lt::storage_index_t storage, int piece) {
    lt::sha1_hash hash;
    disk_->async_hash(storage, lt::piece_index_t(piece), {}, lt::disk_interface::v1_hash,
                      [&](lt::piece_index_t, const lt::sha1_hash& h, const lt::storage_error&) { hash = h; });
    run();
    return hash;
  }
  std::string read(lt::storage_index_t storage, int64_t at, int length) {
    std::string got = "(failed)";
    lt::peer_request r{lt::piece_index_t(static_cast<int>(at / kPiece)), static_cast<int>(at % kPiece), length};
    disk_->async_read(storage, r, [&](lt::disk_buffer_holder b, const lt::storage_error& e) {
      if (!e) got.assign(b.data(), static_cast<size_t>(b.size()));
    });
    run();
    return got;
  }
  bool write(lt::storage_index_t storage, int64_t at, const std::string& bytes) {
    bool ok = false;
    lt::peer_request r{lt::piece_index_t(static_cast<int>(at / kPiece)), static_cast<int>(at % kPiece),
                       static_cast<int>(bytes.size())};
    disk_->async_write(storage, r, bytes.data(), nullptr, [&](const lt::storage_error& e) { ok = !e; });
    run();
    return ok;
  }

  void run() {
    ios_.restart();
    ios_.run();
  }
  lt::sha1_hash hash() const { return metainfo_->info_hashes().get_best(); }
  int64_t size() const { return static_cast<int64_t>(whole_.size()); }

  // Three pieces and a short last one.
  const std::string whole_ = testsupport::patternBytes(3 * kPiece + 1000, 51);
  testsupport::TempDir source_, folder_, outside_;
  std::shared_ptr<lt::torrent_info> metainfo_;
  lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities_;
  lt::io_context ios_;
  lt::settings_pack settings_;
  lt::counters counters_;
  std::shared_ptr<localengine::DiskFiles> files_ = std::make_shared<localengine::DiskFiles>();
  std::unique_ptr<lt::disk_interface> disk_ = localengine::descriptorDiskIo(files_)(ios_, settings_, counters_);
};

TEST_F(DiskIoTest, PiecesAreHashedReadAndWrittenThroughTheFileOpenedEvenAfterALinkTookItsName) {
  const lt::storage_holder storage = add(prepare(whole_));
  lt::storage_error error;
  EXPECT_EQ(check(storage, nullptr, &error), lt::status_t::need_full_check);  // bytes without resume data
  for (int piece = 0; piece < 4; ++piece) EXPECT_EQ(pieceHash(storage, piece), metainfo_->hash_for_piece(lt::piece_index_t(piece))) << piece;

  const std::string name = folder_.file("sub/f.bin");
  testsupport::writeAll(outside_.file("other"), testsupport::patternBytes(whole_.size(), 52));
  fs::rename(name, name + ".aside");
  fs::create_symlink(outside_.file("other"), name);
  EXPECT_TRUE(read(storage, 3 * kPiece, 1000) == whole_.substr(3 * kPiece));
  ASSERT_TRUE(write(storage, kPiece + 16384, "written"));
  EXPECT_EQ(testsupport::readAll(name + ".aside").substr(kPiece + 16384, 7), "written");
  EXPECT_TRUE(testsupport::readAll(outside_.file("other")) == testsupport::patternBytes(whole_.size(), 52));
  // A block past the end of the file is not there to upload.
  fs::resize_file(name + ".aside", kPiece);
  EXPECT_EQ(read(storage, 2 * kPiece, 16384), "(failed)");
}

TEST_F(DiskIoTest, OnlyTheFileMadeReadyIsOpened) {
  struct Case {
    const char* what;
    bool expected;
    bool replaced;  // another file under the name after it was made ready
  };
  for (const Case& c : {Case{"another file under the name", true, true}, Case{"no file made ready", false, false}}) {
    SCOPED_TRACE(c.what);
    const sys::FileIdentity identity = prepare(whole_);
    if (c.replaced) {
      fs::rename(folder_.file("sub/f.bin"), folder_.file("sub/aside"));
      testsupport::writeAll(folder_.file("sub/f.bin"), whole_);
    }
    const lt::storage_holder storage = add(identity, c.expected);
    lt::storage_error error;
    EXPECT_EQ(check(storage, nullptr, &error), lt::status_t::fatal_disk_error);
    EXPECT_TRUE(error.ec);
    EXPECT_EQ(read(storage, 0, 16384), "(failed)");
    EXPECT_FALSE(write(storage, 0, "x"));
  }
}

TEST_F(DiskIoTest, ResumeDataIsTrustedOnlyWhileTheFileReachesItsLastPiece) {
  const std::string half = whole_.substr(0, 2 * kPiece);
  const struct {
    const char* what;
    std::string bytes;
    int havePieces;  // the first pieces the resume data claims
    lt::status_t status;
  } cases[] = {
      {"an empty file and no claim", "", 0, lt::status_t::no_error},
      {"two pieces claimed and there", half, 2, lt::status_t::no_error},
      {"three pieces claimed, two there", half, 3, lt::status_t::need_full_check},
      {"bytes without a claim", half, 0, lt::status_t::need_full_check},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const lt::storage_holder storage = add(prepare(c.bytes));
    lt::add_torrent_params resume;
    resume.have_pieces.resize(4, false);
    for (int p = 0; p < c.havePieces; ++p) resume.have_pieces.set_bit(lt::piece_index_t(p));
    lt::storage_error error;
    EXPECT_EQ(check(storage, &resume, &error), c.status);
    EXPECT_FALSE(error.ec);
  }
}

// What is put in place of the job's file while it downloads: a link at the
// file, or at a folder on its path, leading to a file of the same name outside.
struct MidDownloadSwap {
  const char* what;
  const char* name;     // the job's name below its folder
  const char* swapped;  // the part of it replaced by a link
};

// How a case is shown in test names and failures.
void PrintTo(const MidDownloadSwap& s, std::ostream* out) { *out << s.what; }

class SwappedWhileDownloadingTest : public ::testing::TestWithParam<MidDownloadSwap> {};

TEST_P(SwappedWhileDownloadingTest, OutsideFileKeepsItsBytesAndTheJobFails) {
  const MidDownloadSwap& c = GetParam();
  const int64_t size = 4 << 20;
  const std::string bytes = testsupport::patternBytes(size, 41);
  // 8 s at this rate: the swap comes well before the end.
  testsupport::CappedServer server(512 * 1024);
  ASSERT_TRUE(server.start());
  publish(server, "f.bin", bytes);
  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads, outside;
  const std::string outsideBytes = "outside bytes, not the job's";
  testsupport::writeAll(outside.file("f.bin"), outsideBytes);

  ASSERT_TRUE(client.speedMode(2));
  ASSERT_TRUE(client.fileList(21, "", {{downloads.str(), c.name, server.url("/f.bin"), size}}));
  ASSERT_TRUE(testsupport::waitFor([&] { return server.bytesSent("/f.bin") >= 256 * 1024; }, 30s));
  const std::string swapped = downloads.file(c.swapped);
  fs::rename(swapped, swapped + ".aside");
  if (std::string(c.swapped) == c.name) {
    fs::create_symlink(outside.file("f.bin"), swapped);
  } else {
    fs::create_directory_symlink(outside.path(), swapped);
  }

  const Message failed = client.waitFor(kFailed, 60s);
  ASSERT_EQ(failed.command, kFailed) << engineLog(engine);
  EXPECT_EQ(failed.failed().jobId, 21u);
  EXPECT_NE(std::string(failed.failed().reason).find("changed under the engine"), std::string::npos)
      << failed.failed().reason;
  EXPECT_NE(engineLog(engine).find("job 21: local file"), std::string::npos) << engineLog(engine);
  EXPECT_EQ(testsupport::readAll(outside.file("f.bin")), outsideBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedWhileDownloadingTest,
    ::testing::Values(MidDownloadSwap{"FileReplacedByALinkToAFileOutside", "f.bin", "f.bin"},
                      MidDownloadSwap{"FolderOnItsPathReplacedByALinkToAFolderOutside", "sub/f.bin", "sub"}),
    [](const auto& info) { return std::string(info.param.what); });

// A finished job shared with a peer: its file is replaced by a link to another
// file with bytes of its own. The peer gets none of them and the sharing ends.
TEST(SwappedWhileSharingTest, PeerGetsNoneOfTheOutsideBytesAndTheSharingEnds) {
  const int64_t size = 1 << 20;
  const int pieceSize = 64 * 1024;
  const std::string bytes = testsupport::patternBytes(size, 42);
  testsupport::CappedServer server;
  ASSERT_TRUE(server.start());
  const std::string infoHash = bytesOfHex(publish(server, "s.bin", bytes, {}, pieceSize));
  const std::string engineAddress = enginetest::peerAddress(2);
  const uint16_t enginePort = testsupport::freePortOn(engineAddress);
  EngineProcess engine;
  ASSERT_TRUE(startPeerEngine(engine, engineAddress + ":" + std::to_string(enginePort),
                              "peer-sharing=on\nshare-after-job=120\n"));
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  testsupport::TempDir downloads, outside;
  const std::string outsideBytes = testsupport::patternBytes(size, 43);
  testsupport::writeAll(outside.file("other.bin"), outsideBytes);
  // Readable by its owner alone, as another user's secrets would be.
  fs::permissions(outside.file("other.bin"), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(client.speedMode(2));
  ASSERT_TRUE(client.fileList(22, "", {{downloads.str(), "s.bin", server.url("/s.bin"), size}}));
  const Message finished = client.waitFor(kFinished);
  ASSERT_EQ(finished.command, kFinished);
  ASSERT_EQ(finished.finished().result, 0u);

  // The peer is served from the file as it was.
  Leecher peer(infoHash, pieceSize);
  ASSERT_TRUE(peer.connect(enginetest::peerAddress(3), engineAddress, enginePort)) << engineLog(engine);
  ASSERT_TRUE(peer.waitUnchoked()) << engineLog(engine);
  const std::map<int64_t, std::string> first = peer.fetch({0});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first.at(0) == bytes.substr(0, kBlock));

  const std::string name = downloads.file("s.bin");
  fs::rename(name, name + ".aside");
  fs::create_symlink(outside.file("other.bin"), name);
  std::vector<int64_t> offsets;
  for (int64_t at = kBlock; at < size; at += kBlock) offsets.push_back(at);
  int outsideBlocks = 0, otherBlocks = 0;
  for (const auto& [at, block] : peer.fetch(offsets)) {
    outsideBlocks += block == outsideBytes.substr(static_cast<size_t>(at), kBlock) ? 1 : 0;
    otherBlocks += block != bytes.substr(static_cast<size_t>(at), kBlock) ? 1 : 0;
  }
  EXPECT_EQ(outsideBlocks, 0);
  EXPECT_EQ(otherBlocks, 0);

  EXPECT_TRUE(testsupport::waitFor([&] { return engineLog(engine).find("job 22: sharing ends") != std::string::npos; },
                                   20s))
      << engineLog(engine);
  EXPECT_EQ(askState(client).state, 0u);
  EXPECT_TRUE(testsupport::readAll(outside.file("other.bin")) == outsideBytes);
}

}  // namespace
