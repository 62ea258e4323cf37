// An HTTP GET client that fetches the URLs of a progress file one after another
// and hands each complete body to it: the engine update files.
//
// Each exchange gets a connection of its own (connect time-out and idle limit 4
// seconds) with the HTTP client layer on top. The body stays in the connection's
// receive buffer until it is complete and is then copied once, so a whole file is
// held in memory, which suits the small update files. A status other than 200,
// or a response without a positive Content-Length, fails the exchange; no
// redirect is followed. When the file has taken a body and still wants more, the
// session starts its next URL by itself; otherwise it reports Done. Every failure
// ends in exactly one OnSessionFailed and a torn-down exchange; retries belong to
// the owner.
//
// Worker thread (or an entry point holding the library lock). The listener and
// the progress file are not owned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "downloadlib/http/ExchangeSession.h"
#include "downloadlib/update/IDownloadSessionEventListener.h"
#include "downloadlib/update/IProgressFile.h"

class CDownloadSession : public ExchangeSession {
 public:
  // The mode of a URL that is the file's main data (IProgressFile::ModeOf): only
  // its exchanges report head and body progress.
  static constexpr int kModeData = 3;

  CDownloadSession();
  // Tears the running exchange down first.
  virtual ~CDownloadSession();

  // The listener and the context passed back with each call; also resets the mode.
  void SetListener(IDownloadSessionEventListener* listener, void* context);
  void SetProgressFile(IProgressFile* file);

  // Starts an exchange for the progress file's next URL. Nothing without a file,
  // or when it gives no URL or an empty one. A URL that cannot be opened fails at
  // once (OnSessionFailed(kFailedUnreachable), from inside this call).
  void Start();
  // Ends the running exchange without telling the listener.
  void Stop();

  // Inspection, for the owner and the tests.
  bool Busy() const { return busy_ != 0; }
  int Mode() const { return mode_; }
  const std::string& Url() const { return url_; }

  // nwIHttpClientExEventListener: the response.
  void OnHttpHead(int32_t context) override;
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override;
  void OnHttpComplete(int32_t context) override;

 private:
  // ExchangeSession. The update files never mark an address bad.
  void OnConnected() override;
  void Fail(int code, bool markAddressBad) override;

  IDownloadSessionEventListener* listener_ = nullptr;
  void* listenerContext_ = nullptr;
  std::string url_;
  std::vector<unsigned char> body_;
  int64_t contentLength_ = 0;
  IProgressFile* progressFile_ = nullptr;
  int busy_ = 0;
  int mode_ = 0;
};
