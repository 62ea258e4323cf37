// The nginx fixture itself: it must start, serve and stop cleanly on a fresh machine.
#include "tests/support/Nginx.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/Socket.h"

namespace {

// A plain blocking HTTP/1.0 GET, enough to see that nginx serves the web root.
std::string fetch(uint16_t port, const std::string& path) {
  sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
  if (sys::socketConnect(s, {sys::loopbackAddress(), port}) != 0) return {};
  // HTTP/1.0 without keep-alive makes nginx close the connection after the response, and that
  // close ends the receive loop below.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  sys::socketSend(s, request.data(), static_cast<int>(request.size()));
  std::string response;
  char buf[4096];
  int n;
  while ((n = sys::socketRecv(s, buf, sizeof buf)) > 0) response.append(buf, static_cast<size_t>(n));
  sys::socketClose(s);
  return response;
}

TEST(NginxFixture, ServesFilesAndRedirectsOverHttpAndStops) {
  testsupport::TestCertificates ca;
  ASSERT_TRUE(ca.ok());
  testsupport::Nginx nginx;
  // Sites go in before start(), which picks an HTTPS port only when there is at least one; with
  // none, httpsPort() is 0.
  nginx.addSite({"localhost", ca.issue({"localhost", "127.0.0.1"})});
  nginx.addServerDirectives("location = /moved { return 302 /hello.txt; }");
  nginx.addFile("hello.txt", "hello from nginx");
  ASSERT_TRUE(nginx.start());

  std::string ok = fetch(nginx.httpPort(), "/hello.txt");
  EXPECT_NE(ok.find("200 OK"), std::string::npos) << ok;
  EXPECT_NE(ok.find("hello from nginx"), std::string::npos);
  std::string moved = fetch(nginx.httpPort(), "/moved");
  EXPECT_NE(moved.find("302"), std::string::npos);
  // The path stands alone because the generated configuration turns absolute_redirect off;
  // otherwise nginx would put scheme and host in front.
  EXPECT_NE(moved.find("Location: /hello.txt"), std::string::npos) << moved;
  EXPECT_NE(nginx.httpsPort(), 0);

  uint16_t port = nginx.httpPort();
  nginx.stop();
  // stop() polls up to 100 times, 50 ms apart, for the pid file to go; after that a refused
  // connect makes fetch() return an empty string.
  EXPECT_TRUE(fetch(port, "/hello.txt").empty()) << "nothing answers after stop";
}

}  // namespace
