/*
 * Feeds manifests, queue entries and archive bytes to CDownloadFileList and checks the result
 * codes, the queued files, the log lines and what lands on disk. Manifest tests plant an engine of
 * a known version where they need one, hand over XML and then look at the queue. Archive tests
 * sign their bytes with a key pair made for the suite and call FileReceived, which has to pass
 * signature and hash before it unpacks. The data folder variable and the settings belong to the
 * whole process, so the fixtures put them back or reset them after each test.
 */
#include "downloadlib/update/CDownloadFileList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "downloadlib/engine/extract/CreateExtractAction.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "downloadlib/update/ChunkHash.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "tests/support/ExecutableImages.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipArchive.h"
#include "tools/publish-engine/EnginePublisher.h"

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// Points the user's data folder (and so the engine folder) into a test folder.
class DataHome {
 public:
  // The old value is copied into saved_ before setenv runs, because the pointer from getenv may no
  // longer hold it afterwards.
  explicit DataHome(const std::string& path) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old, had_ = true;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  // Nested instances unwind in reverse order, so an inner one gives back the path that the outer
  // one had set.
  ~DataHome() { had_ ? setenv("XDG_DATA_HOME", saved_.c_str(), 1) : unsetenv("XDG_DATA_HOME"); }

 private:
  std::string saved_;
  // Tells a variable that was unset from one that was set to an empty text; saved_ is empty in
  // both cases.
  bool had_ = false;
};

// Only casts, so the string must outlive the pointer. A temporary passed within a call lives until
// that call returns.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class CDownloadFileListTest : public ::testing::Test {
 protected:
  // home_ needs a path from dir_, so dir_ has to stay declared first. The sink is set in the body,
  // when log_ already exists although it is declared after list_.
  CDownloadFileListTest() : home_(dir_.file("data")) {
    list_.SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }

  int receiveManifest(const std::string& xml) {
    return list_.ManifestReceived(nullptr, bytes(xml), static_cast<int64_t>(xml.size()));
  }
  // EngineFolderReady has to succeed before the executable can be written. The version sits in a
  // package note inside an ELF image, which is where the list finds the current version. A failed
  // ASSERT leaves only this helper, not the calling test.
  void installEngine(const std::string& version) {
    ASSERT_TRUE(CDownloadFileList::EngineFolderReady());
    writeAll(EngineExecutablePath(),
             testsupport::elfImage(testsupport::packageNote("{\"version\":\"" + version + "\"}")));
  }

  testsupport::TempDir dir_;
  DataHome home_;
  CDownloadFileList list_;
  std::vector<std::string> log_;
};

// The second argument goes inside the all container, so kAll ends up as an all element within an
// all element. Left out, the container stays empty and offers no archive.
std::string manifest(const std::string& fileChildren, const std::string& all = "") {
  return "<?xml version=\"1.0\"?><updater><file>" + fileChildren + "</file><all>" + all + "</all></updater>";
}

// Has a hash address, so its queue entry is first found under engine.hash and not under engine.7z.
constexpr const char* kEngine =
    "<QDXDownloadV32.exe ver=\"3.5.0.2\" url=\"http://cdn/engine.7z\" hash=\"http://cdn/engine.hash\"/>";
constexpr const char* kOther = "<QDXHelper.dll ver=\"1\" url=\"http://cdn/helper.zip\"/>";
constexpr const char* kAll = "<all url=\"http://cdn/full.zip\" hash=\"http://cdn/full.hash\"/>";

TEST_F(CDownloadFileListTest, AnOutdatedEngineWithOneListedFileFetchesThatFile) {
  // No engine is installed, so the current version in the log is empty and any listed version
  // counts as newer. The count in the log line is not the queue length: it says 2 while one file
  // is queued.
  EXPECT_EQ(receiveManifest(manifest(kEngine, kAll)), kListDone);
  EXPECT_EQ(list_.Version(), "3.5.0.2");
  EXPECT_EQ(log_, (std::vector<std::string>{"[MeshloadLib] Current Version:  / New Version: 3.5.0.2",
                                            "[MeshloadLib] Update File (Count: 2)"}));
  ASSERT_EQ(list_.FileCount(), 1);
  CDownloadFile* file = list_.FindByAddress("http://cdn/engine.hash");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Url(), "http://cdn/engine.7z");
  EXPECT_EQ(file->Name(), "QDXDownloadV32.exe");
  EXPECT_EQ(file->Folder(), EngineFolderPath());
}

TEST_F(CDownloadFileListTest, AnOutdatedEngineWithExactlyTwoListedFilesFetchesTheAllInOneArchive) {
  installEngine("3.4.0.0");
  EXPECT_EQ(receiveManifest(manifest(std::string(kEngine) + kOther, kAll)), kListDone);
  EXPECT_EQ(log_.front(), "[MeshloadLib] Current Version: 3.4.0.0 / New Version: 3.5.0.2");
  ASSERT_EQ(list_.FileCount(), 1);
  CDownloadFile* file = list_.FindByAddress("http://cdn/full.hash");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Url(), "http://cdn/full.zip");
  EXPECT_EQ(file->Name(), "QDXDownloadV32.exe");
  EXPECT_EQ(file->Folder(), EngineFolderPath());

  CDownloadFileList again;
  EXPECT_EQ(again.ManifestReceived(nullptr, bytes(manifest(std::string(kEngine) + kOther)),
                                   static_cast<int64_t>(manifest(std::string(kEngine) + kOther).size())),
            kListManifestUnusable);  // the all-in-one archive has no url
}

TEST_F(CDownloadFileListTest, AnEngineOfTheListedVersionNeedsNothing) {
  installEngine("3.5.0.2");
  // kListDone means that the manifest was handled, not that something was queued.
  EXPECT_EQ(receiveManifest(manifest(kEngine, kAll)), kListDone);
  EXPECT_FALSE(list_.HasFiles());
  EXPECT_EQ(log_.back(), "[MeshloadLib] Update File (Count: 0)");
}

TEST_F(CDownloadFileListTest, ElementNamesMatchInAnyCaseAttributeNamesOnlyExactly) {
  // The root is called U here and the manifest is still accepted, so the root's name does not
  // matter.
  const std::string capitals =
      "<?xml?><U><FILE><qdxdownloadv32.EXE ver=\"2\" url=\"http://cdn/e.zip\"/></FILE></U>";
  EXPECT_EQ(receiveManifest(capitals), kListDone);
  EXPECT_EQ(list_.FileCount(), 1);

  CDownloadFileList other;
  // VER is not taken for ver, so this fails in the same way as a manifest without a version.
  const std::string upperAttribute = manifest("<QDXDownloadV32.exe VER=\"2\" url=\"http://cdn/e.zip\"/>");
  EXPECT_EQ(other.ManifestReceived(nullptr, bytes(upperAttribute), static_cast<int64_t>(upperAttribute.size())),
            kListManifestUnusable);
}

TEST_F(CDownloadFileListTest, UnusableManifests) {
  const std::string tooLong(128, '9');  // the version buffer holds 127 characters
  // Each case gets its own list, so nothing carries over from the one before. The long url has 9 +
  // 250 + 4 = 263 characters and is refused as a whole, not cut short.
  for (const std::string& xml : {
           manifest("<QDXDownloadV32.exe url=\"http://cdn/e.zip\"/>"),                  // no ver
           manifest("<QDXDownloadV32.exe ver=\"" + tooLong + "\" url=\"http://x/e.zip\"/>"),  // ver too long
           manifest("<QDXDownloadV32.exe ver=\"2\"/>"),                                 // no url
           manifest("<QDXDownloadV32.exe ver=\"2\" url=\"http://x/" + std::string(250, 'u') + ".zip\"/>"),
           std::string("not xml at all"),
       }) {
    CDownloadFileList list;
    EXPECT_EQ(list.ManifestReceived(nullptr, bytes(xml), static_cast<int64_t>(xml.size())), kListManifestUnusable)
        << xml;
    EXPECT_FALSE(list.HasFiles());
  }
  // Missing data or a zero length is told apart from content that cannot be used: it has its own
  // code.
  EXPECT_EQ(list_.ManifestReceived(nullptr, nullptr, 10), kListInvalidArguments);
  EXPECT_EQ(list_.ManifestReceived(nullptr, bytes("x"), 0), kListInvalidArguments);
}

TEST_F(CDownloadFileListTest, AnEngineFolderThatCannotBeCreatedGivesSeven) {
  // No folder can be created below a regular file, whatever rights the test runs with.
  writeAll(dir_.file("blocker"), "a file where a folder should be");
  // Overrides home_ until the end of this test, then hands its path back.
  DataHome blocked(dir_.file("blocker/data"));
  EXPECT_FALSE(CDownloadFileList::EngineFolderReady());
  EXPECT_EQ(receiveManifest(manifest(kEngine)), kListEngineFolderUnavailable);
}

TEST_F(CDownloadFileListTest, AddFindSelectAndMarkResults) {
  // AddFile returns 1 when it queued an entry, and 0 for a null or empty address or for one that
  // is already some entry's current address.
  EXPECT_EQ(list_.AddFile(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(list_.AddFile("", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(list_.AddFile("http://cdn/a.7z", "http://cdn/a.hash", "a", "/f/"), 1);
  EXPECT_EQ(list_.AddFile("http://cdn/a.hash", nullptr, "b", "/f/"), 0);  // a's current address
  EXPECT_EQ(list_.AddFile("http://cdn/b.zip", nullptr, "b", "/f/"), 1);
  EXPECT_EQ(list_.FindByAddress("http://cdn/a.7z"), nullptr);  // not current while the hash is due
  // Addresses are compared exactly, including the case of the scheme.
  EXPECT_EQ(list_.FindByAddress("HTTP://cdn/b.zip"), nullptr);

  // SelectNext returns the first entry that is not busy and marks it busy. With a and b both
  // taken, the third call finds nothing.
  CDownloadFile* a = list_.SelectNext();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Url(), "http://cdn/a.7z");
  CDownloadFile* b = list_.SelectNext();  // a is busy
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Url(), "http://cdn/b.zip");
  EXPECT_EQ(list_.SelectNext(), nullptr);

  // Success removes the entry at once. A result for an address that no entry has is ignored.
  list_.MarkResult("http://cdn/b.zip", true);
  EXPECT_EQ(list_.FileCount(), 1);
  list_.MarkResult("http://cdn/unknown", false);
  EXPECT_EQ(list_.FileCount(), 1);

  // a fails three counted times, its hash list still due each time, and leaves the list.
  list_.MarkResult("http://cdn/a.hash", false);
  // Retries of a go from 3 to 2 with the first failure, stay at 2 for the unlimited one, then drop
  // to 1 and 0. Each mark ends the busy state, so a has to be selected again before the next, and
  // it stays the same object throughout.
  list_.SetUnlimited(true);
  ASSERT_EQ(list_.SelectNext(), a);
  list_.MarkResult("http://cdn/a.hash", false);  // not counted
  list_.SetUnlimited(false);
  ASSERT_EQ(list_.SelectNext(), a);
  list_.MarkResult("http://cdn/a.hash", false);
  ASSERT_EQ(list_.SelectNext(), a);
  EXPECT_EQ(a->CurrentAddress(), "http://cdn/a.hash");
  list_.MarkResult("http://cdn/a.hash", false);
  EXPECT_FALSE(list_.HasFiles());
}

TEST(CDownloadFileList, ArchiveKindFollowsTheTextAfterTheLastDot) {
  // The whole rest after the last dot must match in any case: engine.zip?x=1 leaves "zip?x=1" and
  // cdn.zip/engine leaves "zip/engine", both unknown. A dot with nothing before it, as in ".zip",
  // does not count either.
  const struct {
    const char* address;
    int kind;
  } cases[] = {
      {"http://cdn/engine.7z", kArchive7z},         {"http://cdn/ENGINE.7Z", kArchive7z},
      {"http://cdn/engine.zip", kArchiveZip},       {"http://cdn/engine.ZIP", kArchiveZip},
      {"http://cdn/engine.tar.gz", kArchiveUnknown}, {"http://cdn/engine.zip?x=1", kArchiveUnknown},
      {"http://cdn.zip/engine", kArchiveUnknown},    {".zip", kArchiveUnknown},
      {"zip", kArchiveUnknown},                      {"", kArchiveUnknown},
      {nullptr, kArchiveUnknown},                    {"a.", kArchiveUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(CDownloadFileList::ArchiveKind(c.address), c.kind) << (c.address ? c.address : "null");
}

// Archives signed with the suite's key, which the update-public-key setting names.
class FileReceivedTest : public CDownloadFileListTest {
 protected:
  // Runs once before the first test of the suite, when no fixture object exists yet, so the keys
  // have to be static.
  static void SetUpTestSuite() { keys_ = *publisher::GenerateKeyPair(); }
  // Set anew for each test, because a test may put another key into the settings.
  void SetUp() override { utSetSetting(utSetting::UpdatePublicKey, keys_.publicKey); }
  void TearDown() override { utResetSettings(); }

  static std::string sign(const std::string& data) { return publisher::Sign(std::span(bytes(data), data.size()), keys_.privateKey); }

  // Signs correctly, so a refusal seen through this helper has a cause other than the signature.
  int receive(const char* url, const std::string& data, const std::vector<unsigned char>* hash) {
    return receiveSigned(url, data, hash, sign(data));
  }
  // The file is never added to list_; FileReceived works from the file it is given, taking folder,
  // address and signature from it.
  int receiveSigned(const char* url, const std::string& data, const std::vector<unsigned char>* hash,
                    const std::string& signature) {
    CDownloadFile file(url, nullptr, "e", target_.c_str());
    file.SetSignature(signature);
    return list_.FileReceived(&file, hash, bytes(data), static_cast<int64_t>(data.size()));
  }

  static inline publisher::KeyPair keys_;
  // Ends in a slash so that names can be appended directly. The folder is not created here, so its
  // existence shows that an extraction began.
  std::string target_ = dir_.file("engine") + "/";
  std::string zip_ = testsupport::zipArchive({{"bin/engine", "ENGINE BYTES"}});
};

TEST_F(FileReceivedTest, AVerifiedZipWithACapitalExtensionIsExtracted) {
  // The hash list is computed from the same bytes that are delivered, so the comparison must
  // succeed.
  const std::vector<uint8_t> list = ComputeChunkHash(std::span(bytes(zip_), zip_.size()));
  const std::vector<unsigned char> hash(list.begin(), list.end());
  EXPECT_EQ(receive("http://cdn/full.ZIP", zip_, &hash), kListDone);
  EXPECT_EQ(readAll(target_ + "bin/engine"), "ENGINE BYTES");
}

TEST_F(FileReceivedTest, AnArchiveIsUnpackedOnlyWhenItsSignatureVerifies) {
  const publisher::KeyPair stranger = *publisher::GenerateKeyPair();
  const std::string good = sign(zip_);
  std::string flipped = good;
  // Swaps one character for another valid base64 letter, and always for a different one. The text
  // still decodes, so the verification itself has to refuse it.
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
  };
  const Case refused[] = {
      {"no key configured", "", good},
      {"a key that is not 32 bytes", "AAAA", good},
      {"no signature", keys_.publicKey, ""},
      {"a signature that is not base64", keys_.publicKey, "not base64!"},
      {"a damaged signature", keys_.publicKey, flipped},
      {"another publisher's signature", keys_.publicKey,
       publisher::Sign(std::span(bytes(zip_), zip_.size()), stranger.privateKey)},
      {"the signature of other bytes", keys_.publicKey, sign(zip_ + "x")},
      {"the right signature checked against another key", stranger.publicKey, good},
  };
  for (const Case& c : refused) {
    utSetSetting(utSetting::UpdatePublicKey, c.key);
    // A bad signature gives the same code as a hash mismatch. No hash list is passed, so only the
    // signature can be the cause here.
    EXPECT_EQ(receiveSigned("http://cdn/full.zip", zip_, nullptr, c.signature), kListHashMismatch) << c.what;
    EXPECT_FALSE(std::filesystem::exists(target_)) << c.what << ": the archive reached the extraction";
  }
  utSetSetting(utSetting::UpdatePublicKey, keys_.publicKey);
  // The same archive passes with the matching pair, which shows that the refusals above came from
  // key or signature and not from the archive.
  EXPECT_EQ(receiveSigned("http://cdn/full.zip", zip_, nullptr, good), kListDone);
  EXPECT_EQ(readAll(target_ + "bin/engine"), "ENGINE BYTES");
}

TEST_F(CDownloadFileListTest, TheManifestsSignatureGoesWithItsArchive) {
  installEngine("3.5.0.1");
  const std::string engine =
      "<QDXDownloadV32.exe ver=\"3.5.0.2\" url=\"http://cdn/engine.7z\" sig=\"c2lnbmF0dXJl\"/>";
  ASSERT_EQ(receiveManifest(manifest(engine)), kListDone);
  ASSERT_NE(list_.FindByAddress("http://cdn/engine.7z"), nullptr);
  EXPECT_EQ(list_.FindByAddress("http://cdn/engine.7z")->Signature(), "c2lnbmF0dXJl");

  // A missing sig attribute does not make the manifest unusable; the entry just carries an empty
  // signature, which FileReceived refuses later.
  CDownloadFileList other;
  ASSERT_EQ(other.ManifestReceived(nullptr, bytes(manifest(kEngine, kAll)),
                                   static_cast<int64_t>(manifest(kEngine, kAll).size())),
            kListDone);
  ASSERT_NE(other.FindByAddress("http://cdn/engine.hash"), nullptr);
  EXPECT_EQ(other.FindByAddress("http://cdn/engine.hash")->Signature(), "") << "published without signature";
}

TEST_F(FileReceivedTest, AHashMismatchExtractsNothing) {
  // The signature is valid here, so the wrong hash list alone stops the archive before extraction.
  std::vector<unsigned char> hash(32, 0xAB);
  EXPECT_EQ(receive("http://cdn/full.zip", zip_, &hash), kListHashMismatch);
  EXPECT_FALSE(std::filesystem::exists(target_ + "bin/engine"));
  // An empty hash list is treated like none at all: the comparison is skipped, while the signature
  // still has to verify.
  const std::vector<unsigned char> empty;
  EXPECT_EQ(receive("http://cdn/full.zip", zip_, &empty), kListDone);  // nothing published to compare
}

TEST_F(FileReceivedTest, UnknownKindsAndFailedExtractionsGiveFive) {
  // The address alone picks the unpacker. These bytes are a valid zip, yet they fail under .rar
  // and .7z.
  EXPECT_EQ(receive("http://cdn/full.rar", zip_, nullptr), kListExtractionFailed);
  EXPECT_EQ(receive("http://cdn/full.7z", zip_, nullptr), kListExtractionFailed);  // not a 7z archive
  EXPECT_EQ(receive("http://cdn/full.zip", "PK garbage", nullptr), kListExtractionFailed);
  // This file has no signature, yet the calls give kListInvalidArguments and not
  // kListHashMismatch: arguments are checked first.
  CDownloadFile file("http://cdn/full.zip", nullptr, "e", target_.c_str());
  EXPECT_EQ(list_.FileReceived(&file, nullptr, nullptr, 1), kListInvalidArguments);
  EXPECT_EQ(list_.FileReceived(nullptr, nullptr, bytes(zip_), 1), kListInvalidArguments);
  EXPECT_EQ(list_.FileReceived(&file, nullptr, bytes(zip_), 0), kListInvalidArguments);
}

TEST_F(FileReceivedTest, ExtractArchiveMapsTheActionResults) {
  // ExtractArchive takes neither signature nor hash, so its caller has to check both beforehand. A
  // zero length is an extraction failure here, while FileReceived reports it as invalid arguments.
  EXPECT_EQ(CDownloadFileList::ExtractArchive(kArchiveUnknown, zip_.data(), 10, target_.c_str()), kListExtractionFailed);
  EXPECT_EQ(CDownloadFileList::ExtractArchive(kArchiveZip, zip_.data(), 0, target_.c_str()), kListExtractionFailed);
  EXPECT_EQ(CDownloadFileList::ExtractArchive(kArchiveZip, zip_.data(), static_cast<int64_t>(zip_.size()), target_.c_str()),
            kListDone);
}

TEST_F(CDownloadFileListTest, BodiesReachTheListThroughItsFiles) {
  // Without hash, name and folder the entry is a manifest. No listener is set in this test, so
  // AddFile must have connected the entry to the list.
  ASSERT_EQ(list_.AddFile("http://cdn/u.xml", nullptr, nullptr, nullptr), 1);
  CDownloadFile* manifestFile = list_.SelectNext();
  ASSERT_NE(manifestFile, nullptr);
  const std::string xml = manifest(kEngine);
  int mode = 0;
  EXPECT_EQ(manifestFile->Consume("http://cdn/u.xml", bytes(xml), static_cast<int64_t>(xml.size()), &mode), kListDone);
  EXPECT_EQ(mode, CDownloadFile::kModeManifest);
  // Removes the manifest's own entry, so the one file left is the engine that was queued during
  // Consume.
  list_.MarkResult("http://cdn/u.xml", true);
  ASSERT_EQ(list_.FileCount(), 1);
  EXPECT_NE(list_.FindByAddress("http://cdn/engine.hash"), nullptr);
}

}  // namespace
