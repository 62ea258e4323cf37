/*
 * Brings the network stack up and down through its owner and checks what exists at each stage. The
 * first two tests hold the stack in a NetLoop, run code inside it, then reset it and look at what
 * is left: singletons, an open connection, TLS. The last one calls certificate registration
 * directly, without a loop. The log sink and the certificate registry are shared by the whole
 * process, so a test that uses them puts them back before it ends.
 */
#include "ndx/nodrixqos/CNdx.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"
#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"
#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/layers/nwCHttpMimeTypeMap.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"
#include "tests/support/Nginx.h"
#include "tests/support/RecordingLayer.h"

namespace {

TEST(NetworkStackOwner, StopClosesOpenConnectionsAndDestructionClearsEverySingleton) {
  testsupport::LoopbackListener listener;
  // Declared outside the loop so that the connection's state can still be read after the stack is
  // gone.
  tvSmartPtr<cpCQoSContext> context;
  testsupport::RecordingLayer* layer = nullptr;
  tvSmartPtr<> layerRef = testsupport::RecordingLayer::Create(&layer);
  std::optional<testsupport::NetLoop> loop;
  loop.emplace();
  loop->run([&] {
    EXPECT_NE(cpCQoS::Instance(), nullptr);
    EXPECT_NE(cpCTimerManager::Instance(), nullptr);
    EXPECT_NE(tvCGarbageCollector::Existing(), nullptr);
    EXPECT_NE(nwCHttpMimeTypeMap::Existing(), nullptr);
    context = new cpCQoSContext();
    // A failed ASSERT inside this lambda leaves only the lambda; the test itself goes on to the
    // accept below.
    ASSERT_EQ(context->Open(kQoSActionHigh, 0, nullptr), ST_CP_OK);
    context->InsertLayer(layerRef.get(), testsupport::RecordingLayer::kClassId, true);
    ASSERT_EQ(context->Connect(listener.address()), ST_CP_OK);
  });
  testsupport::PeerSocket peer = listener.accept();
  // Connecting finishes later than the call that starts it. Without this wait the stop could meet
  // a connection that is still being made instead of an open one.
  ASSERT_TRUE(loop->waitFor([&] { return layer->saw("connected"); }));

  loop.reset();  // the worker's loop ends, Stop runs, then the stack is destroyed
  EXPECT_EQ(context->State(), kQoSStateClosed);
  EXPECT_TRUE(layer->saw("closed"));
  EXPECT_EQ(cpCQoS::Instance(), nullptr);
  EXPECT_EQ(cpCTimerManager::Instance(), nullptr);
  EXPECT_EQ(tvCGarbageCollector::Existing(), nullptr);
  EXPECT_EQ(nwCHttpMimeTypeMap::Existing(), nullptr);
  // The other end must see the close too, which shows that the socket was closed and not just
  // marked so.
  EXPECT_TRUE(peer.waitClosed());
}

// What the owner wrote to the service log.
std::mutex g_logMutex;
// Guarded by g_logMutex, as the sink may be called from the loop's thread while the test reads.
std::vector<std::string> g_logLines;
void captureLog(const char* message) {
  std::lock_guard guard(g_logMutex);
  g_logLines.emplace_back(message);
}
// Returns the lines and empties the list in one locked step, so no line is lost or reported twice.
std::vector<std::string> takeLog() {
  std::lock_guard guard(g_logMutex);
  return std::exchange(g_logLines, {});
}

TEST(NetworkStackOwner, TlsLivesFromStartToStopAndNoCertificateIsBuiltIn) {
  // Set before the loop is created, so that lines written during start are caught as well.
  CNdx::SetLogSink(&captureLog);
  takeLog();
  std::optional<testsupport::NetLoop> loop;
  loop.emplace();
  // A null host name ends a certificate list, so finding it in the first entry means the list is
  // empty.
  EXPECT_EQ(CNdx::BuiltInCertificates()[0].hostName, nullptr);
  loop->run([] {
    EXPECT_EQ(RegisteredCertificateCount(), 0);
    COpenSSL* session = nullptr;
    EXPECT_EQ(COpenSSL::Create(&session, nullptr, nullptr, nullptr, nullptr), ST_CP_OK);
    COpenSSL::Destroy(session);
  });
  EXPECT_TRUE(takeLog().empty()) << "no \"Add Certificate Ok\" line without certificates";
  loop.reset();
  COpenSSL* late = nullptr;
  EXPECT_EQ(COpenSSL::Create(&late, nullptr, nullptr, nullptr, nullptr), ST_CP_FAIL) << "TLS ended with Stop";
  CNdx::SetLogSink(nullptr);
}

TEST(NetworkStackOwner, RegistersEachCertificateThatParsesWithOneLogLine) {
  testsupport::TestCertificates ca;
  ASSERT_TRUE(ca.ok());
  const std::string pem = testsupport::readAll(ca.caFile());
  // The entries point into pem, which has to outlive the list. The broken entry must be skipped
  // without ending the run, and the null entry must end it: after.test is valid but stays
  // unregistered, leaving a count of 1.
  const CNdxCertificate list[] = {
      {"bad.test", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n"},
      {"good.test", pem.c_str()},
      {nullptr, nullptr},
      {"after.test", pem.c_str()},
  };
  CNdx::SetLogSink(&captureLog);
  takeLog();
  EXPECT_EQ(CNdx::RegisterCertificates(list), 1);
  EXPECT_EQ(takeLog(), std::vector<std::string>{"Add Certificate Ok - good.test\n"});
  EXPECT_EQ(RegisteredCertificateCount(), 1);
  EXPECT_NE(FindRegisteredCertificate("good.test"), nullptr);
  // Leaves the registry empty for other tests, one of which expects a count of 0.
  ClearRegisteredCertificates();
  CNdx::SetLogSink(nullptr);
}

}  // namespace
