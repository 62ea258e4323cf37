// Whether fetched metainfo describes what an engine job can take: one plain
// file. Anything else (pad files, links, hidden or executable marks, several
// files) is left to the direct route, which downloads the file as listed.
#pragma once

namespace libtorrent {
class torrent_info;
}

namespace localengine {

// True when the metainfo holds exactly one file and neither the file nor any
// entry of the info dictionary carries an "attr" or a "symlink path". Pure; any
// thread.
bool IsSinglePlainFile(const libtorrent::torrent_info& info);

}  // namespace localengine
