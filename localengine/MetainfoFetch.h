// The metainfo of a job's files, fetched from beside each file on its servers.
// Blocking; a fetcher thread, never the engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/torrent_info.hpp>

namespace localengine {

// The largest metainfo fetched.
constexpr size_t kMaxMetainfoBytes = 4u << 20;

struct WantedMetainfo {
  std::vector<std::string> urls;  // the file's URL alternatives, asked in turn
  int64_t size = -1;              // the listed size; -1 takes the metainfo's
  std::string text;               // the file's URL text, named when it has none
};

// Metainfo is kept as the bytes fetched, checked: parsed it is several times
// larger, and a job of ten thousand files parses each only when it starts.
struct FileMetainfo {
  std::string bytes;
  int64_t size = 0;  // of its one file
};

struct JobMetainfo {
  std::vector<FileMetainfo> metainfo;      // one per file, all present on success
  std::string missing;                     // the URL text of a file without metainfo
  std::vector<std::string> seedAddresses;  // of every web seed's host
};

// Metainfo bytes parsed; null when they are not metainfo.
std::shared_ptr<libtorrent::torrent_info> parseMetainfo(const std::string& bytes);

// "<URL>.torrent" of each alternative in turn until one is valid metainfo of
// exactly one file of the listed size; stops at the first file without. With
// seedAddresses, the web seeds' hosts are looked up too (a filtered session lets
// them through). cancelled ends a fetch under way and the ones after it.
JobMetainfo fetchJobMetainfo(const std::vector<WantedMetainfo>& files, bool seedAddresses,
                             const std::function<bool()>& cancelled);

}  // namespace localengine
