// An HTTP GET client that downloads one URL into memory for the host: the
// download list behind LibDownloadData.
//
// The exchange runs on a connection of its own (connect time-out and idle limit
// 4 seconds) with the HTTP client layer on top; a one-second tick reaches the
// listener while it runs. A 200 with a positive Content-Length gets a buffer of
// exactly that size, which the body fills; a 302 or 303 is followed to its
// Location (the request plan's list-download rules: resolved against the URL
// that answered, at most ten in a row); anything else fails. The finished body
// stays in the session for GetSize and CopyTo until the next download connects.
// Every failure ends in exactly one OnDataDownloadFailed and a torn-down exchange; the session never
// retries by itself.
//
// Owned by the job manager. Worker thread, or an entry point holding the library
// lock; the listener is called under that lock, and may be called from inside
// Download when the URL cannot be opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/http/ExchangeSession.h"
#include "downloadlib/http/RequestPlan.h"
#include "downloadlib/update/IDataDownloadSessionEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"

class cpCTimer;

class CDataDownloadSession : public ExchangeSession {
 public:
  static constexpr uint32_t kTickPeriodMs = 1000;
  static constexpr uint32_t kTickTimerTag = 0x2000010;
  // The largest body the session holds: a larger Content-Length fails the
  // download before any buffer is taken.
  static constexpr int64_t kMaxBodyBytes = LIB_MAX_DATA_BYTES;

  CDataDownloadSession();
  // Tears the running exchange down, then frees the buffer.
  virtual ~CDataDownloadSession();

  void SetListener(IDataDownloadSessionEventListener* listener);

  // Starts downloading url; an empty or null url is ignored. A download that is
  // running is torn down first and reports nothing more. A URL that cannot be
  // opened fails at once (OnDataDownloadFailed(kFailedUnreachable), from inside
  // this call).
  void Download(const char* url);
  // Ends the running exchange without telling the listener.
  void Stop();

  // The size of the finished body: 512, or 517 while there is none (never
  // downloaded, or a later download connected since).
  int GetSize(int64_t* size) const;
  // Copies the finished body into buffer: 517 (nothing copied) unless there is
  // one, buffer.data is not null and buffer.size equals the body's size; else 512.
  int CopyTo(const DataBuffer& buffer) const;

  // Inspection, for the tests.
  const std::string& Url() const { return plan_.Url(); }
  bool Running() const { return exchange_.Running(); }

  // nwIHttpClientExEventListener: the response.
  void OnHttpHead(int32_t context) override;
  int32_t OnHttpData(int32_t context, const uint8_t* data, int32_t length) override;
  void OnHttpComplete(int32_t context) override;

 private:
  // The buffer comes from calloc: zeroed pages of a large body cost nothing until
  // they are written.
  struct FreeBuffer {
    void operator()(char* p) const;
  };

  static void OnTick(void* self);

  // Opens an exchange to the plan's URL and starts the tick; a URL that cannot be
  // opened fails the download.
  void Open();
  // Stops the tick and ends the exchange, marking the peer's address bad when asked.
  void TearDown(bool markAddressBad);
  // ExchangeSession
  void OnConnected() override;
  void Fail(int code, bool markAddressBad) override;

  IDataDownloadSessionEventListener* listener_ = nullptr;
  std::unique_ptr<char[], FreeBuffer> buffer_;
  int64_t received_ = 0;
  int64_t contentLength_ = 0;
  // Set when the body in buffer_ is whole; only then is it handed out.
  bool complete_ = false;
  tvSmartPtr<cpCTimer> tick_;
  RequestPlan plan_;
};
