/*
 * Builds small v1 torrents in memory and checks that a single file without marks is the one shape
 * that passes both libtorrent's parser and IsSinglePlainFile. Each table row gives the files, an
 * optional edit of the info dictionary and the expected answer. The helper generates the metainfo,
 * applies the edit, encodes the result and loads it from the bytes, so an edit meets the same
 * parsing as metainfo from elsewhere.
 */
#include "localengine/MetainfoCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/torrent_info.hpp>
#include <vector>

namespace {

namespace lt = libtorrent;

// A file of 40000 bytes makes three pieces, the last of 7232 bytes. In the padding row, 20000 +
// 12768 = 32768 bytes fill exactly two.
constexpr int kPieceSize = 16 * 1024;

// Whether the engine would take v1 metainfo of the given files (name, size)
// with made-up piece hashes, its info dictionary changed by edit before it is
// encoded: it must load, and hold a single plain file.
bool taken(const std::vector<std::pair<const char*, int64_t>>& files, const std::function<void(lt::entry& info)>& edit) {
  lt::file_storage storage;
  for (const auto& [name, size] : files) storage.add_file(name, size);
  lt::create_torrent maker(storage, kPieceSize, lt::create_torrent::v1_only);
  // Loading compares no file bytes with these hashes, so any 20 bytes per piece will do.
  for (lt::piece_index_t p(0); p < maker.end_piece(); ++p) maker.set_hash(p, lt::sha1_hash("01234567890123456789"));
  lt::entry e = maker.generate();
  // A row with nullptr gives an empty std::function, and calling that would throw.
  if (edit) edit(e["info"]);
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), e);
  lt::error_code ec;
  const lt::torrent_info info(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())), ec, lt::from_span);
  // The load error is tested first, so IsSinglePlainFile sees only metainfo that loaded. A false
  // answer does not tell which of the two refused.
  return !ec && localengine::IsSinglePlainFile(info);
}

TEST(MetainfoCheck, OnlyOneFileWithoutMarksIsTaken) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int64_t>> files;
    std::function<void(lt::entry&)> edit;
    bool taken;
  };
  const Case cases[] = {
      {"one plain file", {{"game.bin", 40000}}, nullptr, true},
      {"one file marked as padding", {{"game.bin", 40000}}, [](lt::entry& i) { i["attr"] = "p"; }, false},
      {"one file marked executable", {{"game.bin", 40000}}, [](lt::entry& i) { i["attr"] = "x"; }, false},
      {"one file with an empty mark", {{"game.bin", 40000}}, [](lt::entry& i) { i["attr"] = ""; }, false},
      {"one file with a mark unknown to libtorrent", {{"game.bin", 40000}}, [](lt::entry& i) { i["attr"] = "z"; },
       false},
      // libtorrent itself refuses this one: a link has no bytes to hash.
      {"one file that is a link", {{"game.bin", 40000}},
       [](lt::entry& i) {
         // A link carries both the mark and the target; the next row leaves out the mark to show
         // that a target alone is refused too.
         i["attr"] = "l";
         i["symlink path"].list().push_back("elsewhere");
       },
       false},
      {"one file with a link target but no mark", {{"game.bin", 40000}},
       [](lt::entry& i) { i["symlink path"].list().push_back("elsewhere"); }, false},
      {"two files", {{"a.bin", 20000}, {"b.bin", 20000}}, nullptr, false},
      {"a file and a padding file", {{"a.bin", 20000}, {"pad", 12768}},
       [](lt::entry& i) { i["files"].list()[1]["attr"] = "p"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(taken(c.files, c.edit), c.taken);
  }
}

}  // namespace
