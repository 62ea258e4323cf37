// nginx as a real HTTP/HTTPS peer for tests, and a test certificate authority.
//
// A test makes a TestCertificates (a CA and server certificates made with the
// openssl command), describes the sites it wants, and starts a private nginx on
// free loopback ports with a configuration generated into a temporary folder. The
// library trusts the CA through SSL_CERT_FILE (see trustOnly()). A suite that
// shares one nginx among its tests derives its fixture from NginxSuite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/Socket.h"
#include "tests/support/TempDir.h"

namespace testsupport {

inline bool runQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A certificate authority and the server certificates it issued, in a temporary
// folder. Names may be DNS names or IPv4 literals.
class TestCertificates {
 public:
  struct Issued {
    std::string cert;
    std::string key;
  };

  explicit TestCertificates(const std::string& caName = "test CA") {
    ok_ = runQuiet("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + q(dir_.file("ca.key")) + " -out " +
                   q(caFile()) + " -days 3650 -subj " + q("/CN=" + caName));
  }

  bool ok() const { return ok_; }
  std::string caFile() const { return dir_.file("ca.pem"); }

  // A server certificate for the given names (the first is the common name).
  Issued issue(const std::vector<std::string>& names) {
    const std::string base = dir_.file("srv" + std::to_string(++count_));
    std::string san = "subjectAltName=";
    for (size_t i = 0; i < names.size(); ++i) {
      bool ip = names[i].find_first_not_of("0123456789.") == std::string::npos;
      san += (i ? "," : "") + std::string(ip ? "IP:" : "DNS:") + names[i];
    }
    writeAll(base + ".ext", san + "\n");
    bool made = runQuiet("openssl req -newkey rsa:2048 -nodes -keyout " + q(base + ".key") + " -out " +
                         q(base + ".csr") + " -subj " + q("/CN=" + names.front())) &&
                runQuiet("openssl x509 -req -in " + q(base + ".csr") + " -CA " + q(caFile()) + " -CAkey " +
                         q(dir_.file("ca.key")) + " -CAcreateserial -out " + q(base + ".pem") +
                         " -days 3650 -extfile " + q(base + ".ext"));
    EXPECT_TRUE(made) << "openssl could not issue a certificate";
    return {base + ".pem", base + ".key"};
  }

  // Makes OpenSSL's default verify paths trust this CA and nothing else, for the
  // life of the process (or until another call).
  void trustOnly() const {
    std::filesystem::create_directories(dir_.file("empty-certs"));
    setenv("SSL_CERT_FILE", caFile().c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.file("empty-certs").c_str(), 1);
  }

 private:
  static std::string q(const std::string& s) { return "'" + s + "'"; }

  TempDir dir_;
  bool ok_ = false;
  int count_ = 0;
};

// A private nginx serving a web root over HTTP and, when sites with certificates
// are given, over HTTPS on one port (SNI picks the site; the first is the default).
class Nginx {
 public:
  struct Site {
    std::string serverName;
    TestCertificates::Issued certificate;
  };

  Nginx() { std::filesystem::create_directories(root()); }
  ~Nginx() { stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Before start(): HTTPS sites, and extra directives for every server block (for
  // example "location = /moved { return 302 /file.bin; }").
  void addSite(Site site) { sites_.push_back(std::move(site)); }
  void addServerDirectives(const std::string& text) { extra_ += text + "\n"; }

  std::string root() const { return dir_.file("www"); }
  // Writes a file below the web root (folders are created).
  void addFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(root()) / relative;
    std::filesystem::create_directories(p.parent_path());
    writeAll(p.string(), bytes);
  }

  bool start() {
    httpPort_ = freePort();
    httpsPort_ = sites_.empty() ? 0 : freePort();
    writeAll(dir_.file("nginx.conf"), config());
    if (!runQuiet("nginx -c " + dir_.file("nginx.conf") + " -e " + dir_.file("error.log"))) {
      ADD_FAILURE() << "nginx did not start: " << readAll(dir_.file("error.log"));
      return false;
    }
    started_ = true;
    for (uint16_t port : {httpPort_, httpsPort_}) {
      if (port && !waitForPort(port)) {
        ADD_FAILURE() << "nginx does not answer on port " << port;
        return false;
      }
    }
    return true;
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    const std::string pid = dir_.file("nginx.pid");
    runQuiet("kill -QUIT $(cat " + pid + ")");
    // The master removes its pid file as it exits.
    for (int i = 0; i < 100 && std::filesystem::exists(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  uint16_t httpPort() const { return httpPort_; }
  uint16_t httpsPort() const { return httpsPort_; }
  std::string httpUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(httpPort_) + path;
  }
  std::string httpsUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(httpsPort_) + path;
  }
  std::string errorLog() const { return readAll(dir_.file("error.log")); }
  std::string accessLog() const { return readAll(dir_.file("access.log")); }

  // A loopback port that nobody listened on a moment ago.
  static uint16_t freePort() {
    sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
    sys::SocketAddress a{sys::loopbackAddress(), 0};
    sys::socketBind(s, a);
    sys::socketGetSockName(s, &a);
    sys::socketClose(s);
    return a.port;
  }

 private:
  static bool waitForPort(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
      sys::SocketHandle s = sys::socketOpen(sys::SocketKind::Stream);
      bool up = sys::socketConnect(s, {sys::loopbackAddress(), port}) == 0;
      sys::socketClose(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::string config() const {
    const std::string d = dir_.str();
    std::ostringstream c;
    c << "worker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  types { application/octet-stream bin; text/plain txt; application/zip zip; }\n"
      << "  default_type application/octet-stream;\n"
      << "  access_log " << d << "/access.log;\n";
    // Every temporary folder in the private one, none under /var.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      c << "  " << kind << "_temp_path " << d << "/tmp-" << kind << ";\n";
    }
    c << "  sendfile on;\n"
      << "  absolute_redirect off;\n"
      << "  keepalive_timeout 30;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << httpPort_ << ";\n"
      << "    root " << root() << ";\n"
      << extra_ << "  }\n";
    for (size_t i = 0; i < sites_.size(); ++i) {
      c << "  server {\n"
        << "    listen 127.0.0.1:" << httpsPort_ << " ssl" << (i == 0 ? " default_server" : "") << ";\n"
        << "    server_name " << sites_[i].serverName << ";\n"
        << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
        << "    ssl_certificate " << sites_[i].certificate.cert << ";\n"
        << "    ssl_certificate_key " << sites_[i].certificate.key << ";\n"
        << "    root " << root() << ";\n"
        << extra_ << "  }\n";
    }
    c << "}\n";
    return c.str();
  }

  TempDir dir_;
  std::vector<Site> sites_;
  std::string extra_;
  uint16_t httpPort_ = 0;
  uint16_t httpsPort_ = 0;
  bool started_ = false;
};

// A fixture whose nginx serves the whole suite: started before its first test,
// stopped after its last. The suite describes its site before the start:
//
//   class MyTest : public testsupport::NginxSuite<MyTest> {
//    public:
//     static void serve(testsupport::Nginx& nginx) { nginx.addFile("a.txt", "a"); }
//   };
//
// An HTTPS site takes its certificate from certificates(), the suite's test CA,
// which OpenSSL then trusts alone (the environment carries that to children).
// Base is the fixture to build on (it may add its own per-test set-up).
template <class Suite, class Base = ::testing::Test>
class NginxSuite : public Base {
 public:
  using Base::Base;

  static void SetUpTestSuite() {
    nginx_ = std::make_unique<Nginx>();
    Suite::serve(*nginx_);
    if (certificates_) certificates_->trustOnly();
    ASSERT_TRUE(nginx_->start());
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    certificates_.reset();
  }

 protected:
  // The suite's test CA, made on first use.
  static TestCertificates& certificates() {
    if (!certificates_) {
      certificates_ = std::make_unique<TestCertificates>();
      EXPECT_TRUE(certificates_->ok()) << "openssl could not make a test CA";
    }
    return *certificates_;
  }

  static inline std::unique_ptr<Nginx> nginx_;

 private:
  static inline std::unique_ptr<TestCertificates> certificates_;
};

}  // namespace testsupport
