#include "downloadlib/engine/extract/CExtractTarget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CExtractTarget, EntryNamesAreCleanedToPathsBelowTheFolder) {
  const struct {
    std::string raw;
    std::string clean;
  } cases[] = {
      {"QDXDownloadV32.exe", "QDXDownloadV32.exe"},
      {"bin/lib/engine.so", "bin/lib/engine.so"},
      {"bin\\lib\\engine.so", "bin/lib/engine.so"},   // backslashes are separators
      {"../../evil.txt", "evil.txt"},                  // climbing out lands in the folder
      {"a/b/../../../evil.txt", "evil.txt"},
      {"a\\..\\b/..\\c", "c"},                         // every mix of separators around ".."
      {"sub/../x/../y", "y"},
      {"/etc/passwd", "etc/passwd"},                   // leading separators dropped
      {"\\\\server\\share\\f", "server/share/f"},
      {"C:\\Windows\\win.ini", "Windows/win.ini"},     // drive prefixes dropped
      {"C:/x", "x"},
      {"C:..\\..\\x", "x"},
      {"C:C:/x", "x"},                                 // as often as they repeat
      {"/C:/x", "x"},
      {"./a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"..", ""},                                      // nothing left: the entry is skipped
      {"a/..", ""},
      {"/", ""},
      {"C:", ""},
      {"", ""},
      {std::string("ok\0/../../x", 11), "ok"},         // names end at a zero byte
      {"...", "..."},                                  // only ".." itself climbs
      {"\xE4\xB8\xAD/\xE6\x96\x87.txt", "\xE4\xB8\xAD/\xE6\x96\x87.txt"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},           // ill-formed UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(CExtractTarget::CleanName(c.raw), c.clean) << c.raw;
}

TEST(CExtractTarget, PathsJoinTheFolderWhateverItsSeparators) {
  EXPECT_EQ(CExtractTarget("/data/engine/").PathOf("a/b"), "/data/engine/a/b");
  EXPECT_EQ(CExtractTarget("/data/engine").PathOf("a"), "/data/engine/a");
  EXPECT_EQ(CExtractTarget("\\data\\engine\\").PathOf("a"), "/data/engine/a");
  EXPECT_EQ(CExtractTarget("/").PathOf("a"), "/a");
}

}  // namespace
