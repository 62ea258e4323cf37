// What the engine's tests share beyond the client: files published with their
// v1 metainfo beside them on a test nginx, as the publisher does.
#pragma once

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "localengine/ResumeStore.h"
#include "tests/support/EngineClient.h"
#include "tests/support/Nginx.h"

namespace enginetest {

// Writes a file below the web root and its v1 metainfo beside it
// ("<path>.torrent", the file's URL as web seed), as the publisher does.
inline void publish(testsupport::Nginx& nginx, const std::string& path, const std::string& bytes, int pieceSize = 1 << 18) {
  nginx.addFile(path, bytes);
  const std::string full = (std::filesystem::path(nginx.root()) / path).string();
  nginx.addFile(path + ".torrent", makeMetainfo(full, nginx.httpUrl("/" + path), pieceSize));
}

// Whose requests count: the library's own carry its User-Agent "NodrixClient"
// (the size check, the direct route, the updater); the engine's do not.
enum class Requester { Anyone, Library, NotLibrary };

// Body bytes nginx sent for a path in the access log lines from `from` on.
inline int64_t bytesServed(const std::string& log, size_t from, const std::string& path,
                           Requester requester = Requester::Anyone) {
  int64_t sum = 0;
  std::istringstream lines(log.substr(std::min(from, log.size())));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("\"GET " + path + " HTTP/1.1\" ");
    if (at == std::string::npos) continue;
    // The combined log format ends with the quoted User-Agent.
    const bool library = line.size() >= 14 && line.compare(line.size() - 14, 14, "\"NodrixClient\"") == 0;
    if ((requester == Requester::Library && !library) || (requester == Requester::NotLibrary && library)) continue;
    std::istringstream fields(line.substr(line.find("\" ", at + 1) + 2));
    int status = 0;
    int64_t bytes = 0;
    fields >> status >> bytes;
    sum += bytes;
  }
  return sum;
}

// Hands a job with resume records over at full speed, answers the resume
// question, and waits for the job's end: its finished message, or the first
// other message when the exchange went otherwise.
inline Message finishedAfterResumeAnswer(EngineClient& client, uint32_t jobId, const std::string& key,
                                         const std::vector<ListedFile>& files, bool resume) {
  if (!client.speedMode(2) || !client.fileList(jobId, key, files)) return {};
  const Message accepted = client.waitFor(kAccepted);
  if (accepted.command != kAccepted) return accepted;
  const Message question = client.waitFor(kResumeQuestion);
  if (question.command != kResumeQuestion) return question;
  if (!client.resumeAnswer(accepted.accepted().engineJobId, jobId, resume)) return {};
  return client.waitFor(kFinished);
}

// The most pieces any resume record below the engine folder says are there.
inline int savedPieces(const std::string& engineFolder) {
  int most = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(engineFolder + "/resume", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".resume") continue;
    const std::string bytes = localengine::ResumeStore::Parse(testsupport::readAll(it->path().string())).data;
    lt::error_code error;
    const lt::add_torrent_params saved = lt::read_resume_data(lt::span<char const>(bytes.data(), bytes.size()), error);
    if (!error) most = std::max(most, static_cast<int>(saved.have_pieces.count()));
  }
  return most;
}

}  // namespace enginetest
