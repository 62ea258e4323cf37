/*
 * Feeds hand-built byte streams to a dispatcher and checks how many bytes it reports as consumed
 * and which bodies reach the handlers. In framed mode a handler is chosen by channel and command,
 * and an incomplete frame is left for the caller to offer again. In raw mode one handler gets the
 * unconsumed bytes and answers how many it took. Handlers are plain functions with a self pointer,
 * so Seen and Raw collect what they are given and must outlive the dispatch calls. Both modes
 * return a negative value for an error and 0 when more bytes are needed.
 */
#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndx/nodrixqos/CNdx.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "tests/support/Frames.h"

namespace {

using testsupport::frame;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t size(const std::string& s) { return static_cast<int32_t>(s.size()); }

struct Seen {
  std::vector<std::string> bodies;
  // When set, OnFrame calls Stop() on this dispatcher from inside its own delivery.
  nwCStreamDispatcher* stopAfterFirst = nullptr;
  static void OnFrame(const uint8_t* body, uint32_t length, void* self) {
    auto* seen = static_cast<Seen*>(self);
    // Copies the body, so the tests can compare it after the stream buffer has been left behind.
    seen->bodies.emplace_back(reinterpret_cast<const char*>(body), length);
    if (seen->stopAfterFirst) seen->stopAfterFirst->Stop();
  }
};

// The engine protocol's registrations: channel 256, commands 4-11, 15, 16, 22.
void registerEngineCommands(nwCStreamDispatcher& d, Seen& seen) {
  for (uint32_t command : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 15u, 16u, 22u}) {
    d.RegisterFramed(256, command, &Seen::OnFrame, &seen);
  }
}

TEST(StreamDispatcher, FewerBytesThanAHeaderConsumeNothing) {
  nwCStreamDispatcher d;
  Seen seen;
  registerEngineCommands(d, seen);
  // One byte short of the 14-byte header, so not even the body length can be relied on.
  const std::string thirteen = frame(256, 4, "abcd").substr(0, 13);
  EXPECT_EQ(d.DispatchLoop(bytes(thirteen), size(thirteen)), 0);
  EXPECT_TRUE(seen.bodies.empty());
}

TEST(StreamDispatcher, TwoWholeFramesAreDeliveredAndHalfAFrameWaits) {
  nwCStreamDispatcher d;
  Seen seen;
  registerEngineCommands(d, seen);
  const std::string first = frame(256, 5, "0123456789");   // 14 + 10 → 24
  const std::string second = frame(256, 22, "xy");         // 14 + 2 → 16
  const std::string third = frame(256, 7, std::string(30, 'z'));
  const std::string stream = first + second + third.substr(0, third.size() / 2);

  EXPECT_EQ(d.DispatchLoop(bytes(stream), size(stream)), size(first) + size(second));
  ASSERT_EQ(seen.bodies.size(), 2u);
  EXPECT_EQ(seen.bodies[0], "0123456789");
  EXPECT_EQ(seen.bodies[1].substr(0, 2), "xy");
  EXPECT_EQ(seen.bodies[1].size(), 2u);

  // The rest of the third frame arrives: the caller offers the whole frame again.
  EXPECT_EQ(d.DispatchLoop(bytes(third), size(third)), size(third));
  ASSERT_EQ(seen.bodies.size(), 3u);
  EXPECT_EQ(seen.bodies[2].size(), third.size() - 14) << "the body length counts the padding";
}

TEST(StreamDispatcher, AFrameNoHandlerWantsIsAnError) {
  nwCStreamDispatcher d;
  Seen seen;
  registerEngineCommands(d, seen);
  // Command 12 lies in the gap between the registered 11 and 15. The -1 replaces the byte count,
  // so the caller isn't told that the first frame was consumed.
  const std::string stream = frame(256, 4, "ok") + frame(256, 12, "unknown");
  EXPECT_EQ(d.DispatchLoop(bytes(stream), size(stream)), -1);
  EXPECT_EQ(seen.bodies.size(), 1u) << "frames before the bad one were delivered";
  // Command 4 is registered, but for channel 256: both numbers must match.
  const std::string otherChannel = frame(257, 4, "ok");
  EXPECT_EQ(d.DispatchLoop(bytes(otherChannel), size(otherChannel)), -1);
}

TEST(StreamDispatcher, AnImpossibleBodyLengthWaitsWithoutReadingPastTheBytes) {
  nwCStreamDispatcher d;
  Seen seen;
  registerEngineCommands(d, seen);
  std::string header = frame(256, 4, "");
  // Bytes 10 to 13 hold the body length, which becomes 4294967295. Added to the 14 header bytes in
  // 32 bits it would wrap to 13, less than the bytes on offer, and the frame would look complete.
  for (int i = 0; i < 4; ++i) header[10 + i] = '\xFF';
  header += "body";
  EXPECT_EQ(d.DispatchLoop(bytes(header), size(header)), 0);
  EXPECT_TRUE(seen.bodies.empty());
}

TEST(StreamDispatcher, StoppingDuringDispatchEndsDeliveryAfterTheCurrentFrame) {
  nwCStreamDispatcher d;
  Seen seen;
  seen.stopAfterFirst = &d;
  registerEngineCommands(d, seen);
  const std::string stream = frame(256, 4, "a") + frame(256, 5, "b");
  EXPECT_EQ(d.DispatchLoop(bytes(stream), size(stream)), size(frame(256, 4, "a")));
  EXPECT_EQ(seen.bodies.size(), 1u);
  EXPECT_EQ(d.DispatchLoop(bytes(stream), size(stream)), 0) << "a stopped dispatcher delivers nothing";
}

struct Raw {
  std::vector<std::string> offers;
  int32_t answer = 0;
  static int32_t OnBytes(const uint8_t* data, int32_t length, void* self) {
    auto* raw = static_cast<Raw*>(self);
    raw->offers.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    // A negative answer passes through as an error; any other is capped at the offered length, so
    // this handler doesn't claim more than it got.
    return raw->answer < 0 ? raw->answer : std::min(raw->answer, length);
  }
};

TEST(StreamDispatcher, ARawHandlerSeesEverythingAndSaysWhatItConsumed) {
  nwCStreamDispatcher d;
  Raw raw;
  d.RegisterRaw(&Raw::OnBytes, &raw);
  EXPECT_TRUE(d.IsRawMode());
  const std::string text = "HTTP/1.1 200 OK\r\n";

  raw.answer = 4;  // consumes 4 per call, so the loop offers the rest again
  // The 17 bytes go in offers of 17, 13, 9, 5 and 1; the last answer is cut from 4 to 1.
  EXPECT_EQ(d.DispatchLoop(bytes(text), size(text)), size(text));
  ASSERT_GE(raw.offers.size(), 2u);
  EXPECT_EQ(raw.offers[0], text);
  EXPECT_EQ(raw.offers[1], text.substr(4));

  raw.offers.clear();
  raw.answer = 0;  // waits for more
  EXPECT_EQ(d.DispatchLoop(bytes(text), size(text)), 0);
  EXPECT_EQ(raw.offers.size(), 1u);

  raw.answer = -7;  // an error comes back unchanged
  EXPECT_EQ(d.DispatchLoop(bytes(text), size(text)), -7);
}

TEST(StreamDispatcher, ARawHandlerClaimingMoreThanItGotIsAnError) {
  nwCStreamDispatcher d;
  d.RegisterRaw([](const uint8_t*, int32_t length, void*) { return length + 1; }, nullptr);
  const std::string text = "abc";
  EXPECT_EQ(d.DispatchLoop(bytes(text), size(text)), -1);
}

TEST(StreamDispatcher, IsCreatedByClassIdAndDispatchReportsThroughItsSlot) {
  // Registration has to come first, because CreateInstance finds the class by its id.
  CNdx::RegisterClasses();
  tvSmartPtr<nwCStreamDispatcher> d;
  ASSERT_TRUE(d.CreateInstance(CID_nwCStreamDispatcher));
  Seen seen;
  EXPECT_EQ(d->RegisterFramed(768, 131, &Seen::OnFrame, &seen), ST_NW_OK);
  const std::string f = frame(768, 131, "\x07");
  // A value no successful dispatch would report, so the check below proves that Dispatch wrote the
  // count.
  int32_t consumed = -5;
  EXPECT_EQ(d->Dispatch(bytes(f), size(f), &consumed), ST_NW_OK);
  EXPECT_EQ(consumed, size(f));
  ASSERT_EQ(seen.bodies.size(), 1u);
  EXPECT_EQ(seen.bodies[0][0], '\x07');
}

}  // namespace
