#include "localengine/MetainfoCheck.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>

namespace localengine {
namespace {

// libtorrent reads only the attribute letters it knows, and a link target only
// beside the link letter: the info dictionary itself is searched for the keys.
bool carriesAttributes(const lt::bdecode_node& node) {
  if (node.type() == lt::bdecode_node::list_t) {
    for (int i = 0; i < node.list_size(); ++i) {
      if (carriesAttributes(node.list_at(i))) return true;
    }
    return false;
  }
  if (node.type() != lt::bdecode_node::dict_t) return false;
  for (int i = 0; i < node.dict_size(); ++i) {
    const auto [key, value] = node.dict_at(i);
    if (key == "attr" || key == "symlink path" || carriesAttributes(value)) return true;
  }
  return false;
}

}  // namespace

bool IsSinglePlainFile(const lt::torrent_info& info) {
  if (!info.is_valid() || info.num_files() != 1) return false;
  if (info.files().file_flags(lt::file_index_t{0}) != lt::file_flags_t{}) return false;
  const lt::span<char const> section = info.info_section();
  lt::error_code ec;
  const lt::bdecode_node dictionary = lt::bdecode(section, ec);
  return !ec && !carriesAttributes(dictionary);
}

}  // namespace localengine
