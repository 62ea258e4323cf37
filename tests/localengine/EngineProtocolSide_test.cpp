// The engine's command reader and message writer, in process: what a stream
// of command frames asks of the engine, and which streams close the connection.
#include "localengine/EngineProtocolSide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EngineClient.h"

namespace {

using namespace localengine;
using enginetest::putField;
using enginetest::putI64;
using enginetest::putU32;
using testsupport::frame;

struct Recorder : IEngineCommands {
  std::vector<JobRequest> jobs;
  std::vector<std::pair<uint32_t, uint32_t>> stops;
  void AddJob(const JobRequest& request, IEngineReporter*) override { jobs.push_back(request); }
  void StopJob(uint32_t jobId, uint32_t engineJobId) override { stops.emplace_back(jobId, engineJobId); }
  void ResumeAnswer(uint32_t, uint32_t, bool) override {}
  void StateRequest(IEngineReporter* reporter) override { reporter->State(1, {}); }
};

struct Frames : FrameReporter {
  std::vector<std::string> sent;
  void SendFrame(const std::string& f) override { sent.push_back(f); }
};

std::string listHeader(uint32_t jobId, uint32_t count, const std::string& key) {
  std::string b;
  putU32(b, jobId);
  putU32(b, count);
  putField(b, key, 33);
  return b;
}

std::string entry(uint32_t jobId, uint32_t index, const std::string& name, const std::string& url) {
  std::string b;
  putU32(b, jobId);
  putU32(b, index);
  b += std::string(2, '\0');
  putI64(b, 1000 + index);
  putField(b, "/d", 260);
  putField(b, name, 260);
  b += static_cast<char>(url.size());
  b += static_cast<char>(url.size() >> 8);
  b += url;
  return b;
}

std::string speed(uint8_t mode) { return frame(256, 0, std::string(1, static_cast<char>(mode)) + std::string(16, '\0')); }

bool feed(CommandReader& reader, const std::string& bytes) {
  return reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CommandReader, AListInPiecesBecomesOneJobWithTheSpeedModeBeforeIt) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  const std::string stream = speed(2) + frame(256, 19, listHeader(5, 2, "key")) +
                             frame(256, 20, entry(5, 0, "a.bin", "http://h/a")) +
                             frame(256, 20, entry(5, 1, "b.bin", "http://h/b|http://i/b")) +
                             frame(256, 21, std::string("\5\0\0\0", 4));
  // Byte by byte, as a slow connection might deliver it.
  for (char c : stream) ASSERT_TRUE(feed(reader, std::string(1, c)));
  ASSERT_EQ(commands.jobs.size(), 1u);
  const JobRequest& job = commands.jobs[0];
  EXPECT_EQ(job.jobId, 5u);
  EXPECT_EQ(job.key, "key");
  EXPECT_EQ(job.speedMode, 2);
  ASSERT_EQ(job.files.size(), 2u);
  EXPECT_EQ(job.files[1].name, "b.bin");
  EXPECT_EQ(job.files[1].folder, "/d");
  EXPECT_EQ(job.files[1].size, 1001);
  EXPECT_EQ(job.files[1].url, "http://h/b|http://i/b");
}

TEST(CommandReader, StreamsNoClientSendsCloseTheConnection) {
  const std::string begin = frame(256, 19, listHeader(5, 2, "k"));
  const std::string first = frame(256, 20, entry(5, 0, "a", "u"));
  const struct {
    const char* what;
    std::string stream;
  } cases[] = {
      {"an entry without its list", first},
      {"an entry out of order", begin + frame(256, 20, entry(5, 1, "b", "u"))},
      {"an entry of another job", begin + frame(256, 20, entry(6, 0, "a", "u"))},
      {"more entries than the list names", begin + first + frame(256, 20, entry(5, 1, "b", "u")) +
                                               frame(256, 20, entry(5, 2, "c", "u"))},
      {"an end before every entry", begin + first + frame(256, 21, std::string("\5\0\0\0", 4))},
      {"an end without a list", frame(256, 21, std::string("\5\0\0\0", 4))},
      {"a list of too many files", frame(256, 19, listHeader(5, CommandReader::kMaxListFiles + 1, "k"))},
      {"a command no client sends", frame(256, 4, std::string(20, '\0'))},
  };
  for (const auto& c : cases) {
    Recorder commands;
    Frames frames;
    CommandReader reader(commands, &frames);
    EXPECT_FALSE(feed(reader, c.stream)) << c.what;
    EXPECT_TRUE(commands.jobs.empty()) << c.what;
    // Nothing more is read once it failed.
    EXPECT_FALSE(feed(reader, frame(256, 22, std::string(2, '\0')))) << c.what;
    EXPECT_TRUE(frames.sent.empty()) << c.what;
  }
}

TEST(CommandReader, AListOverItsByteBoundClosesTheConnection) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  const std::string url(65535, 'u');
  const uint32_t count = CommandReader::kMaxListBytes / url.size() + 2;
  ASSERT_TRUE(feed(reader, frame(256, 19, listHeader(1, count, "k"))));
  bool open = true;
  for (uint32_t i = 0; i < count && open; ++i) open = feed(reader, frame(256, 20, entry(1, i, "n", url)));
  EXPECT_FALSE(open);
  EXPECT_TRUE(commands.jobs.empty());
}

TEST(FrameReporter, AnswersAreWholeFramesTheClientReads) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  ASSERT_TRUE(feed(reader, frame(256, 22, std::string(2, '\0'))));
  ASSERT_EQ(frames.sent.size(), 1u);
  EXPECT_EQ(frames.sent[0], frame(256, 22, std::string("\1\0\0\0", 4)));
}

}  // namespace
