/*
 * Fetches and checks the torrent metainfo of a job's files one after another, going through a
 * file's URL alternatives in order and keeping the raw bytes of the first answer that passes.
 * Parsing serves only as the check here, and the parsed object is dropped. The metainfo entries
 * keep the order of the request, so entry i belongs to file i.
 */
#include "localengine/MetainfoFetch.h"

#include <optional>

#include "localengine/HttpFetch.h"
#include "localengine/MetainfoCheck.h"
#include "localengine/PeerAddresses.h"

namespace lt = libtorrent;

namespace localengine {
namespace {

std::optional<FileMetainfo> fetchOne(const WantedMetainfo& file, const std::function<bool()>& cancelled) {
  for (const std::string& url : file.urls) {
    if (cancelled()) break;
    HttpAnswer answer = httpGet(url + ".torrent", kMaxMetainfoBytes, false, cancelled);
    if (answer.status != 200 || answer.tooLarge) continue;
    const std::shared_ptr<lt::torrent_info> info = parseMetainfo(answer.body);
    if (!info || !IsSinglePlainFile(*info)) continue;
    const int64_t size = info->files().file_size(lt::file_index_t{0});
    // A negative listed size skips this comparison, and the caller learns the size from the
    // returned FileMetainfo.
    if (file.size >= 0 && size != file.size) continue;
    answer.body.shrink_to_fit();
    return FileMetainfo{std::move(answer.body), size};
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<lt::torrent_info> parseMetainfo(const std::string& bytes) {
  lt::error_code ec;
  auto info = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), bytes.size()), ec, lt::from_span);
  return ec ? nullptr : info;
}

JobMetainfo fetchJobMetainfo(const std::vector<WantedMetainfo>& files, bool seedAddresses,
                             const std::function<bool()>& cancelled) {
  JobMetainfo result;
  for (size_t i = 0; i < files.size(); ++i) {
    std::optional<FileMetainfo> found = fetchOne(files[i], cancelled);
    if (!found) {
      // A cancelled fetch ends here too, since fetchOne then returns nothing, so a set missing
      // does not prove that the servers lack the metainfo.
      result.missing = files[i].text;
      break;
    }
    result.metainfo.push_back(std::move(*found));
    if (seedAddresses && !cancelled()) {
      for (std::string& a : seedHostAddresses(files[i].urls)) result.seedAddresses.push_back(std::move(a));
    }
  }
  return result;
}

}  // namespace localengine
