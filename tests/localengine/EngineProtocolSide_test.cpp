// The engine's command reader and message writer, in process: what a stream
// of command frames asks of the engine, and which streams close the connection.
#include "localengine/EngineProtocolSide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "tests/support/Frames.h"

namespace {

using namespace localengine;
using testsupport::frame;

// Plays the engine behind the reader. Jobs and stops are copied out so a test can inspect them
// after the feed, and a state request is answered at once through the reporter it came with, which
// makes it the one command here that produces output.
struct Recorder : IEngineCommands {
  std::vector<JobRequest> jobs;
  std::vector<std::pair<uint32_t, uint32_t>> stops;
  void AddJob(const JobRequest& request, IEngineReporter*) override { jobs.push_back(request); }
  void StopJob(uint32_t jobId, uint32_t engineJobId) override { stops.emplace_back(jobId, engineJobId); }
  void ResumeAnswer(uint32_t, uint32_t, bool) override {}
  void StateRequest(IEngineReporter* reporter) override { reporter->State(1, {}); }
};

// Keeps what the reporter sends, one element per SendFrame call, so a test can tell one whole
// frame from several parts.
struct Frames : FrameReporter {
  std::vector<std::string> sent;
  void SendFrame(const std::string& f) override { sent.push_back(f); }
};

namespace W = nwengine;

// The count is only what the header claims. Nothing ties it to the entries that follow, so a test
// can build a list that breaks its own promise.
std::string listBegin(uint32_t jobId, uint32_t count, const std::string& key) {
  nwEngineListHeader h;
  h.jobId = jobId;
  h.fileCount = count;
  nwEngineCopyText(h.key, key);
  return W::Frame(W::kCommandFileListBegin, h);
}

// The size is derived from the index, 1000 for entry 0 and 1001 for entry 1, so a mixed-up entry
// shows in the checks.
std::string entry(uint32_t jobId, uint32_t index, const std::string& name, const std::string& url) {
  nwEngineFileEntry e;
  e.jobId = jobId;
  e.index = index;
  e.size = 1000 + index;
  nwEngineCopyText(e.folder, "/d");
  nwEngineCopyText(e.name, name);
  // Points into the caller's string, which outlives the Frame call below.
  e.url = url.c_str();
  return W::Frame(W::kCommandFileEntry, e);
}

std::string listEnd(uint32_t jobId) { return W::Frame(W::kCommandFileListEnd, nwEngineJobRef{jobId}); }
std::string speed(uint8_t mode) { return W::Frame(W::kCommandSpeedMode, nwEngineSpeedMode{mode}); }
std::string stateRequest() { return W::Frame(W::kCommandStateRequest, nwEngineStateRequest{}); }

// The bytes may be a fraction of a frame or several frames in a row. False means the reader
// refused the stream.
bool feed(CommandReader& reader, const std::string& bytes) {
  return reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(CommandReader, AListInPiecesBecomesOneJobWithTheSpeedModeBeforeIt) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  const std::string stream = speed(2) + listBegin(5, 2, "key") +
                             entry(5, 0, "a.bin", "http://h/a") +
                             entry(5, 1, "b.bin", "http://h/b|http://i/b") +
                             listEnd(5);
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
  // Both addresses arrive as the one text that was sent, with the bar still between them.
  EXPECT_EQ(job.files[1].url, "http://h/b|http://i/b");
}

TEST(CommandReader, StreamsNoClientSendsCloseTheConnection) {
  const std::string begin = listBegin(5, 2, "k");
  const std::string first = entry(5, 0, "a", "u");
  const struct {
    const char* what;
    std::string stream;
  } cases[] = {
      {"an entry without its list", first},
      {"an entry out of order", begin + entry(5, 1, "b", "u")},
      {"an entry of another job", begin + entry(6, 0, "a", "u")},
      {"more entries than the list names", begin + first + entry(5, 1, "b", "u") +
                                               entry(5, 2, "c", "u")},
      {"an end before every entry", begin + first + listEnd(5)},
      {"an end without a list", listEnd(5)},
      {"a list of too many files", listBegin(5, CommandReader::kMaxListFiles + 1, "k")},
      {"a command no client sends", frame(256, 4, std::string(20, '\0'))},
  };
  // Each case needs its own reader, because a refusal is lasting and would carry over into the
  // next case.
  for (const auto& c : cases) {
    Recorder commands;
    Frames frames;
    CommandReader reader(commands, &frames);
    EXPECT_FALSE(feed(reader, c.stream)) << c.what;
    EXPECT_TRUE(commands.jobs.empty()) << c.what;
    // Nothing more is read once it failed.
    EXPECT_FALSE(feed(reader, stateRequest())) << c.what;
    // The recorder answers any state request that reaches it with a frame, so an empty list shows
    // the request above was not carried out.
    EXPECT_TRUE(frames.sent.empty()) << c.what;
  }
}

TEST(CommandReader, AListOverItsByteBoundClosesTheConnection) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  const std::string url(65535, 'u');
  // The division rounds down, so one more entry passes the bound on URL bytes alone and the second
  // is spare. With a bound of 200000, 200000 / 65535 gives 3, the count is 5 and the URLs add up
  // to 327675 bytes.
  const uint32_t count = CommandReader::kMaxListBytes / url.size() + 2;
  ASSERT_TRUE(feed(reader, listBegin(1, count, "k")));
  bool open = true;
  // Indexes run in order and stay below the announced count, so neither rule about entries can
  // cause the refusal; the bytes must.
  for (uint32_t i = 0; i < count && open; ++i) open = feed(reader, entry(1, i, "n", url));
  EXPECT_FALSE(open);
  EXPECT_TRUE(commands.jobs.empty());
}

TEST(FrameReporter, AnswersAreWholeFramesTheClientReads) {
  Recorder commands;
  Frames frames;
  CommandReader reader(commands, &frames);
  ASSERT_TRUE(feed(reader, stateRequest()));
  ASSERT_EQ(frames.sent.size(), 1u);
  // The explicit length of 4 keeps the zero bytes, since a string built from the literal alone
  // would end at the first of them.
  EXPECT_EQ(frames.sent[0], frame(256, 22, std::string("\1\0\0\0", 4)));
}

}  // namespace
