/*
 * Drives a single CDownloadFile by hand: asks for its next address, passes received bytes to
 * Consume and checks what reaches a recording listener. An entry with a hash address takes its
 * hash list first and its data second, one without goes straight to the data, and one with neither
 * hash, name nor folder is a manifest. Consume moves the entry along this path, while TryBegin and
 * EndAttempt keep the busy state and the retry count. A failed attempt must not lose the hash list
 * or the need for it.
 */
#include "downloadlib/update/CDownloadFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the file hands over and answers with a fixed code.
class RecordingListener : public IDownloadFileEventListener {
 public:
  int ManifestReceived(CDownloadFile* file, const unsigned char* data, int64_t length) override {
    calls.push_back("manifest:" + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    lastFile = file;
    return answer;
  }
  // Writes a null hash list as "none" and an empty one as "[]", so that the two can be told apart
  // in calls.
  int FileReceived(CDownloadFile* file, const std::vector<unsigned char>* hashData, const unsigned char* data,
                   int64_t length) override {
    std::string hash = hashData ? "[" + std::string(hashData->begin(), hashData->end()) + "]" : "none";
    calls.push_back("file:" + hash + ":" + std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    lastFile = file;
    return answer;
  }

  std::vector<std::string> calls;
  CDownloadFile* lastFile = nullptr;
  // Set by a test to see that Consume passes the listener's code on unchanged.
  int answer = kListDone;
};

const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(CDownloadFile, AFileWithHashAddressFetchesTheHashListFirstAndHandsItOnWithItsData) {
  RecordingListener listener;
  CDownloadFile file("http://cdn/e.7z", "http://cdn/e.hash", "QDXDownloadV32.exe", "/engine/");
  file.SetListener(&listener, &file);
  EXPECT_FALSE(file.IsManifest());
  EXPECT_EQ(file.RetriesLeft(), 3);
  // ModeOf compares with both addresses whatever is due next: the data address is already
  // recognised while the hash list is still missing.
  EXPECT_EQ(file.ModeOf("http://cdn/e.hash"), CDownloadFile::kModeHashData);
  EXPECT_EQ(file.ModeOf("http://cdn/e.7z"), CDownloadFile::kModeData);
  EXPECT_EQ(file.ModeOf("http://cdn/other"), CDownloadFile::kModeNone);
  EXPECT_EQ(file.ModeOf(""), CDownloadFile::kModeNone);
  EXPECT_EQ(file.ModeOf(nullptr), CDownloadFile::kModeNone);

  std::string url;
  ASSERT_TRUE(file.NextUrl(url));
  EXPECT_EQ(url, "http://cdn/e.hash");
  int mode = -1;
  // The hash list is kept inside the file and the listener hears nothing of it. HashUrl is empty
  // afterwards, and NextUrl moves on to the data address.
  EXPECT_EQ(file.Consume("http://cdn/e.hash", bytes("HASH"), 4, &mode), kListDone);
  EXPECT_EQ(mode, CDownloadFile::kModeHashData);
  EXPECT_FALSE(file.IsDone());  // the session goes on with the data address
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_TRUE(file.HashUrl().empty());

  ASSERT_TRUE(file.NextUrl(url));
  EXPECT_EQ(url, "http://cdn/e.7z");
  EXPECT_TRUE(file.Matches("http://cdn/e.7z"));
  // The listener refuses the data, yet IsDone becomes true: it says that no address is left to
  // fetch, not that the result was good.
  listener.answer = kListHashMismatch;
  EXPECT_EQ(file.Consume("http://cdn/e.7z", bytes("DATA"), 4, &mode), kListHashMismatch);
  EXPECT_EQ(mode, CDownloadFile::kModeData);
  EXPECT_TRUE(file.IsDone());
  ASSERT_EQ(listener.calls, std::vector<std::string>{"file:[HASH]:DATA"});
  EXPECT_EQ(listener.lastFile, &file);
}

TEST(CDownloadFile, AFileWithoutHashAddressFetchesItsDataAtOnce) {
  RecordingListener listener;
  CDownloadFile file("http://cdn/e.zip", nullptr, "QDXDownloadV32.exe", "/engine/");
  file.SetListener(&listener, &file);
  std::string url;
  file.NextUrl(url);
  EXPECT_EQ(url, "http://cdn/e.zip");
  // Null means that no hash list is expected. With a hash address the pointer is set from the
  // start, even before anything has arrived.
  EXPECT_EQ(file.HashData(), nullptr);
  int mode = 0;
  EXPECT_EQ(file.Consume("http://cdn/e.zip", bytes("Z"), 1, &mode), kListDone);
  EXPECT_TRUE(file.IsDone());
  EXPECT_EQ(listener.calls, std::vector<std::string>{"file:none:Z"});
}

TEST(CDownloadFile, TheManifestIsRecognisedByHavingNoHashNameOrFolder) {
  RecordingListener listener;
  // Empty texts count as missing, just as null does.
  CDownloadFile manifest("http://cdn/u.xml", "", "", "");
  manifest.SetListener(&listener, &manifest);
  EXPECT_TRUE(manifest.IsManifest());
  // A manifest takes a body from any address, so neither ModeOf nor Consume compares the url with
  // its own.
  EXPECT_EQ(manifest.ModeOf("http://anything"), CDownloadFile::kModeManifest);
  int mode = 0;
  listener.answer = kListManifestUnusable;
  EXPECT_EQ(manifest.Consume("http://elsewhere", bytes("<x/>"), 4, &mode), kListManifestUnusable);
  EXPECT_EQ(mode, CDownloadFile::kModeManifest);
  EXPECT_EQ(listener.calls, std::vector<std::string>{"manifest:<x/>"});
}

TEST(CDownloadFile, ConsumeRefusesMissingArgumentsAndForeignUrls) {
  RecordingListener listener;
  CDownloadFile file("http://cdn/e.7z", "http://cdn/e.hash", "e", "/f/");
  file.SetListener(&listener, &file);
  // A value that is no mode, to show that a refused call leaves the output untouched.
  int mode = -1;
  EXPECT_EQ(file.Consume(nullptr, bytes("x"), 1, &mode), kListInvalidArguments);
  EXPECT_EQ(file.Consume("", bytes("x"), 1, &mode), kListInvalidArguments);
  EXPECT_EQ(file.Consume("http://cdn/e.7z", nullptr, 1, &mode), kListInvalidArguments);
  EXPECT_EQ(file.Consume("http://cdn/e.7z", bytes("x"), 0, &mode), kListInvalidArguments);
  EXPECT_EQ(file.Consume("http://cdn/e.7z", bytes("x"), 1, nullptr), kListInvalidArguments);
  EXPECT_EQ(file.Consume("http://cdn/other", bytes("x"), 1, &mode), kListUnknownUrl);
  EXPECT_EQ(mode, -1);
  EXPECT_TRUE(listener.calls.empty());

  // Everything but the listener is in order here, so its absence alone causes the refusal.
  CDownloadFile unheard("http://cdn/e.7z", nullptr, "e", "/f/");
  EXPECT_EQ(unheard.Consume("http://cdn/e.7z", bytes("x"), 1, &mode), kListInvalidArguments);  // no listener
}

TEST(CDownloadFile, ThreeAttemptsAndUncountedOnesWhileUnlimited) {
  CDownloadFile file("http://cdn/e.7z", nullptr, "e", "/f/");
  // TryBegin makes the file busy until EndAttempt, which returns true once the file is finished,
  // by success or by running out of retries.
  ASSERT_TRUE(file.TryBegin());
  EXPECT_FALSE(file.TryBegin());  // busy
  EXPECT_FALSE(file.EndAttempt(false));
  // Ten failures cost nothing in this mode. The one before it was counted, so 3 - 1 = 2 retries
  // remain afterwards.
  file.SetUnlimited(true);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(file.TryBegin());
    EXPECT_FALSE(file.EndAttempt(false));
  }
  file.SetUnlimited(false);
  EXPECT_EQ(file.RetriesLeft(), 2);
  ASSERT_TRUE(file.TryBegin());
  EXPECT_FALSE(file.EndAttempt(false));
  ASSERT_TRUE(file.TryBegin());
  EXPECT_TRUE(file.EndAttempt(false));  // the third counted attempt failed: finished
  EXPECT_FALSE(file.TryBegin());

  // Success finishes the file on the first attempt, with retries still left.
  CDownloadFile good("http://cdn/e.7z", nullptr, "e", "/f/");
  ASSERT_TRUE(good.TryBegin());
  EXPECT_TRUE(good.EndAttempt(true));

  // Without an address there are no retries, so an attempt can never begin.
  CDownloadFile empty(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.RetriesLeft(), 0);
  EXPECT_FALSE(empty.TryBegin());
}

TEST(CDownloadFile, AFailedAttemptBeforeTheHashListArrivedKeepsTheVerification) {
  CDownloadFile file("http://cdn/e.7z", "http://cdn/e.hash", "e", "/f/");
  // Nothing is consumed in these attempts. EndAttempt returns false, false and true, and the hash
  // address stays current even after the last. Were it dropped, a retry would fetch the data with
  // nothing to compare it with.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(file.TryBegin());
    EXPECT_EQ(file.EndAttempt(false), attempt == 3) << "finished only when the retries are spent";
    ASSERT_NE(file.HashData(), nullptr) << "the hash list is still due";
    EXPECT_EQ(file.CurrentAddress(), "http://cdn/e.hash") << "the next attempt asks for it again";
  }
  EXPECT_FALSE(file.TryBegin());
}

TEST(CDownloadFile, AMismatchAfterTheHashListArrivedKeepsIt) {
  RecordingListener listener;
  CDownloadFile file("http://cdn/e.7z", "http://cdn/e.hash", "e", "/f/");
  file.SetListener(&listener, &file);
  int mode = 0;
  ASSERT_TRUE(file.TryBegin());
  ASSERT_EQ(file.Consume("http://cdn/e.hash", bytes("H"), 1, &mode), kListDone);
  listener.answer = kListHashMismatch;
  ASSERT_EQ(file.Consume("http://cdn/e.7z", bytes("D"), 1, &mode), kListHashMismatch);
  // The failed attempt keeps the one byte of hash list, so the next attempt can go straight to the
  // data.
  EXPECT_FALSE(file.EndAttempt(false));
  ASSERT_NE(file.HashData(), nullptr);
  EXPECT_EQ(file.HashData()->size(), 1u);
  ASSERT_TRUE(file.TryBegin());
  // If the list had been emptied, the listener would get "file:[]:D", and CDownloadFileList skips
  // the comparison for an empty hash list.
  file.Consume("http://cdn/e.7z", bytes("D"), 1, &mode);
  EXPECT_EQ(listener.calls.back(), "file:[H]:D");  // verified again
}

}  // namespace
