// What the engine's tests share beyond the client: files published with their
// v1 metainfo beside them on a test nginx, as the publisher does.
#pragma once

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

}  // namespace enginetest
