// Sources that cannot deliver and resume records that do not fit: the engine
// program against nginx and a web seed played by the test.
#include <gtest/gtest.h>

#include <libtorrent/write_resume_data.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <filesystem>
#include <regex>
#include <thread>

#include "localengine/ResumeStore.h"
#include "tests/localengine/EngineTestSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PatternBytes.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// A plain-HTTP web seed played by the test: it serves the metainfo beside a file
// whole, and each request for the file as its fault says, one request per
// connection. It counts the file's body bytes it sent.
class ScriptedSeed {
 public:
  enum class Fault { None, CloseAfter1KiB };

  ScriptedSeed() : thread_([this] { Serve(); }) {}
  ~ScriptedSeed() {
    stopping_ = true;
    thread_.join();
  }

  // Before any request for it: the file at "/<name>" and its metainfo beside it.
  void AddFile(const std::string& name, const std::string& bytes, Fault fault) {
    const std::string path = files_.file(name);
    testsupport::writeAll(path, bytes);
    std::lock_guard lock(mutex_);
    served_["/" + name] = {bytes, fault};
    served_["/" + name + ".torrent"] = {makeMetainfo(path, Url(name)), Fault::None};
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(listener_.address().port) + "/" + name;
  }
  int64_t fileBytesSent() const { return sent_.load(); }

 private:
  struct Served {
    std::string bytes;
    Fault fault;
  };

  void Serve() {
    while (!stopping_) {
      testsupport::PeerSocket peer = listener_.accept(200ms);
      if (!peer.valid()) continue;
      std::string head;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::string more = peer.receive(1, 1s);
        if (more.empty()) break;
        head += more;
      }
      Answer(peer, head);
    }
  }

  void Answer(testsupport::PeerSocket& peer, const std::string& head) {
    std::smatch m;
    Served served;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::regex_search(head, m, std::regex("^GET (\\S+) ")) ? served_.find(m[1]) : served_.end();
      if (it == served_.end()) {
        peer.sendAll("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      served = it->second;
    }
    int64_t first = 0, last = static_cast<int64_t>(served.bytes.size()) - 1;
    const bool ranged = std::regex_search(head, m, std::regex("\r\nRange: bytes=(\\d+)-(\\d+)", std::regex::icase));
    if (ranged) {
      first = std::stoll(m[1]);
      last = std::min<int64_t>(last, std::stoll(m[2]));
    }
    std::string body = served.bytes.substr(first, last - first + 1);
    std::string text = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                                    std::to_string(last) + "/" + std::to_string(served.bytes.size()) + "\r\n"
                              : "HTTP/1.1 200 OK\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (served.fault == Fault::CloseAfter1KiB) body.resize(std::min<size_t>(body.size(), 1024));
    peer.sendAll(text + body);
    if (head.find(".torrent ") == std::string::npos) sent_ += static_cast<int64_t>(body.size());
  }

  testsupport::TempDir files_;
  testsupport::LoopbackListener listener_{64};
  std::mutex mutex_;
  std::map<std::string, Served> served_;
  std::atomic<int64_t> sent_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class EngineSourcesTest : public testsupport::NginxSuite<EngineSourcesTest> {
 public:
  static void serve(testsupport::Nginx& nginx) {
    nginx.addSite({"127.0.0.1", certificates().issue({"127.0.0.1"})});
    seed_ = std::make_unique<ScriptedSeed>();
    nginx.addServerDirectives(
        "location /norange/ { max_ranges 0; }\n"
        "location ~ ^/busy/.*\\.bin$ {\n"
        "  add_header Retry-After 1000000000 always;\n"
        "  return 503;\n"
        "}\n"
        "location ~ ^/tofile/.*\\.bin$ { return 302 file:///etc/passwd; }\n"
        "location ~ ^/leaves/(.*\\.bin)$ { return 302 " + seed_->Url("$1") + "; }");
  }
  static void TearDownTestSuite() {
    seed_.reset();
    testsupport::NginxSuite<EngineSourcesTest>::TearDownTestSuite();
  }

 protected:
  static std::unique_ptr<ScriptedSeed> seed_;
};

std::unique_ptr<ScriptedSeed> EngineSourcesTest::seed_;

// Every job's only source fails in its own way; each job is given back to the
// client (result 1) within the bound, and none fetches without end.
TEST_F(EngineSourcesTest, JobsWhoseSourcesCannotDeliverAreGivenBack) {
  constexpr int64_t kSize = 4 << 20;
  constexpr int kPiece = 1 << 18;
  testsupport::TempDir downloads;
  struct Row {
    std::string name;
    std::string url;
    std::string bytes;  // each its own, so that no two jobs share a torrent
    uint32_t result;
  };
  std::vector<Row> rows;
  rows.reserve(6);  // rows are held by reference below
  auto row = [&](const std::string& name, uint32_t result = 1) -> Row& {
    rows.push_back({name, "", testsupport::patternBytes(kSize, 41 + static_cast<int>(rows.size())), result});
    return rows.back();
  };
  // The server's file differs from its metainfo in one piece.
  Row& bad = row("badpiece.bin");
  publish(*nginx_, "badpiece/f.bin", bad.bytes, kPiece);
  nginx_->addFile("badpiece/f.bin", std::string(bad.bytes).replace(5 * kPiece, 100, std::string(100, 'x')));
  bad.url = nginx_->httpUrl("/badpiece/f.bin");
  for (const char* folder : {"norange", "busy", "tofile"}) {
    Row& r = row(std::string(folder) + ".bin");
    publish(*nginx_, std::string(folder) + "/f.bin", r.bytes, kPiece);
    r.url = nginx_->httpUrl("/" + std::string(folder) + "/f.bin");
  }
  // Over https, the file's server redirects to the test's plain-HTTP seed.
  Row& leaves = row("leaves.bin");
  seed_->AddFile("plain.bin", leaves.bytes, ScriptedSeed::Fault::None);
  publish(*nginx_, "leaves/plain.bin", leaves.bytes, kPiece);
  leaves.url = nginx_->httpsUrl("/leaves/plain.bin");
  // libtorrent keeps what a broken-off answer brought and asks again from
  // there: a server that closes after 1 KiB still delivers, slowly, to the end.
  Row& closing = row("closing.bin", 0);
  seed_->AddFile("closing.bin", closing.bytes, ScriptedSeed::Fault::CloseAfter1KiB);
  closing.url = seed_->Url("closing.bin");

  EngineProcess engine;
  ASSERT_TRUE(engine.start());
  EngineClient client;
  ASSERT_TRUE(client.connect(engine.port()));
  ASSERT_TRUE(client.speedMode(2));
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(client.fileList(static_cast<uint32_t>(i + 1), "", {{downloads.str(), rows[i].name, rows[i].url, kSize}}));
  }
  std::map<uint32_t, uint32_t> results;
  while (results.size() < rows.size()) {
    const Message finished = client.waitFor(kFinished, 180s);
    ASSERT_EQ(finished.command, kFinished) << results.size() << " jobs ended";
    results[finished.finished().jobId] = finished.finished().result;
  }
  const auto took = std::chrono::steady_clock::now() - started;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(results[static_cast<uint32_t>(i + 1)], rows[i].result) << rows[i].name;
  }
  EXPECT_TRUE(testsupport::readAll(downloads.file("closing.bin")) == closing.bytes);
  EXPECT_LT(took, 150s);

  const std::string log = testsupport::readAll(engine.folder() + "/qdx-engine.log");
  // The range-ignoring server sent the file a bounded number of times, and no
  // byte of the plain-HTTP seed went into a file listed over https.
  EXPECT_LE(bytesServed(nginx_->accessLog(), 0, "/norange/f.bin", Requester::NotLibrary), 3 * kSize);
  EXPECT_NE(testsupport::readAll(downloads.file("leaves.bin")).substr(0, kPiece), leaves.bytes.substr(0, kPiece));
  for (const char* dropped : {"/badpiece/f.bin dropped", "/norange/f.bin dropped", "/plain.bin dropped"}) {
    EXPECT_NE(log.find(dropped), std::string::npos) << dropped << " in\n" << log;
  }
  // The bad piece is asked for a few times, and logged at most once an interval.
  int hashLines = 0;
  for (size_t at = 0; (at = log.find("failed its hash check", at)) != std::string::npos; ++at) ++hashLines;
  EXPECT_GE(hashLines, 1);
  EXPECT_LE(hashLines, 3) << log;
}

// A resume record is trusted only for the file it was written with: one that
// claims every piece over a file of zeros gets the pieces checked and fetched.
TEST_F(EngineSourcesTest, ResumeRecordOfAnotherFileIsNotTrusted) {
  constexpr int64_t kSize = 2 << 20;
  const std::string bytes = testsupport::patternBytes(kSize, 42);
  publish(*nginx_, "resumed/r.bin", bytes);
  const std::string metainfo = testsupport::readAll(nginx_->root() + "/resumed/r.bin.torrent");
  const struct Case {
    const char* sentence;
    bool stamped;  // written with the file's stamp, the file touched after
  } cases[] = {{"a record without its file's stamp", false}, {"a record of the file before it changed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    testsupport::TempDir downloads;
    const std::string file = downloads.file("r.bin");
    testsupport::writeAll(file, std::string(kSize, '\0'));
    EngineProcess engine;
    const std::string key = "resumed";
    localengine::ResumeStore store(engine.folder());
    lt::add_torrent_params claimed;
    claimed.ti = std::make_shared<lt::torrent_info>(lt::span<char const>(metainfo.data(), metainfo.size()),
                                                    lt::from_span);
    claimed.info_hashes = claimed.ti->info_hashes();
    claimed.have_pieces.resize(claimed.ti->num_pieces(), true);
    claimed.save_path = downloads.str();
    const std::vector<char> record = lt::write_resume_data_buf(claimed);
    const std::string_view recordBytes(record.data(), record.size());
    if (c.stamped) {
      localengine::ResumeStore::Write(store.RecordPath(key, 0), recordBytes, localengine::ResumeStore::StampOf(file));
      fs::last_write_time(file, fs::last_write_time(file) + 5s);
    } else {
      fs::create_directories(store.Folder(key));
      testsupport::writeAll(store.RecordPath(key, 0), std::string(recordBytes));
    }

    ASSERT_TRUE(engine.start());
    EngineClient client;
    ASSERT_TRUE(client.connect(engine.port()));
    const Message finished = finishedAfterResumeAnswer(
        client, 1, key, {{downloads.str(), "r.bin", nginx_->httpUrl("/resumed/r.bin"), kSize}}, true);
    ASSERT_EQ(finished.command, kFinished);
    EXPECT_EQ(finished.finished().result, 0u);
    EXPECT_TRUE(testsupport::readAll(file) == bytes);
  }
}

}  // namespace
