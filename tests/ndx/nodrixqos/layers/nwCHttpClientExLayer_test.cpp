/*
 * Drives the HTTP client layer inside a connection context against loopback sockets and checks
 * what the owner sees: the events, the parsed head, the body and the failure reason. The layer and
 * the context belong to the worker loop, so the tests go through loop_.run and use waitFor or
 * waitEvent for what the network brings. Responses come from a peer socket or, in the relay cases,
 * from a scripted layer below HTTP that fixes how the bytes are cut. Time-outs are reached by
 * advancing the manual clock. A case that follows another needs a new context and cleared events.
 */
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "tests/support/ConnectionTest.h"
#include "tests/support/HttpEvents.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingLayer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpEvents;
using testsupport::LoopbackListener;
using testsupport::PeerSocket;

std::string port(const LoopbackListener& l) { return std::to_string(l.address().port); }

// A worker loop with a manual clock and one connection whose top layer is the
// HTTP layer, listened to by `events`.
class HttpLayerTest : public testsupport::ConnectionTest {
 protected:
  void SetUp() override {
    // The GET test expects this address back in its Referer line. TearDown resets the settings, so
    // that it does not leak into other tests.
    utSetSetting(utSetting::RefererUrl, "http://referer.test/");
    loop_.run([this] {
      cpResetHostAddressCache();
      cpSetHostResolverForTesting(&testsupport::dotTestResolver);
      context_ = new cpCQoSContext();
    });
  }
  void TearDown() override {
    ConnectionTest::TearDown();
    utResetSettings();
  }
  void dropOnLoop() override { bottom_.release(); }

  // Opens the context with the HTTP layer on top (and, with relay, the test's
  // bottom layer below it, which passes offered bytes up and keeps what goes down).
  tvIHttpClientExLayer* open(uint32_t mask = 0, bool relay = false) {
    // The context must be open before layers are added. The relay goes in below HTTP, so the top
    // layer is still the HTTP one when it is looked up. The 7 is a tag that comes back with the
    // events; the GET test checks it.
    return loop_.run([&]() -> tvIHttpClientExLayer* {
      EXPECT_EQ(context_->Open(kQoSActionHigh, mask, nullptr), ST_CP_OK);
      EXPECT_EQ(context_->AddLayer(CID_nwCHttpClientExLayer, false), ST_CP_OK);
      if (relay) bottom_.insertInto(*context_);
      auto* http = dynamic_cast<tvIHttpClientExLayer*>(context_->GetTopLayer());
      http->SetEventListener(&events_, 7);
      return http;
    });
  }
  // For the next case: the connection closed, a fresh context and no events.
  void renew() {
    // The context can be null here, after a test that dropped it itself. Assigning new events also
    // removes the consume and react hooks of the last case, and clearing the pending bytes keeps
    // its leftovers out of the next response.
    loop_.run([&] {
      if (context_) context_->Close();
      context_ = new cpCQoSContext();
      events_ = HttpEvents();
      bottom_.pending.clear();
    });
  }
  // A new connection (the last one closed, the events cleared) with the HTTP
  // layer on top.
  tvIHttpClientExLayer* fresh(uint32_t mask = kQoSEventConnectFailed | kQoSEventIdleTimeout) {
    // The default mask asks for connect failures and idle time-outs, which open leaves out unless
    // told otherwise; cases that wait for a time-out event or read a failure reason start here.
    renew();
    return open(mask);
  }
  // Why the exchange failed, as the owner reads it: {kQoSFailureNone, ""} when
  // the layer has no reason to give.
  std::pair<int32_t, std::string> failure(tvIHttpClientExLayer* http) {
    // Both outcomes become one pair, so a test can compare the reason and its text in a single
    // check. The text is copied into a std::string before the call leaves the loop.
    return loop_.run([http] {
      int32_t reason = -1;
      tvCString text;
      if (tvFailed(http->GetFailureReason(&reason, text))) return std::pair<int32_t, std::string>(kQoSFailureNone, "");
      return std::pair<int32_t, std::string>(reason, text.c_str());
    });
  }
  // Feeds a response through the scripted layer in pieces of the given size. The bytes have gone
  // through the HTTP layer when this returns, so callers check the result without waiting.
  void offer(const std::string& bytes, size_t piece) {
    loop_.run([&] { bottom_.offer(bytes, piece); });
  }
  std::vector<std::string> log() {
    return loop_.run([this] { return events_.log; });
  }
  bool waitEvent(const std::string& e) {
    return loop_.waitFor([&] { return events_.saw(e); });
  }

  testsupport::ScriptedBottom bottom_;
  HttpEvents events_;
};

TEST_F(HttpLayerTest, OpenUrlTable) {
  LoopbackListener listener;
  // The fields after opens are read only for URLs that open, so the failing rows leave them at
  // their defaults.
  struct Case {
    std::string url;
    bool opens;
    const char* host = nullptr;
    uint16_t port = 0;
    bool tls = false;
    const char* path = nullptr;
  };
  // Rows that name this port reach a listening socket. The plain https row expects 443, and
  // nothing has to answer there, because the checks run in the same loop call as OpenUrl, before
  // the connect can matter.
  const uint16_t p = listener.address().port;
  const Case cases[] = {
      {"HTTP://h.test:" + std::to_string(p) + "/a?b=1", true, "h.test", p, false, "/a?b=1"},
      {"https://h.test", true, "h.test", 443, true, ""},
      {"HtTpS://h.test:" + std::to_string(p) + "/p/q", true, "h.test", p, true, "/p/q"},
      {"http://127.0.0.1:" + std::to_string(p), true, "127.0.0.1", p, false, ""},
      {"ftp://h.test/x", false},
      {"http://", false},
      {"https://", false},
      {"", false},
      {"http://nowhere.invalid/x", false},
      {"http://h.test:0/x", false},
      {"http://h.test:65536/x", false},
      {"http://h.test:80x/x", false},
      {"http://h.test:/x", false},
      {"http://:80/x", false},
      {"http://" + std::string(256, 'a') + ".test/", false},
  };
  // Each URL gets a context of its own, since a successful open leaves the previous one
  // connecting. The events are not cleared, because no check here reads them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    loop_.run([&] {
      if (context_) context_->Close();
      context_ = new cpCQoSContext();
    });
    tvIHttpClientExLayer* http = open();
    loop_.run([&] {
      // The result tells whether the URL was accepted and a connect begun, not whether a server
      // answered. An unknown scheme, a missing host, an unresolvable name, a port of 0 or 65536,
      // an empty or non-numeric port and a 261-character host fail right here.
      EXPECT_EQ(http->OpenUrl(c.url.c_str()), c.opens ? ST_NW_OK : ST_NW_FAIL);
      int32_t state = 0;
      context_->GetState(&state);
      // The context was opened by the fixture, so a rejected URL must leave it in exactly that
      // state, while an accepted one moves it on.
      EXPECT_EQ(state != kQoSStateOpen, c.opens) << "a failed open connects nothing";
      tvIUnknown* tls = nullptr;
      EXPECT_EQ(tvSucceeded(context_->FindLayer(CID_nwCSecureSocketClientLayer, &tls)), c.opens && c.tls);
      if (!c.opens) return;
      EXPECT_EQ(context_->LayerCount(), c.tls ? 2 : 1);
      if (c.tls) {
        EXPECT_EQ(context_->GetTopLayer(), static_cast<tvIUnknown*>(http)) << "TLS goes below";
      }
      const char* host = nullptr;
      // The host is kept without its port, and the port shows up in the peer address instead.
      context_->GetHostName(&host);
      EXPECT_STREQ(host, c.host);
      const sys::SocketAddress* peer = nullptr;
      context_->GetPeerAddress(&peer);
      EXPECT_EQ(peer->port, c.port);
      // The path is kept with its query and as written. It is empty when the URL ends after the
      // host or port, not a slash.
      EXPECT_STREQ(dynamic_cast<nwCHttpClientExLayer*>(http)->RequestPath().c_str(), c.path);
    });
  }
  loop_.run([&] {
    tvIHttpClientExLayer* http = nullptr;
    // A layer that was never added to a context. The smart pointer holds a reference, so the layer
    // is released at the end of the block.
    auto* loose = new nwCHttpClientExLayer();
    tvSmartPtr<> hold(loose->Public());
    http = loose;
    EXPECT_EQ(http->OpenUrl(("http://h.test:" + port(listener)).c_str()), ST_NW_FAIL) << "no connection";
    EXPECT_EQ(http->OpenUrl(nullptr), ST_NW_FAIL);
  });
}

TEST_F(HttpLayerTest, AGetIsWrittenOnceAndItsResponseParsed) {
  LoopbackListener listener;
  tvIHttpClientExLayer* http = open();
  loop_.run([&] {
    // The space in the path is deliberate: it must go out as %20 in the request line below.
    ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener) + "/dl/a b.zip").c_str()), ST_NW_OK);
    EXPECT_EQ(http->SetRequestHeader("Range", "bytes=0-"), ST_NW_OK);
    // A rejected header must also leave no trace in the request, which is compared byte for byte
    // further down.
    EXPECT_EQ(http->SetRequestHeader("", "x"), ST_NW_FAIL);
    EXPECT_EQ(http->SetRequestHeader("X-Empty", ""), ST_NW_FAIL);
    EXPECT_EQ(http->SetRequestHeader(nullptr, "x"), ST_NW_FAIL);
    EXPECT_EQ(http->SetQueryParameter("q", nullptr), ST_NW_FAIL);
    tvCString raw;
    EXPECT_EQ(http->GetRawResponseHeader(raw), ST_NW_FAIL);
    // The odd start value shows that the call writes its result even before a head has arrived,
    // and that the answer is then 0.
    int64_t length = -5;
    http->GetContentLength(&length);
    EXPECT_EQ(length, 0);
    // The request is handed over before the connection is up; it is written once the connect
    // succeeds.
    EXPECT_EQ(http->SendGet(), ST_NW_OK);
  });
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // The whole text is compared, so the order counts as well: the caller's Range line stands after
  // the standard fields and before Host.
  const std::string request =
      "GET /dl/a%20b.zip HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Referer: http://referer.test/\r\n"
      "Accept-Language: ko\r\n"
      "User-Agent: NodrixClient\r\n"
      "Range: bytes=0-\r\n"
      "Host: 127.0.0.1\r\n"
      "Connection: Keep-Alive\r\n"
      "\r\n";
  EXPECT_EQ(peer.receive(request.size()), request);
  ASSERT_TRUE(waitEvent("connected"));
  EXPECT_EQ(loop_.run([&] { return events_.lastContext; }), 7);

  // Location carries an escape that the field lookup decodes, and X-Odd lacks the space after its
  // colon that the lookup depends on.
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Length: 10\r\n"
      "Location: /a%20b\r\n"
      "X-Odd:no-space\r\n"
      "\r\n";
  // The head and four of the ten bytes go first, and the rest waits until those four were
  // delivered. Without that wait the two sends could arrive together, and the log would not show
  // data 4 and data 6.
  ASSERT_TRUE(peer.sendAll(head + "0123"));
  ASSERT_TRUE(loop_.waitFor([&] { return events_.body.size() == 4; }));
  ASSERT_TRUE(peer.sendAll("456789"));
  ASSERT_TRUE(waitEvent("complete"));
  loop_.run([&] {
    EXPECT_EQ(events_.body, "0123456789");
    int32_t status = 0;
    int64_t length = 0;
    http->GetStatusCode(&status);
    http->GetContentLength(&length);
    EXPECT_EQ(status, 206);
    EXPECT_EQ(length, 10);
    tvCString value;
    // A field is found with or without the trailing colon and in other letter cases, and its value
    // comes back unescaped: /a%20b reads as /a b.
    EXPECT_EQ(http->GetResponseHeader("Location:", value), ST_NW_OK);
    EXPECT_STREQ(value.c_str(), "/a b");
    EXPECT_EQ(http->GetResponseHeader("location", value), ST_NW_OK);
    EXPECT_STREQ(value.c_str(), "/a b");
    EXPECT_EQ(http->GetResponseHeader("X-Odd", value), ST_NW_FAIL) << "a line without a space has no entry";
    EXPECT_EQ(http->GetResponseHeader("", value), ST_NW_FAIL);
    EXPECT_EQ(http->GetResponseHeader("Missing", value), ST_NW_FAIL);
    tvCString raw;
    // The raw head is the opposite of the lookup: it keeps the escape, the odd line and the
    // closing blank line as they were sent.
    EXPECT_EQ(http->GetRawResponseHeader(raw), ST_NW_OK);
    EXPECT_STREQ(raw.c_str(), head.c_str());
    // The builder served its one request: a second send writes nothing.
    EXPECT_EQ(http->SendGet(), ST_NW_OK);
  });
  EXPECT_EQ(log(), (std::vector<std::string>{"connected", "head", "data 4", "data 6", "complete"}));
  // Silence for 300 ms on the peer's side shows that the second SendGet wrote nothing.
  EXPECT_TRUE(peer.receive(1, 300ms).empty());

  peer.close();
  ASSERT_TRUE(waitEvent("closed"));
  loop_.run([&] {
    // Calling the handler by hand after the close must add no event to the log.
    dynamic_cast<nwCHttpClientExLayer*>(http)->OnConnected();
    EXPECT_EQ(events_.log.back(), "closed") << "the listener is detached after the close";
  });
}

// The same response cut in every way gives the same events and bytes.
// Interim answers in front of it change nothing either.
TEST_F(HttpLayerTest, AResponseCutAnywhereGivesTheSameEvents) {
  const std::string body(3000, 'b');
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n";
  for (const std::string& response :
       {"HTTP/1.1 200 OK\r\nServer: t\r\nContent-Length: 3000\r\n\r\n" + body,
        interim + "HTTP/1.1 200 OK\r\nServer: t\r\nContent-Length: 3000\r\n\r\n" + body})
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{50}, size_t{51}, response.size()}) {
    // Index 9 is the first digit of the status code, just after "HTTP/1.1 ", so a 1 there marks
    // the response that starts with interim answers.
    SCOPED_TRACE((response[9] == '1' ? "after interim answers, pieces of " : "pieces of ") + std::to_string(piece));
    LoopbackListener listener;
    renew();
    // With the relay the response comes from offer. The socket peer is needed only to bring the
    // connection up.
    tvIHttpClientExLayer* http = open(0, true);
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener) + "/f").c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    offer(response, piece);
    loop_.run([&] {
      EXPECT_EQ(events_.shape(), (std::vector<std::string>{"connected", "head", "data", "complete"}));
      EXPECT_EQ(events_.body, body);
      // Nothing may be left over in the scripted layer: the HTTP layer has to take the head and
      // the body completely, however they were cut.
      EXPECT_TRUE(bottom_.pending.empty());
      int32_t status = 0;
      http->GetStatusCode(&status);
      EXPECT_EQ(status, 200);
    });
  }
}

TEST_F(HttpLayerTest, BodyRulesTable) {
  // A row gives a response and what must come of it. The rows without a usable length end in data
  // rather than complete, because such a body has no known end.
  struct Case {
    const char* what;
    std::string response;
    int64_t contentLength;
    std::vector<std::string> shape;
    std::string body;
  };
  const Case cases[] = {
      {"a response without Content-Length never completes", "HTTP/1.1 200 OK\r\n\r\nabcdef",
       tvIHttpClientExLayer::kNoContentLength, {"connected", "head", "data"}, "abcdef"},
      {"a Content-Length without a space after its colon is not parsed",
       "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nabcd", tvIHttpClientExLayer::kNoContentLength,
       {"connected", "head", "data"}, "abcd"},
      {"a Content-Length that is no number counts as none", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nab",
       tvIHttpClientExLayer::kNoContentLength, {"connected", "head", "data"}, "ab"},
      {"a Content-Length of 0 completes with the head", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 0,
       {"connected", "head", "complete"}, ""},
      {"bytes past the Content-Length are not handed on", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 3,
       {"connected", "head", "data", "complete"}, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener;
    renew();
    tvIHttpClientExLayer* http = open(0, true);
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    // The response goes in as one piece on the loop. That matters for the rows that never
    // complete, which have no last event to wait for.
    offer(c.response, c.response.size());
    loop_.run([&] {
      int64_t length = 99;
      http->GetContentLength(&length);
      EXPECT_EQ(length, c.contentLength);
      // In the last row six bytes follow a length of 3: the listener gets abc and the complete
      // event, and def is not delivered.
      EXPECT_EQ(events_.shape(), c.shape);
      EXPECT_EQ(events_.body, c.body);
    });
  }
}

// Answers a server may send before or instead of a plain one. A transfer coding
// other than identity is refused before its head reaches the listener, so the
// owner writes nothing; interim answers are read past.
TEST_F(HttpLayerTest, AnswersTable) {
  const std::vector<std::string> read = {"connected", "head", "data", "complete"};
  const std::vector<std::string> refused = {"connected", "closed"};
  // For a refused answer the expected status is 0 and the body is empty, as if no head had come.
  struct Case {
    const char* what;
    std::string response;
    std::vector<std::string> shape;
    std::string body;
    int32_t status;
    std::string failure;  // "" when the exchange succeeds
  };
  // The failure text repeats the coding as the server wrote it, so Chunked keeps its capital and a
  // list such as gzip, chunked appears whole. A length next to the coding does not save the
  // answer. Of the 1xx codes, 101 is treated as the final answer.
  const Case cases[] = {
      {"chunked together with a Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", refused, "",
       0, "bad response: unsupported transfer coding chunked"},
      {"chunked alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", refused, "", 0,
       "bad response: unsupported transfer coding chunked"},
      {"a list of codings on a ranged answer",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\nTransfer-Encoding: gzip, chunked\r\n\r\nabc", refused, "",
       0, "bad response: unsupported transfer coding gzip, chunked"},
      {"a field without the space, in other letter cases",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ntransfer-ENCODING:Chunked\r\n\r\nabc", refused, "", 0,
       "bad response: unsupported transfer coding Chunked"},
      {"identity is no coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc", read,
       "abc", 200, ""},
      {"100 Continue before the answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       read, "abc", 200, ""},
      {"103 Early Hints with fields of its own",
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc",
       read, "abc", 206, ""},
      {"several interim answers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       read, "abc", 200, ""},
      {"101 is no interim answer", "HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n",
       {"connected", "head", "complete"}, "", 101, ""},
      {"a coding on the answer after an interim one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", refused, "", 0,
       "bad response: unsupported transfer coding chunked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener;
    // These cases use a real socket rather than the relay, so that the peer can see the connection
    // close after a refusal.
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] {
      ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK);
      http->SendGet();
    });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    ASSERT_TRUE(peer.sendAll(c.response));
    // Either ending stops the wait, so a row with the wrong outcome fails on its shape instead of
    // running into the time limit.
    ASSERT_TRUE(loop_.waitFor([&] { return events_.saw("complete") || events_.saw("closed"); }));
    loop_.run([&] {
      EXPECT_EQ(events_.shape(), c.shape);
      EXPECT_EQ(events_.body, c.body);
      int32_t status = -1;
      http->GetStatusCode(&status);
      EXPECT_EQ(status, c.status);
      tvCString value;
      // Two rows send a Link field in an interim answer and none sends it in the final one, so a
      // hit here would mean that fields were carried over.
      EXPECT_EQ(http->GetResponseHeader("Link", value), ST_NW_FAIL) << "an interim answer's fields are not kept";
    });
    // The reason follows from the text: a row without one expects kQoSFailureNone, the others a
    // bad response.
    EXPECT_EQ(failure(http),
              std::make_pair(c.failure.empty() ? kQoSFailureNone : kQoSFailureBadResponse, c.failure));
    if (!c.failure.empty()) {
      EXPECT_TRUE(peer.waitClosed());
    }
  }
}

// The idle limit restarts with every byte, so a head sent one byte every two
// seconds would never end the request: the head has a deadline from the request.
// A body that keeps moving has none; the connect has its own time-out.
TEST_F(HttpLayerTest, AHeadHasADeadlineAndABodyThatMovesHasNone) {
  for (const bool slowHead : {true, false}) {
    SCOPED_TRACE(slowHead ? "a head one byte every 2 s" : "a body one byte every 2 s");
    LoopbackListener listener;
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] {
      // An idle limit of 3 seconds with a byte every 2 seconds never runs out, so only the head
      // deadline can end the slow head.
      const int32_t three = 3;
      context_->SetOption(kQoSOptionIdleLimit, &three);
      ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK);
      http->SendGet();
    });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    EXPECT_TRUE(loop_.run([&] { return dynamic_cast<nwCHttpClientExLayer*>(http)->HeadDeadlineRunning(); }));
    // The 25 body bytes take about 50 seconds at this pace, well past the 30 second deadline. The
    // head has 39 bytes and would need 78 seconds, so it cannot finish in time.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n";
    if (!slowHead) {
      ASSERT_TRUE(peer.sendAll(head));
      ASSERT_TRUE(waitEvent("head"));
      // The deadline stops as soon as the head is complete, before the first body byte is sent.
      EXPECT_FALSE(loop_.run([&] { return dynamic_cast<nwCHttpClientExLayer*>(http)->HeadDeadlineRunning(); }));
    }
    const std::string trickle = slowHead ? head : std::string(25, 'b');
    // Byte i is sent after i advances of 2 seconds. At i = 14 the clock stands at 28 seconds and
    // no time-out may show; at i = 15 it stands at 30 and the slow head must have timed out. The
    // loop stops early once the close was seen.
    for (size_t i = 0; i < trickle.size() && !loop_.run([&] { return events_.saw("closed"); }); ++i) {
      // Before the 30th second nothing ends the exchange.
      EXPECT_EQ(loop_.run([&] { return events_.saw("recv-timeout"); }), slowHead && i * 2 >= 30) << i;
      ASSERT_TRUE(peer.sendAll(trickle.substr(i, 1)));
      // The byte must have arrived before the clock moves, or the idle limit would not restart in
      // time. Bytes of an unfinished head stay in the receive buffer, whereas body bytes go on to
      // the listener, so each case counts in a different place.
      ASSERT_TRUE(loop_.waitFor([&] {
        return events_.saw("recv-timeout") ||
               (slowHead ? context_->ReceiveBufferLength() == i + 1 : events_.body.size() == i + 1);
      }));
      loop_.advance(2000ms);
    }
    if (slowHead) {
      ASSERT_TRUE(waitEvent("closed"));
      EXPECT_EQ(log(), (std::vector<std::string>{"connected", "recv-timeout", "closed"}));
      EXPECT_EQ(failure(http), std::make_pair(kQoSFailureReceiveTimedOut, std::string("no response head within 30 s")));
      EXPECT_TRUE(peer.waitClosed());
    } else {
      EXPECT_EQ(log().back(), "complete");
      EXPECT_FALSE(loop_.run([&] { return events_.saw("recv-timeout"); }));
      EXPECT_EQ(failure(http).first, kQoSFailureNone);
    }
  }
  {
    SCOPED_TRACE("an upload's deadline starts with its trailer, however long the body takes");
    LoopbackListener listener;
    tvIHttpClientExLayer* http = fresh();
    auto* layer = dynamic_cast<nwCHttpClientExLayer*>(http);
    loop_.run([&] {
      // The idle limit is set far above the 40 seconds of silence that follow, so that it cannot
      // end the upload.
      const int32_t longIdle = 600;
      context_->SetOption(kQoSOptionIdleLimit, &longIdle);
      ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener) + "/up").c_str()), ST_NW_OK);
      ASSERT_EQ(http->SendPost(4), ST_NW_OK);
    });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("drained"));
    // Waiting 40 seconds with the body still unsent exceeds the 30 second deadline. Nothing may
    // happen, since the server cannot be expected to answer a request that is not finished.
    loop_.advance(40000ms);
    loop_.run([&] {
      EXPECT_FALSE(events_.saw("recv-timeout"));
      EXPECT_FALSE(layer->HeadDeadlineRunning());
      const uint8_t body[4] = {'b', 'o', 'd', 'y'};
      http->SendBody(body, 4);
    });
    // The four bytes complete the announced body, so the trailer goes out and the deadline starts.
    // The clock may move only after that; otherwise part of the 30 seconds would pass before the
    // deadline runs.
    ASSERT_TRUE(loop_.waitFor([&] { return layer->HeadDeadlineRunning(); }));
    loop_.advance(30000ms);
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(failure(http), std::make_pair(kQoSFailureReceiveTimedOut, std::string("no response head within 30 s")));
  }
  {
    SCOPED_TRACE("a connect that gets no answer ends at the connect time-out");
    // One connection fills the listener's queue, so the next SYN is never answered.
    LoopbackListener full(0);
    const sys::SocketHandle first = sys::socketOpen(sys::SocketKind::Stream);
    ASSERT_EQ(sys::socketConnect(first, full.address()), 0);
    // Takes over the first socket and keeps it open, so the queue stays full for the whole case.
    PeerSocket filler(first);
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] {
      const int32_t two = 2;
      context_->SetOption(kQoSOptionConnectTimeout, &two);
      ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + std::to_string(full.address().port)).c_str()), ST_NW_OK);
      http->SendGet();
      EXPECT_FALSE(dynamic_cast<nwCHttpClientExLayer*>(http)->HeadDeadlineRunning()) << "not before the connect";
    });
    // Just past the 2 second limit set above. The head deadline plays no part, as the failure text
    // confirms.
    loop_.advance(2100ms);
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(log(), (std::vector<std::string>{"connect-timeout", "closed"}));
    EXPECT_EQ(failure(http), std::make_pair(kQoSFailureConnectTimedOut, std::string("connect timed out after 2 s")));
  }
}

// What the owner can tell the user about a failed exchange, beyond which
// listener event ended it.
TEST_F(HttpLayerTest, TheOwnerLearnsWhyAnExchangeFailed) {
  {
    SCOPED_TRACE("a refused connect, which the listener hears as a connect time-out");
    tvIHttpClientExLayer* http = fresh();
    const sys::SocketAddress closed = testsupport::closedLoopbackPort();
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + std::to_string(closed.port)).c_str()), ST_NW_OK); });
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(log(), (std::vector<std::string>{"connect-timeout", "closed"}));
    // The events are the same as for a connect that times out; only the reason tells the two
    // apart.
    EXPECT_EQ(failure(http), std::make_pair(kQoSFailureRefused, std::string("connection refused")));
  }
  {
    SCOPED_TRACE("a host without an address, and URLs that cannot be opened");
    tvIHttpClientExLayer* http = fresh();
    // The name lookup fails inside OpenUrl, so the reason can be read at once without waiting for
    // an event.
    loop_.run([&] { EXPECT_EQ(http->OpenUrl("http://nowhere.invalid/f"), ST_NW_FAIL); });
    EXPECT_EQ(failure(http), std::make_pair(kQoSFailureHostNotFound, std::string("host not found: nowhere.invalid")));
    for (const char* url : {"ftp://h.test/f", "http://h.test:99999/f", ""}) {
      // A new connection for each URL, so that the reason read belongs to this URL and not to the
      // one before.
      http = fresh();
      loop_.run([&] { EXPECT_EQ(http->OpenUrl(url), ST_NW_FAIL); });
      EXPECT_EQ(failure(http).first, kQoSFailureBadUrl) << url;
    }
  }
  for (const bool inBody : {false, true}) {
    SCOPED_TRACE(inBody ? "the server closes in the body" : "the server closes before the answer");
    LoopbackListener listener;
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    if (inBody) {
      ASSERT_TRUE(peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
      // Three of the ten announced bytes must have been delivered before the peer closes, so that
      // the close really falls into the body.
      ASSERT_TRUE(loop_.waitFor([&] { return events_.body == "abc"; }));
    }
    peer.close();
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(failure(http), std::make_pair(kQoSFailureConnectionLost, std::string("connection closed by the peer")));
  }
  {
    SCOPED_TRACE("a head that does not end within its bound");
    LoopbackListener listener;
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    // The field has no line end, and its 70000 bytes alone exceed the 65536 allowed for a head.
    ASSERT_TRUE(peer.sendAll("HTTP/1.1 200 OK\r\nX-Endless: " + std::string(70000, 'e')));
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(failure(http),
              std::make_pair(kQoSFailureBadResponse, std::string("bad response: a head longer than 65536 bytes")));
  }
  {
    SCOPED_TRACE("a complete exchange has nothing to tell, and neither has a layer without a connection");
    LoopbackListener listener;
    tvIHttpClientExLayer* http = fresh();
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    ASSERT_TRUE(waitEvent("complete"));
    EXPECT_EQ(failure(http).first, kQoSFailureNone);
    loop_.run([] {
      auto* loose = new nwCHttpClientExLayer();
      tvSmartPtr<> hold(loose->Public());
      // The call has to report failure here; the -1 is only a start value and is not checked.
      int32_t reason = -1;
      tvCString text;
      EXPECT_EQ(loose->GetFailureReason(&reason, text), ST_NW_FAIL);
    });
  }
}

TEST_F(HttpLayerTest, BytesTheListenerLeavesAreOfferedAgain) {
  LoopbackListener listener;
  tvIHttpClientExLayer* http = open(0, true);
  loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(waitEvent("connected"));
  // The hook returns how many bytes the listener takes, at most three per call.
  loop_.run([&] { events_.consume = [](const uint8_t*, int32_t n) { return std::min(n, 3); }; });
  // A piece size of 1000 is larger than the response, so everything arrives at once. The repeated
  // data events therefore come from the layer offering the rest again: of eight bytes it hands on
  // 3, 3 and 2, and complete follows only after the last.
  offer("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nabcdefgh", 1000);
  loop_.run([&] {
    EXPECT_EQ(events_.body, "abcdefgh");
    EXPECT_EQ(events_.log, (std::vector<std::string>{"connected", "head", "data 3", "data 3", "data 2", "complete"}));
  });
}

TEST_F(HttpLayerTest, AHeadBeyondItsBoundClosesTheConnection) {
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "a 60 KiB head that ends is read" : "a head that does not end within 64 KiB closes");
    LoopbackListener listener;
    // The second round needs a new context and an empty log, or the connected event of the first
    // round would satisfy the wait below.
    loop_.run([&] {
      if (context_) context_->Close();
      context_ = new cpCQoSContext();
      events_ = HttpEvents();
    });
    tvIHttpClientExLayer* http = open();
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK); });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (ends) {
      while (head.size() < 60000u) head += "X-Filler: " + std::string(90, 'f') + "\r\n";
      // A filler line has 102 bytes, so the loop stops at 17 + 589 * 102 = 60095 bytes. The 4031
      // bytes up to the blank line bring the head to 64126, close under the bound of 65536. The
      // long value also shows that a field near the end of such a head is read whole.
      head += "X-Long: " + std::string(4000, 'l') + "\r\nContent-Length: 2\r\n\r\nok";
    } else {
      // One line that never ends.
      head += "X-Endless: " + std::string(70000, 'e');
    }
    ASSERT_TRUE(peer.sendAll(head));
    if (ends) {
      ASSERT_TRUE(waitEvent("complete"));
      EXPECT_EQ(loop_.run([&] { return events_.body; }), "ok");
      tvCString value;
      loop_.run([&] { EXPECT_EQ(http->GetResponseHeader("X-Long:", value), ST_NW_OK); });
      EXPECT_EQ(value.Length(), 4000);
    } else {
      ASSERT_TRUE(waitEvent("closed"));
      // The close must come without a head event, so the owner never acts on an unfinished head.
      EXPECT_FALSE(loop_.run([&] { return events_.saw("head"); }));
      EXPECT_TRUE(peer.waitClosed());
    }
  }
}

TEST_F(HttpLayerTest, ClosingFromInsideOnHttpDataEndsTheExchangeCleanly) {
  LoopbackListener listener;
  tvIHttpClientExLayer* http = open();
  loop_.run([&] {
    // The hook runs while the layer is still delivering data. Detaching the listener first keeps
    // the close out of the log, and Defer holds a reference to the context, so that resetting
    // context_ does not destroy it under the layer code that is still on the stack.
    events_.react = [this, http](const std::string& e) {
      if (e != "data") return;
      http->SetEventListener(nullptr, 0);
      context_->Close();
      Defer(tvSmartPtr<>(context_.get()));
      context_.reset();
    };
    ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK);
  });
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(waitEvent("connected"));
  // Only 10 of the 100 announced bytes are sent, so the exchange is cut in the middle of the body.
  ASSERT_TRUE(peer.sendAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
  ASSERT_TRUE(loop_.waitFor([&] { return !events_.body.empty(); }));
  EXPECT_TRUE(peer.waitClosed());
  // Neither complete nor closed may follow the data event during which the owner let go.
  EXPECT_EQ(log(), (std::vector<std::string>{"connected", "head", "data 10"}));
}

TEST_F(HttpLayerTest, APostSendsHeadPartBodyAndTrailerInPieces) {
  LoopbackListener listener;
  tvIHttpClientExLayer* http = open();
  const std::string body = "0123456789";
  loop_.run([&] {
    size_t sent = 0;
    // The counter is captured by value in a mutable lambda, so it lives on between calls; the
    // outer variable is gone once this loop call returns. The first drained event sends four bytes
    // and the second the remaining six, after which sent is 10 and the hook does nothing more.
    events_.react = [&, sent](const std::string& e) mutable {
      if (e != "drained" || sent >= body.size()) return;
      const size_t n = sent == 0 ? 4 : body.size() - sent;
      http->SendBody(reinterpret_cast<const uint8_t*>(body.data()) + sent, static_cast<int32_t>(n));
      sent += n;
    };
    ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener) + "/up").c_str()), ST_NW_OK);
    // No post has begun yet and the pointer is null, so this call must fail without disturbing the
    // upload that follows.
    EXPECT_EQ(http->SendBody(nullptr, 1), ST_NW_FAIL);
    EXPECT_EQ(http->SendPost(static_cast<int64_t>(body.size())), ST_NW_OK);
  });
  PeerSocket peer = listener.accept();
  std::string received;
  size_t headEnd = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The upload arrives in several writes, so the peer keeps collecting until the blank line and
    // 218 more bytes are there, or 10 seconds have passed.
    received += peer.receive(1, 50ms);
    headEnd = received.find("\r\n\r\n");
    if (headEnd != std::string::npos && received.size() >= headEnd + 4 + 218) break;
  }
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = received.substr(0, headEnd + 4);
  const std::string rest = received.substr(headEnd + 4);
  const size_t b = head.find("boundary=");
  ASSERT_NE(b, std::string::npos);
  // The boundary starts after the 9 characters of boundary= and is taken as 43 characters long. It
  // is read from the head because the body parts have to repeat exactly this text.
  const std::string boundary = head.substr(b + 9, 43);
  EXPECT_EQ(head.substr(0, 21), "POST /up HTTP/1.1\r\nAc");
  EXPECT_NE(head.find("\r\nContent-Length: 218\r\n"), std::string::npos) << head;
  // The 218 announced bytes cover the whole form, not just the file: 45 for the opening boundary,
  // 70 and 42 for the two field lines with their line ends, 10 for the body and 51 for the closing
  // boundary.
  EXPECT_EQ(rest, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=attach_file; filename=unknown\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" +
                      body + "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(rest.size(), 218u);
  // One drained event follows the head part and one the first four bytes. The last six bytes bring
  // the trailer instead of a further request for data.
  EXPECT_EQ(loop_.run([&] { return events_.count("drained"); }), 2);
  EXPECT_TRUE(peer.receive(1, 200ms).empty()) << "the trailer goes out once";
}

TEST_F(HttpLayerTest, ConnectionEventsReachTheListener) {
  {
    SCOPED_TRACE("a refused connect is a connect time-out, then the close");
    const sys::SocketAddress closed = testsupport::closedLoopbackPort();
    tvIHttpClientExLayer* http = open(kQoSEventConnectFailed | kQoSEventIdleTimeout);
    loop_.run([&] { ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + std::to_string(closed.port)).c_str()), ST_NW_OK); });
    ASSERT_TRUE(waitEvent("closed"));
    EXPECT_EQ(log(), (std::vector<std::string>{"connect-timeout", "closed"}));
  }
  {
    SCOPED_TRACE("silence beyond the idle limit is a receive time-out");
    LoopbackListener listener;
    // The refused connection is already closed, so its context is simply replaced. The events must
    // be cleared, or the closed event and the time-out of the first case would still be in the
    // log.
    loop_.run([&] {
      context_ = new cpCQoSContext();
      events_ = HttpEvents();
    });
    tvIHttpClientExLayer* http = open(kQoSEventConnectFailed | kQoSEventIdleTimeout);
    loop_.run([&] {
      const int32_t limit = 1;
      context_->SetOption(kQoSOptionIdleLimit, &limit);
      ASSERT_EQ(http->OpenUrl(("http://127.0.0.1:" + port(listener)).c_str()), ST_NW_OK);
    });
    PeerSocket peer = listener.accept();
    ASSERT_TRUE(waitEvent("connected"));
    // The clock moves in steps of 100 ms up to 4 seconds, four times the idle limit of 1 second,
    // and stops at the first time-out. That stays far below the 30 second head deadline, so the
    // event can only come from the idle limit.
    for (int i = 0; i < 40 && !loop_.run([&] { return events_.saw("recv-timeout"); }); ++i) loop_.advance(100ms);
    EXPECT_TRUE(loop_.run([&] { return events_.saw("recv-timeout"); }));
  }
}

}  // namespace
