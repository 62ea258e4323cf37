/*
 * Tests both ends of the byte protocol between the client layer and a download engine. Outgoing
 * commands are sent through the layer in a Stack, compared with hand-built frames and read back
 * with nwEngineProtocol::ReadCommand. Incoming messages are offered to the layer as bytes, whole
 * or cut in pieces, and EngineEvents turns each callback into one text line to compare.
 * messageCases ties the two ends together: its frames feed the layer, and the codec's message
 * builders have to reproduce them. A fixture repeats the connect, send and close paths over a
 * loopback socket.
 */
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineProtocol.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "sys/ByteOrder.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/Frames.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingLayer.h"

namespace {

using testsupport::frame;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

// Little-endian fields and zero-filled text fields, as the engine writes them.
template <class T>
std::string le(T v) {
  std::string s;
  sys::appendLittleEndian(s, v);
  return s;
}
// These wrappers fix a field's width through the parameter type: u32(5) is four bytes and i64(5)
// eight, whatever type the literal has.
std::string u8(uint8_t v) { return le(v); }
std::string u16(uint16_t v) { return le(v); }
std::string u32(uint32_t v) { return le(v); }
std::string i64(int64_t v) { return le(v); }
// Cuts or zero-fills text to exactly size bytes. A text of size bytes or more leaves no terminator
// in the field, so a case that wants one passes a shorter text, such as 32 characters for the
// 33-byte key.
std::string field(const std::string& text, size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}
// A frame with exactly this body, unpadded: a body the engine cut short.
std::string rawFrame(uint16_t command, const std::string& body) {
  // frame() would pad the body and count the padding in the length. Here the first 10 header bytes
  // (channel, command, six zero bytes) are kept and the length is written anew, so a 15-byte body
  // stays 15 bytes; padded, it would become 18 and be long enough for a 16-byte record.
  std::string f = frame(256, command, "").substr(0, 10) + u32(static_cast<uint32_t>(body.size()));
  return f + body;
}
std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string cstr(const std::string& text) { return text + std::string(1, '\0'); }

template <size_t N>
void copy(char (&out)[N], const std::string& text) {
  // Keeps at most N - 1 characters so that the terminator fits; a longer text is cut silently.
  const size_t n = std::min(text.size(), N - 1);
  text.copy(out, n);
  out[n] = '\0';
}

// Every event as one line with its fields.
struct EngineEvents : nwICDNLocalClientEventListener {
  // Lines are built inside the callback and own their text, so the log stays valid once the record
  // and the pointers in it are gone. The number after the slash is the one given to
  // SetEventListener, which shows that it comes back with the event.
  std::vector<std::string> log;
  static std::string bytes(const uint8_t* b, size_t n) { return std::string(reinterpret_cast<const char*>(b), n); }
  void add(std::string line) { log.push_back(std::move(line)); }

  void OnEngineConnected(uint32_t c) override { add("connected " + std::to_string(c)); }
  void OnEngineJobAccepted(const nwEngineJobAccepted* m, uint32_t c) override {
    add("accepted " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " +
        std::to_string(m->fileCount) + " " + std::to_string(m->totalSize) + " /" + std::to_string(c));
  }
  void OnEngineJobFailed(const nwEngineJobFailed* m, uint32_t c) override {
    add("failed " + std::to_string(m->jobId) + " " + std::to_string(m->second) + " [" + m->reason + "] " +
        std::to_string(m->trailer[0]) + "," + std::to_string(m->trailer[15]) + " /" + std::to_string(c));
  }
  void OnEngineProgress(const nwEngineProgress* m, uint32_t c) override {
    // The line also tells whether items is null, because a message without entries is expected to
    // arrive with entryCount 0 and no array.
    std::string s = "progress " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " +
                    std::to_string(m->unused8) + " " + std::to_string(m->fileCount) + " " +
                    std::to_string(m->filesDone) + " " + std::to_string(m->totalBytes) + " " +
                    std::to_string(m->doneBytes) + " " + std::to_string(m->speedSample) + " " +
                    std::to_string(m->unused40) + " " + std::to_string(m->elapsedSeconds) + " " +
                    std::to_string(m->entryCount) + (m->items ? " items" : " null");
    for (uint32_t i = 0; i < m->entryCount; ++i) {
      const nwEngineProgressItem& it = m->items[i];
      // unused0[0] and unused53[11] are the first and last of an item's 65 fixed bytes, so an item
      // parsed at a wrong offset changes the output.
      s += " {" + std::to_string(it.unused0[0]) + " " + std::to_string(it.fileSize) + " " +
           std::to_string(it.fileDone) + " " + std::to_string(it.speedSample) + " " +
           std::to_string(it.unused53[11]) + " [" + it.text + "]}";
    }
    add(s + " /" + std::to_string(c));
  }
  void OnEngineFileDone(const nwEngineFileDone* m, uint32_t c) override {
    add("done " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " + m->unused8 + " " +
        m->path + " [" + m->text + "] /" + std::to_string(c));
  }
  void OnEngineFileDoneDetail(const nwEngineFileDoneDetail* m, uint32_t c) override {
    add("detail " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " + m->unused8 + " " +
        m->path + " " + m->detail + " [" + m->text + "] /" + std::to_string(c));
  }
  void OnEngineJobFinished(const nwEngineJobFinished* m, uint32_t c) override {
    add("finished " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " +
        std::to_string(m->unused8) + " " + std::to_string(m->filesDone) + " " + std::to_string(m->result) + " /" +
        std::to_string(c));
  }
  void OnEngineNotice(const nwEngineNotice* m, uint32_t c) override {
    add("notice " + std::to_string(m->jobId) + " " + std::to_string(m->engineJobId) + " " +
        std::to_string(m->code) + " [" + m->text + "] " + std::to_string(m->trailer[0]) + " /" + std::to_string(c));
  }
  void OnEngineNetworkLost(const nwEngineNetworkNotice* m, uint32_t c) override {
    // The first and last of the 16 bytes are logged, so a body read one byte off changes the line:
    // the "network lost" case has 1 in front and 2 at the end.
    add("lost " + std::to_string(m->bytes[0]) + "," + std::to_string(m->bytes[15]) + " /" + std::to_string(c));
  }
  void OnEngineNetworkBack(const nwEngineNetworkNotice* m, uint32_t c) override {
    add("back " + std::to_string(m->bytes[0]) + "," + std::to_string(m->bytes[15]) + " /" + std::to_string(c));
  }
  void OnEngineClosed(uint32_t c) override { add("closed " + std::to_string(c)); }
  void OnEngineConnectTimeout(uint32_t c) override { add("timeout " + std::to_string(c)); }
  // This callback gets no listener number, so its line has no part after a slash.
  void OnEngineResumeQuestion(uint32_t jobId) override { add("resume? " + std::to_string(jobId)); }
  void OnEngineState(uint32_t state, uint32_t c) override {
    add("state " + std::to_string(state) + " /" + std::to_string(c));
  }
};

// The layer on top of a context whose bottom is played by the test: what the
// layer sends is kept, and the test offers the engine's bytes.
struct Stack {
  // The members below are built before this body runs, so the context exists already. The layer is
  // inserted first and the bottom after it. The listener number 9 is why expected events end in
  // /9. hold is the test's own reference, which keeps the raw layer pointer usable.
  Stack() {
    layer = new nwCCDNLocalClientLayer();
    hold = layer->Public();
    EXPECT_EQ(context->InsertLayer(layer->Public(), CID_nwCCDNLocalClientLayer, false), ST_CP_OK);
    EXPECT_EQ(bottom.insertInto(*context), ST_CP_OK);
    layer->SetEventListener(&events, 9);
  }
  // Runs before the members are destroyed, so the bottom is released while the context still
  // exists.
  ~Stack() { bottom.release(); }
  // Offers the bytes in pieces, the unconsumed rest in front of the next;
  // false as soon as the layer fails the delivery (the connection would close).
  bool offer(const std::string& bytes, size_t piece) {
    // piece must be above zero, or the loop never advances. As long as PassUp reports 0 consumed,
    // a 24-byte frame offered in sevens reaches the layer as 7, 14, 21 and then 24 bytes.
    std::string pending;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      pending += bytes.substr(at, piece);
      const int32_t n = bottom->PassUp(reinterpret_cast<const uint8_t*>(pending.data()),
                                       static_cast<int32_t>(pending.size()));
      if (n < 0) return false;
      pending.erase(0, static_cast<size_t>(n));
    }
    // Bytes left over at the end count as a failure too, so true means that the layer consumed the
    // entire stream.
    return pending.empty();
  }
  // Takes the bytes out, so the next call returns just what was written since this one.
  std::string sent() { return std::exchange(bottom->written, std::string()); }

  tvSmartPtr<cpCQoSContext> context{new cpCQoSContext()};
  nwCCDNLocalClientLayer* layer = nullptr;
  tvSmartPtr<> hold;
  testsupport::ScriptedBottom bottom;
  EngineEvents events;
};

// folder and name are copied, but url is stored as a pointer: the caller's text has to outlive the
// item. A null url is allowed and goes out as an empty text.
nwEngineListItem item(uint8_t o1, uint8_t o2, int64_t size, const std::string& folder, const std::string& name,
                      const char* url) {
  nwEngineListItem it;
  it.option1 = o1;
  it.option2 = o2;
  it.size = size;
  copy(it.folder, folder);
  copy(it.name, name);
  it.url = url;
  return it;
}

// Job 7's list of the given items, and its file at index 1.
nwEngineFileList sampleList(const nwEngineListItem* items, uint32_t count, const std::string& key) {
  nwEngineFileList list;
  list.header.jobId = 7;
  list.header.fileCount = count;
  copy(list.header.key, key);
  // items is a pointer to the caller's array, which must live as long as the list and hold at
  // least count items.
  list.items = items;
  return list;
}
nwEngineFileEntry sampleEntry() {
  nwEngineFileEntry entry;
  entry.jobId = 7;
  entry.index = 1;
  entry.option1 = 3;
  entry.option2 = 4;
  // Five different bytes and a value above 32 bits: a swapped byte order or a truncated size would
  // change the frame.
  entry.size = 0x0102030405LL;
  copy(entry.folder, "dir");
  copy(entry.name, "f.bin");
  entry.url = "http://h/f";
  return entry;
}

TEST(EngineClientLayer, EachCommandGoesOutAsItsFrame) {
  nwEngineJobCode code;
  copy(code.code, "ABC");
  nwEngineString engine;
  copy(engine.text, "eng/1.0");
  nwEngineString empty;
  nwEngineString tooLong;
  std::memset(tooLong.text, 'x', sizeof tooLong.text);  // no terminator at all
  const nwEngineListItem items[] = {item(1, 2, -1, "C:\\g", "a.pak", "http://h/a"), item(0, 0, 5, "", "b", nullptr)};
  const nwEngineFileList list = sampleList(items, 2, std::string(32, 'k'));
  const nwEngineFileEntry entry = sampleEntry();

  const std::string key = field(std::string(32, 'k'), 33);
  struct Case {
    const char* what;
    std::function<tvStatus(tvICDNLocalClientLayer*)> send;
    std::string expected;
  };
  // Expected frames are written out field by field, not through the codec. Rules to read from
  // them: a stop without an engine job id sends 0xFFFFFFFF; the resume answer puts engineJobId
  // before jobId; a list URL ends with a zero byte, while a file entry's URL has a 16-bit length
  // in front and no terminator. The entry's sample URL has 10 characters, hence u16(10).
  const Case cases[] = {
      {"speed mode", [](auto* l) { nwEngineSpeedMode r; r.mode = 2; return l->SendSpeedMode(&r); },
       frame(256, 0, u8(2) + zeros(16))},
      {"job code", [&](auto* l) { return l->SendJobCode(&code); }, frame(256, 1, field("ABC", 20))},
      {"stop a job the engine never accepted", [](auto* l) { nwEngineStopJob r; r.jobId = 5; return l->SendStopJob(&r); },
       frame(256, 3, u32(5) + u32(0xFFFFFFFF))},
      {"engine string", [&](auto* l) { return l->SendEngineString(&engine); }, frame(256, 12, field("eng/1.0", 260))},
      {"empty engine string", [&](auto* l) { return l->SendEngineString(&empty); }, frame(256, 12, zeros(260))},
      {"an engine string keeps its terminator", [&](auto* l) { return l->SendEngineString(&tooLong); },
       frame(256, 12, std::string(259, 'x') + zeros(1))},
      {"job flag",
       [](auto* l) { nwEngineJobFlag r; r.jobId = 1; r.engineJobId = 2; r.value = 3; return l->SendJobFlag(&r); },
       frame(256, 13, u32(1) + u32(2) + u8(3))},
      {"whole list on channel 258", [&](auto* l) { return l->SendFileList(&list); },
       frame(258, 14, u32(7) + u32(2) + key + u8(1) + u8(2) + i64(-1) + field("C:\\g", 260) + field("a.pak", 260) +
                          cstr("http://h/a") + u8(0) + u8(0) + i64(5) + zeros(260) + field("b", 260) + cstr(""))},
      {"use engine", [](auto* l) { nwEngineJobRef r; r.jobId = 0x01020304; return l->SendUseEngine(&r); },
       frame(256, 17, u32(0x01020304))},
      {"resume answer",
       [](auto* l) {
         nwEngineResumeAnswer r;
         r.engineJobId = 8;
         r.jobId = 9;
         r.resume = 1;
         r.applyToAll = 1;
         return l->SendResumeAnswer(&r);
       },
       frame(256, 18, u32(8) + u32(9) + u8(1) + u8(1))},
      {"list begin", [&](auto* l) { return l->SendFileListBegin(&list.header); }, frame(256, 19, u32(7) + u32(2) + key)},
      {"file entry", [&](auto* l) { return l->SendFileEntry(&entry); },
       frame(256, 20, u32(7) + u32(1) + u8(3) + u8(4) + i64(0x0102030405LL) + field("dir", 260) + field("f.bin", 260) +
                          u16(10) + "http://h/f")},
      {"list end", [](auto* l) { nwEngineJobRef r; r.jobId = 7; return l->SendFileListEnd(&r); },
       frame(256, 21, u32(7))},
      {"state request", [](auto* l) { return l->SendStateRequest(); }, frame(256, 22, zeros(2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Stack per case, so a command that fails leaves no bytes behind for the next
    // comparison.
    Stack s;
    EXPECT_EQ(c.send(s.layer), ST_NW_OK);
    EXPECT_EQ(s.sent(), c.expected);
  }
}

TEST(EngineClientLayer, FrameSizesOfTheFixedCases) {
  Stack s;
  s.layer->SendStateRequest();
  const std::string state = s.sent();
  // 14 + 2 is 16 without padding, so the length field reads 2.
  EXPECT_EQ(state.size(), 16u);
  EXPECT_EQ(state.substr(10, 4), u32(2));
  nwEngineString empty;
  s.layer->SendEngineString(&empty);
  const std::string engine = s.sent();
  // 14 + 260 = 274 is padded to 280, and the length counts the six padding bytes: 260 + 6 = 266.
  EXPECT_EQ(engine.size(), 280u);
  EXPECT_EQ(engine.substr(10, 4), u32(266));
}

TEST(EngineClientLayer, ListSizesAndRefusals) {
  // 300 files with 400-character URLs pass the piece-wise limit of 130,047 bytes.
  const std::string url(400, 'u');
  // The 300 items share url's buffer, so url must stay alive and unchanged while the list is in
  // use.
  std::vector<nwEngineListItem> items(300, item(0, 0, 1, "d", "n", url.c_str()));
  nwEngineFileList list;
  list.header.fileCount = 300;
  list.items = items.data();
  // 41 is the list header: two 32-bit numbers and the 33-byte key. 531 is one item without its URL
  // characters: 1 + 1 + 8 + 260 + 260 and the URL's zero byte. Together that is 41 + 300 * 931 =
  // 279,341 bytes.
  EXPECT_EQ(nwCCDNLocalClientLayer::FileListBodySize(list), 41u + 300u * (531u + 400u));
  EXPECT_GT(nwCCDNLocalClientLayer::FileListBodySize(list), 130047u);

  Stack s;
  nwEngineFileList missing;
  // The count says one file while items is still null; the layer refuses the list instead of
  // reading through the pointer.
  missing.header.fileCount = 1;
  EXPECT_EQ(s.layer->SendFileList(&missing), ST_NW_FAIL);
  const std::string huge(65536, 'u');
  nwEngineFileEntry entry;
  entry.url = huge.c_str();
  EXPECT_EQ(s.layer->SendFileEntry(&entry), ST_NW_FAIL) << "the URL length has 16 bits";
  EXPECT_EQ(s.layer->SendStopJob(nullptr), ST_NW_FAIL);
  // One check covers the three refusals above: none of them wrote even part of a frame.
  EXPECT_EQ(s.sent(), "");
  // Skipping one character leaves 65,535, the largest length 16 bits can hold, so this entry goes
  // out.
  entry.url = huge.c_str() + 1;
  EXPECT_EQ(s.layer->SendFileEntry(&entry), ST_NW_OK);
  // The URL length sits 538 bytes into the body, behind two 32-bit numbers, two option bytes, the
  // 8-byte size and two 260-byte fields.
  EXPECT_EQ(s.sent().substr(14 + 538, 2), u16(65535));
}

struct MessageCase {
  const char* what;
  std::string frame;
  std::string event;
};

// The order matters: EveryMessageRaisesTheEventOfItsRecord pairs its built frames with the first
// 13 entries by index, so new cases belong behind those. Other tests join the entries into one
// stream, so each frame has to be complete. The two rawFrame bodies are sized so that their
// unpadded frames still end on a multiple of eight: 14 + 10 = 24 and 14 + 306 = 320.
std::vector<MessageCase> messageCases() {
  // 60 bytes: five 32-bit numbers, two 64-bit, two 32-bit, one 64-bit and eight zero bytes. The
  // cases append the 32-bit item count.
  const std::string progressHeader = u32(1) + u32(2) + u32(3) + u32(4) + u32(5) + i64(600) + i64(700) + u32(8) +
                                     u32(9) + i64(10) + zeros(8);
  // An item is 65 fixed bytes followed by a zero-terminated text. The first byte, 0x21, appears as
  // 33 in the event, and the last of the 12 bytes before the text is the 3.
  const std::string item1 = std::string(1, '\x21') + zeros(32) + i64(100) + i64(50) + u32(7) + zeros(11) + u8(3);
  const std::string item2 = zeros(33) + i64(-1) + i64(0) + u32(0) + zeros(12);
  // The short state frame is padded to a 10-byte body, so six zero bytes follow the number and
  // must not disturb it. The longer one adds a job count and 28 bytes per job, yet raises the same
  // line, because the listener is given the state number alone. A fixed text field without
  // terminator loses its last character: 33 bytes of 'k' arrive as 32, and 260 of 'p' as 259.
  return {
      {"job accepted", frame(256, 4, u32(1) + u32(2) + u32(3) + i64(1LL << 40)),
       "accepted 1 2 3 1099511627776 /9"},
      {"progress without items", frame(256, 5, progressHeader + u32(0)),
       "progress 1 2 3 4 5 600 700 8 9 10 0 null /9"},
      {"progress with items", frame(256, 5, progressHeader + u32(2) + item1 + cstr("t1") + item2 + cstr("")),
       "progress 1 2 3 4 5 600 700 8 9 10 2 items {33 100 50 7 3 [t1]} {0 -1 0 0 0 []} /9"},
      {"job finished", frame(256, 6, u32(1) + u32(2) + u32(3) + u32(4) + u32(5)), "finished 1 2 3 4 5 /9"},
      {"file done", frame(256, 7, u32(1) + u32(2) + field("key", 33) + field("/g/a.pak", 260) + cstr("v")),
       "done 1 2 key /g/a.pak [v] /9"},
      {"disk full", frame(256, 8, u32(1) + u32(2) + u8(1) + cstr("full") + std::string(16, '\x05')),
       "notice 1 2 1 [full] 5 /9"},
      {"network lost", frame(256, 9, std::string(1, '\x01') + zeros(14) + u8(2)), "lost 1,2 /9"},
      {"network back", frame(256, 10, zeros(16)), "back 0,0 /9"},
      {"job failed", frame(256, 11, u32(1) + u32(2) + cstr("why") + std::string(16, '\x06')),
       "failed 1 2 [why] 6,6 /9"},
      {"file done with detail",
       frame(256, 15, u32(1) + u32(2) + field("k", 33) + field("/p", 260) + field("d", 260) + cstr("val")),
       "detail 1 2 k /p d [val] /9"},
      {"resume question", frame(256, 16, u32(44)), "resume? 44"},
      {"state", frame(256, 22, u32(3)), "state 3 /9"},
      {"state with what each job moved",
       frame(256, 22, u32(3) + u32(2) + u32(7) + i64(1LL << 33) + i64(5) + i64(1) + u32(8) + i64(0) + i64(0) + i64(9)),
       "state 3 /9"},
      // The engine left these texts open: they end at the body's end (the
      // frame's padding is part of the body, so the text is cut there).
      {"an unterminated reason stops at the body's end",
       rawFrame(11, u32(1) + u32(2) + "ab"),
       "failed 1 2 [ab] 0,0 /9"},
      {"an unterminated file-done text stops at the body's end",
       rawFrame(7, u32(1) + u32(2) + field("k", 33) + field("/p", 260) + "xyzqq"), "done 1 2 k /p [xyzqq] /9"},
      {"a path field without terminator is cut inside its field",
       frame(256, 7, u32(1) + u32(2) + std::string(33, 'k') + std::string(260, 'p') + cstr("")),
       "done 1 2 " + std::string(32, 'k') + " " + std::string(259, 'p') + " [] /9"},
  };
}

TEST(EngineClientLayer, EachMessageRaisesItsEvent) {
  for (const MessageCase& c : messageCases()) {
    SCOPED_TRACE(c.what);
    Stack s;
    ASSERT_TRUE(s.offer(c.frame, c.frame.size()));
    EXPECT_EQ(s.events.log, std::vector<std::string>{c.event});
  }
}

TEST(EngineClientLayer, FramesCutAtEveryByteGiveTheSameEvents) {
  std::string stream;
  std::vector<std::string> expected;
  for (const MessageCase& c : messageCases()) {
    stream += c.frame;
    expected.push_back(c.event);
  }
  // Piece sizes run from 1 to 16, then 32 and 64. Small pieces split the 14-byte headers and the
  // numbers in the bodies; a large one can end one frame and bring the start of the next, so the
  // unconsumed rest is tested too.
  for (size_t piece = 1; piece <= 64; piece = piece < 16 ? piece + 1 : piece * 2) {
    SCOPED_TRACE(piece);
    Stack s;
    ASSERT_TRUE(s.offer(stream, piece));
    EXPECT_EQ(s.events.log, expected);
  }
}

TEST(EngineClientLayer, ShortBodiesAndUnknownFramesCloseTheConnection) {
  // Just the 60 bytes in front of the item count, so used alone it is four bytes short.
  const std::string progressHeader = zeros(60);
  struct Case {
    const char* what;
    std::string frame;
  };
  // Counts are checked against the bytes present: the 66 bytes behind the count 0xFFFFFFFF hold a
  // single item (65 bytes and an empty text), and the state that claims two jobs brings 28 bytes,
  // enough for one. The last three rows have complete bodies, but a command or channel that the
  // layer does not accept from the engine.
  const Case cases[] = {
      {"job accepted", rawFrame(4, zeros(16))},
      {"progress header", rawFrame(5, progressHeader)},
      {"progress items the body cannot hold", rawFrame(5, progressHeader + u32(0xFFFFFFFF) + zeros(66))},
      {"second progress item cut", rawFrame(5, progressHeader + u32(2) + zeros(65) + cstr("") + zeros(60))},
      {"job finished", rawFrame(6, zeros(18))},
      {"file done path", rawFrame(7, zeros(8 + 33 + 250))},
      {"notice", rawFrame(8, std::string(1, '\0'))},
      {"network lost", rawFrame(9, zeros(15))},
      {"job failed", rawFrame(11, zeros(7))},
      {"file done detail", rawFrame(15, zeros(8 + 33 + 260 + 250))},
      {"resume question", rawFrame(16, zeros(2))},
      {"state", rawFrame(22, "")},
      {"state with a job it does not hold", rawFrame(22, u32(3) + u32(2) + zeros(28))},
      {"a command the engine never sends", frame(256, 12, zeros(260))},
      {"any channel 258 frame", frame(258, 14, zeros(41))},
      {"an unknown command", frame(256, 99, zeros(8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    // A good frame after the broken one is not delivered.
    EXPECT_FALSE(s.offer(c.frame + rawFrame(22, u32(1)), 1 << 20));
    EXPECT_TRUE(s.events.log.empty());
  }
}

TEST(EngineClientLayer, WithoutAListenerFramesAreConsumed) {
  Stack s;
  // A null listener takes the events away, but the layer still has to consume the stream to its
  // last byte, or offer would return false.
  s.layer->SetEventListener(nullptr, 0);
  std::string stream;
  for (const MessageCase& c : messageCases()) stream += c.frame;
  EXPECT_TRUE(s.offer(stream, 7));
  EXPECT_TRUE(s.events.log.empty());
}

// Over a real loopback connection, as the engine downloader sets it up.
class EngineConnectionTest : public testsupport::ConnectionTest {
 protected:
  // Builds the stack inside loop_.run, in an order that counts: the layer must be in the context
  // before GetTopLayer can return it, and the listener is set and the string queued before
  // Connect, so no connection event is missed and the string is the first thing the peer receives.
  tvICDNLocalClientLayer* start(const sys::SocketAddress& address) {
    return loop_.run([&]() -> tvICDNLocalClientLayer* {
      context_ = new cpCQoSContext();
      EXPECT_EQ(context_->Open(kQoSActionHigh, kQoSEventConnectFailed, nullptr), ST_CP_OK);
      EXPECT_EQ(context_->AddLayer(CID_nwCCDNLocalClientLayer, false), ST_CP_OK);
      auto* engine = dynamic_cast<tvICDNLocalClientLayer*>(context_->GetTopLayer());
      engine->SetEventListener(&events_, 0);
      nwEngineString text;
      copy(text.text, "engine-string");
      EXPECT_EQ(engine->SendEngineString(&text), ST_NW_OK);  // waits for the connection
      EXPECT_EQ(context_->Connect(address), ST_CP_OK);
      return engine;
    });
  }
  std::vector<std::string> log() {
    // Returns a copy made inside loop_.run, so a test compares a fixed snapshot even if further
    // events arrive.
    return loop_.run([&] { return events_.log; });
  }
  EngineEvents events_;
};

TEST_F(EngineConnectionTest, TheQueuedStringGoesOutAndABrokenMessageCloses) {
  LoopbackListener listener;
  start(listener.address());
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // The queued string arrives as one padded frame: 14 + 260 rounded up to 280.
  EXPECT_EQ(peer.receive(280), frame(256, 12, field("engine-string", 260)));
  // frame() adds no padding to the second message, since 14 + 2 is 16 already, so its 2-byte body
  // is too short for a 32-bit job id. The state in front of it is still delivered before the
  // connection closes.
  ASSERT_TRUE(peer.sendAll(frame(256, 22, u32(4)) + frame(256, 16, zeros(2))));
  ASSERT_TRUE(loop_.waitFor([&] { return events_.log.size() >= 3; }));
  EXPECT_EQ(log(), (std::vector<std::string>{"connected 0", "state 4 /0", "closed 0"}));
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(EngineConnectionTest, ARefusedConnectIsAConnectTimeout) {
  start(testsupport::closedLoopbackPort());
  ASSERT_TRUE(loop_.waitFor([&] { return events_.log.size() >= 2; }));
  // No "connected" line comes first: a refused connect raises the timeout event and then the
  // closed event.
  EXPECT_EQ(log(), (std::vector<std::string>{"timeout 0", "closed 0"}));
}

// --- The engine's end: what the layer sends reads back through the codec into
// the records it was sent from, and what the codec writes raises the events. ---

std::string describe(const nwEngineListItem& it) {
  // Appending url needs a non-null pointer. A URL sent as null reads back as an empty text, so
  // nothing stands between the last space and the brace.
  return "{" + std::to_string(it.option1) + " " + std::to_string(it.option2) + " " + std::to_string(it.size) + " " +
         it.folder + " " + it.name + " " + it.url + "}";
}

// The fields of the record a command fills.
std::string describe(const nwEngineCommand& c) {
  // Channel and command come first, so a frame read as the wrong command cannot match. A command
  // without fields, such as 22, takes the default branch and leaves this prefix with its trailing
  // space.
  std::string s = std::to_string(c.channel) + "/" + std::to_string(c.command) + " ";
  switch (c.command) {
    case 0: return s + std::to_string(c.speedMode.mode);
    case 1: return s + c.jobCode.code;
    case 3: return s + std::to_string(c.stopJob.jobId) + " " + std::to_string(c.stopJob.engineJobId);
    case 12: return s + c.engineString.text;
    case 13:
      return s + std::to_string(c.jobFlag.jobId) + " " + std::to_string(c.jobFlag.engineJobId) + " " +
             std::to_string(c.jobFlag.value);
    case 14: {
      const nwEngineFileList list = c.FileList();
      s += std::to_string(list.header.jobId) + " " + std::to_string(list.header.fileCount) + " " + list.header.key;
      for (uint32_t i = 0; i < list.header.fileCount; ++i) s += " " + describe(list.items[i]);
      return s;
    }
    // Both commands carry nothing but a job id and fill the same record.
    case 17:
    case 21: return s + std::to_string(c.jobRef.jobId);
    case 18:
      return s + std::to_string(c.resumeAnswer.engineJobId) + " " + std::to_string(c.resumeAnswer.jobId) + " " +
             std::to_string(c.resumeAnswer.resume) + " " + std::to_string(c.resumeAnswer.applyToAll);
    case 19:
      return s + std::to_string(c.listHeader.jobId) + " " + std::to_string(c.listHeader.fileCount) + " " +
             c.listHeader.key;
    case 20: {
      const nwEngineFileEntry& e = c.fileEntry;
      return s + std::to_string(e.jobId) + " " + std::to_string(e.index) + " " + std::to_string(e.option1) + " " +
             std::to_string(e.option2) + " " + std::to_string(e.size) + " " + e.folder + " " + e.name + " " + e.url;
    }
    default: return s;
  }
}

// Reads every command of a stream; "malformed" or "incomplete" where it stops.
std::vector<std::string> readCommands(const std::string& stream) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < stream.size()) {
    // A new command for each frame, so fields left from the previous one cannot show up in the
    // result.
    nwEngineCommand c;
    size_t used = 0;
    const nwEngineRead r = nwEngineProtocol::ReadCommand(reinterpret_cast<const uint8_t*>(stream.data()) + at,
                                                         stream.size() - at, &c, &used);
    if (r != nwEngineRead::kCommand) {
      out.push_back(r == nwEngineRead::kMalformed ? "malformed" : "incomplete");
      break;
    }
    out.push_back(describe(c));
    // used is the size of the whole frame, padding included, so at lands on the next header.
    at += used;
  }
  return out;
}

TEST(EngineProtocol, EveryCommandReadsBackIntoItsRecord) {
  const std::string key(32, 'k');
  // Too long for a 16-bit length. A list URL is ended by a zero byte and has no such limit, unlike
  // the URL of a single file entry.
  const std::string longUrl(70000, 'w');
  const nwEngineListItem items[] = {item(1, 2, -1, "C:/g", "a.pak", "http://h/a"), item(0, 0, 5, "", "b", nullptr),
                                    item(255, 7, 1LL << 40, "d", "c", longUrl.c_str())};
  const nwEngineFileList list = sampleList(items, 3, key);
  const nwEngineFileEntry entry = sampleEntry();
  struct Case {
    const char* what;
    std::function<tvStatus(tvICDNLocalClientLayer*)> send;
    std::string read;
  };
  // The strings show what the records hold after reading: the unset engine job id comes back as
  // 4294967295, the null URL as an empty text, and 4328719365 is the 0x0102030405 from
  // sampleEntry.
  const Case cases[] = {
      {"speed mode", [](auto* l) { nwEngineSpeedMode r; r.mode = 2; return l->SendSpeedMode(&r); }, "256/0 2"},
      {"job code", [](auto* l) { nwEngineJobCode r; copy(r.code, "ABC"); return l->SendJobCode(&r); },
       "256/1 ABC"},
      {"stop", [](auto* l) { nwEngineStopJob r; r.jobId = 5; return l->SendStopJob(&r); }, "256/3 5 4294967295"},
      {"engine string", [](auto* l) { nwEngineString r; copy(r.text, "/games/qdx"); return l->SendEngineString(&r); },
       "256/12 /games/qdx"},
      {"job flag",
       [](auto* l) { nwEngineJobFlag r; r.jobId = 1; r.engineJobId = 2; r.value = 3; return l->SendJobFlag(&r); },
       "256/13 1 2 3"},
      {"whole list", [&](auto* l) { return l->SendFileList(&list); },
       "258/14 7 3 " + key + " {1 2 -1 C:/g a.pak http://h/a} {0 0 5  b } {255 7 1099511627776 d c " + longUrl +
           "}"},
      {"use engine", [](auto* l) { nwEngineJobRef r; r.jobId = 9; return l->SendUseEngine(&r); }, "256/17 9"},
      {"resume answer",
       [](auto* l) {
         nwEngineResumeAnswer r;
         r.engineJobId = 8;
         r.jobId = 9;
         r.resume = 1;
         r.applyToAll = 0;
         return l->SendResumeAnswer(&r);
       },
       "256/18 8 9 1 0"},
      {"list begin", [&](auto* l) { return l->SendFileListBegin(&list.header); }, "256/19 7 3 " + key},
      {"file entry", [&](auto* l) { return l->SendFileEntry(&entry); },
       "256/20 7 1 3 4 4328719365 dir f.bin http://h/f"},
      {"list end", [](auto* l) { nwEngineJobRef r; r.jobId = 7; return l->SendFileListEnd(&r); }, "256/21 7"},
      {"state request", [](auto* l) { return l->SendStateRequest(); }, "256/22 "},
  };
  std::string stream;
  std::vector<std::string> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    ASSERT_EQ(c.send(s.layer), ST_NW_OK);
    const std::string sent = s.sent();
    EXPECT_EQ(readCommands(sent), std::vector<std::string>{c.read});
    // Joined for the second pass below, where a wrong used after one frame would spoil the reading
    // of those behind it.
    stream += sent;
    all.push_back(c.read);
  }
  // Back to back, and a copy keeps the URLs its records point at.
  EXPECT_EQ(readCommands(stream), all);
  nwEngineCommand original;
  size_t used = 0;
  {
    // The inner block ends the life of sent, the buffer the command was read from, so original has
    // to hold its texts itself by the time it is copied.
    Stack s;
    s.layer->SendFileList(&list);
    const std::string sent = s.sent();
    ASSERT_EQ(nwEngineProtocol::ReadCommand(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), &original,
                                            &used),
              nwEngineRead::kCommand);
    EXPECT_EQ(used, sent.size());
  }
  const nwEngineCommand copied = original;
  // Clearing the source shows that the copy stands alone: pointers into original's texts would no
  // longer lead to them.
  original = nwEngineCommand();
  // all[5] is the whole list, the sixth case above; inserting a case in front of it shifts this
  // index.
  EXPECT_EQ(describe(copied), all[5]);
}

TEST(EngineProtocol, CommandsTheEngineCannotReadAreRefused) {
  struct Case {
    const char* what;
    std::string stream;
    std::string result;
  };
  const std::string key = field("k", 33);
  // The 530 bytes that a list item and a file entry have in common: two options, the size and two
  // 260-byte fields. The URL follows in a different form for each.
  const std::string fixedItem = u8(0) + u8(0) + i64(1) + zeros(260) + zeros(260);
  // One item whose URL has no terminator. Its row writes the length by hand, because rawFrame is
  // bound to channel 256 and frame() would add zero bytes that end the text.
  const std::string openList =
      u32(1) + u32(1) + key + u8(0) + u8(0) + i64(1) + field("f", 260) + field("n", 260) + "http";
  // "incomplete" means that more bytes could still finish the frame, "malformed" that none could.
  // The row with the over-long body has a header and no body at all, yet is malformed: the length
  // is refused before the body is waited for. In the entry row 40 URL characters are announced,
  // but 12 and two bytes of padding follow.
  const Case cases[] = {
      {"a header cut short", frame(256, 3, u32(1) + u32(2)).substr(0, 13), "incomplete"},
      {"a body cut short", frame(256, 3, u32(1) + u32(2)).substr(0, 20), "incomplete"},
      {"stop with four bytes", rawFrame(3, u32(1)), "malformed"},
      {"speed mode without its zero bytes", rawFrame(0, u8(2)), "malformed"},
      {"job code", rawFrame(1, zeros(19)), "malformed"},
      {"engine string", rawFrame(12, zeros(259)), "malformed"},
      {"job flag", rawFrame(13, zeros(8)), "malformed"},
      {"resume answer", rawFrame(18, zeros(9)), "malformed"},
      {"list begin", rawFrame(19, zeros(40)), "malformed"},
      {"list end", rawFrame(21, ""), "malformed"},
      {"a list item cut", frame(258, 14, u32(1) + u32(2) + key + fixedItem + cstr("u") + zeros(100)), "malformed"},
      {"a list count the body cannot hold",
       frame(258, 14, u32(1) + u32(0xFFFFFFFF) + key + fixedItem + cstr("u")), "malformed"},
      {"an entry URL longer than the body",
       frame(256, 20, u32(1) + u32(0) + fixedItem + u16(40) + "http://short"), "malformed"},
      {"the whole list on channel 256", frame(256, 14, u32(1) + u32(0) + key), "malformed"},
      {"another command on channel 258", frame(258, 3, u32(1) + u32(2)), "malformed"},
      {"a message the client never sends", frame(256, 4, zeros(20)), "malformed"},
      {"an unknown command", frame(256, 99, zeros(8)), "malformed"},
      {"a body longer than any command",
       frame(256, 12, zeros(260)).substr(0, 10) + u32(nwEngineProtocol::kMaxCommandBody + 8), "malformed"},
      // The last text ends at the body's end when the client left it open.
      {"an unterminated URL",
       frame(258, 14, "").substr(0, 10) + u32(static_cast<uint32_t>(openList.size())) + openList,
       "258/14 1 1 k {0 0 1 f n http}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readCommands(c.stream), std::vector<std::string>{c.result});
  }
}

TEST(EngineProtocol, EveryMessageRaisesTheEventOfItsRecord) {
  // The records below repeat the values of messageCases by hand, so a change on one side needs the
  // same change on the other.
  nwEngineJobAccepted accepted;
  accepted.jobId = 1;
  accepted.engineJobId = 2;
  accepted.fileCount = 3;
  accepted.totalSize = 1LL << 40;
  nwEngineProgressItem items[2];
  items[0].unused0[0] = 0x21;
  items[0].fileSize = 100;
  items[0].fileDone = 50;
  items[0].speedSample = 7;
  items[0].unused53[11] = 3;
  items[0].text = "t1";
  // The remaining fields rely on the record's defaults: the numbers go out as zero and the unset
  // text as an empty one.
  items[1].fileSize = -1;
  nwEngineProgress progress;
  progress.jobId = 1;
  progress.engineJobId = 2;
  progress.unused8 = 3;
  progress.fileCount = 4;
  progress.filesDone = 5;
  progress.totalBytes = 600;
  progress.doneBytes = 700;
  progress.speedSample = 8;
  progress.unused40 = 9;
  progress.elapsedSeconds = 10;
  // Copied while the item count is still unset, so progress itself stays the case without items.
  nwEngineProgress progressItems = progress;
  progressItems.entryCount = 2;
  progressItems.items = items;
  nwEngineJobFinished finished;
  finished.jobId = 1;
  finished.engineJobId = 2;
  finished.unused8 = 3;
  finished.filesDone = 4;
  finished.result = 5;
  nwEngineFileDone done;
  done.jobId = 1;
  done.engineJobId = 2;
  copy(done.unused8, "key");
  copy(done.path, "/g/a.pak");
  done.text = "v";
  nwEngineNotice notice;
  notice.jobId = 1;
  notice.engineJobId = 2;
  notice.code = 1;
  notice.text = "full";
  std::memset(notice.trailer, 5, sizeof notice.trailer);
  nwEngineNetworkNotice lost;
  lost.bytes[0] = 1;
  lost.bytes[15] = 2;
  nwEngineJobFailed failed;
  failed.jobId = 1;
  failed.second = 2;
  failed.reason = "why";
  std::memset(failed.trailer, 6, sizeof failed.trailer);
  nwEngineFileDoneDetail detail;
  detail.jobId = 1;
  detail.engineJobId = 2;
  copy(detail.unused8, "k");
  copy(detail.path, "/p");
  copy(detail.detail, "d");
  detail.text = "val";
  nwEngineJobFailed noReason;  // a null text goes out empty
  // 1LL << 33 needs more than 32 bits, so a truncated counter would show in the frame and when
  // read back.
  const nwEngineJobTransfer jobs[] = {{7, 1LL << 33, 5, 1}, {8, 0, 0, 9}};
  const nwEngineState transfers{3, 2, jobs};

  // Same order as the first 13 entries of messageCases; the loop below pairs them by index.
  const std::vector<std::string> built = {
      nwEngineProtocol::JobAccepted(accepted),  nwEngineProtocol::Progress(progress),
      nwEngineProtocol::Progress(progressItems), nwEngineProtocol::JobFinished(finished),
      nwEngineProtocol::FileDone(done),         nwEngineProtocol::Notice(notice),
      nwEngineProtocol::NetworkLost(lost),      nwEngineProtocol::NetworkBack(nwEngineNetworkNotice()),
      nwEngineProtocol::JobFailed(failed),      nwEngineProtocol::FileDoneDetail(detail),
      nwEngineProtocol::ResumeQuestion(44),     nwEngineProtocol::State(3),
      nwEngineProtocol::State(transfers),
  };
  // The layer's own table of frames: the codec writes them byte for byte.
  const std::vector<MessageCase> layerCases = messageCases();
  // Each built frame is held against the hand-written bytes and then given to the layer, so a
  // mistake shared by writer and reader cannot cancel itself out.
  for (size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(layerCases[i].what);
    EXPECT_EQ(built[i], layerCases[i].frame);
    Stack s;
    ASSERT_TRUE(s.offer(built[i], built[i].size()));
    EXPECT_EQ(s.events.log, std::vector<std::string>{layerCases[i].event});
  }
  // The state's tail, which the layer does not hand on, reads back as written.
  nwengine::Storage storage;
  nwEngineState read;
  const std::string& tail = built.back();
  // The body starts behind the 14-byte header. The state, the count and two jobs take 8 + 2 * 28 =
  // 64 bytes; padding the frame to 80 leaves two more at the end, which ReadBody has to accept.
  ASSERT_TRUE(nwengine::ReadBody(reinterpret_cast<const uint8_t*>(tail.data()) + 14,
                                 static_cast<uint32_t>(tail.size() - 14), &read, storage));
  // An assertion, not an expectation: with fewer jobs the lines below would index past the array.
  ASSERT_EQ(read.jobCount, 2u);
  EXPECT_EQ(read.jobs[0].fromPeers, 1LL << 33);
  EXPECT_EQ(read.jobs[1].jobId, 8u);
  EXPECT_EQ(read.jobs[1].toPeers, 9);
  Stack s;
  // An untouched record with a null reason still gives a complete message: two zero ids, an empty
  // text and 16 zero bytes. Offering it in threes also cuts it inside the numbers.
  const std::string empty = nwEngineProtocol::JobFailed(noReason);
  ASSERT_TRUE(s.offer(empty, 3));
  EXPECT_EQ(s.events.log, std::vector<std::string>{"failed 0 0 [] 0,0 /9"});
}

}  // namespace
