/*
 * Runs one HTTP exchange as a small state machine on top of a connection. OpenUrl has to come
 * first, because it stores the path that SendGet and SendPost put into the request and clears the
 * event mask that SendPost sets. Until the first send, headers and query parameters wait in
 * pending lists; afterwards the builder owns them. On the way back, Receive passes bytes to
 * ReceiveHead until headComplete_ is set and to the listener from then on, and completed_ keeps
 * the end from being announced twice. The head timer depends on connected_ and requestSent_, which
 * may become true in either order.
 */
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ndx/nodrixqos/platform/cpCTimer.h"
#include "ndx/nodrixqos/platform/cpHostAddressCache.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"
#include "ndx/nodrixqos/util/utCUriCodec.h"
#include "sys/Text.h"

namespace {

constexpr size_t kMaxHostName = 255;
// More digits than this cannot be a length a 64-bit count holds.
constexpr size_t kMaxLengthDigits = 18;

// Folds only A to Z, whatever the locale; other bytes, those above 0x7F included, pass unchanged.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The last comparison requires both names to end together: for "Host" and "Hosts" the loop stops
// at the end of the first, and the terminator differs from 's'.
bool sameNameFolded(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
  }
  return *a == *b;
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (foldAscii(text[i]) != foldAscii(prefix[i])) return false;
  }
  return true;
}

// Works in two passes: the first, without a buffer, asks for the length and the second fills the
// string. A text that cannot be measured, or that decodes to nothing, gives an empty string.
std::string percentDecode(const std::string& text) {
  utCUriCodec codec;
  int32_t length = 0;
  if (tvFailed(codec.Decode(text.c_str(), nullptr, &length)) || length <= 0) return {};
  std::string out(static_cast<size_t>(length) + 1, '\0');
  codec.Decode(text.c_str(), out.data(), &length);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string_view leadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// Five digits at most keep the value at or below 99999, so the sum cannot overflow before the
// range test. "80a" fails because only 2 of its 3 characters are leading digits. The port is
// written only on success, so a caller's default survives a failure.
bool parsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5 || leadingDigits(text).size() != text.size()) return false;
  uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool nonEmpty(const char* text) { return text && text[0] != '\0'; }


bool sameFolded(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithFolded(a, b); }

// The transfer coding a head names other than identity, or "" when it names
// none. Read from the lines themselves, so that a field written without the
// space after its colon is found as well.
std::string foreignTransferCoding(std::string_view head) {
  while (!head.empty()) {
    const size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // Lines without a colon, such as the status line "HTTP/1.1 200 OK", are passed over, and the
    // field name is compared whole and without regard to case.
    if (colon == std::string_view::npos || !sameFolded(sys::trimmed(line.substr(0, colon)), "transfer-encoding")) {
      continue;
    }
    std::string_view codings = line.substr(colon + 1);
    while (!codings.empty()) {
      const size_t comma = codings.find(',');
      const std::string_view coding = sys::trimmed(codings.substr(0, comma));
      // The whole field value is returned, not just the coding that was found: "identity, chunked"
      // comes back complete. Empty list elements are skipped, and "identity" alone lets the search
      // go on to later lines.
      if (!coding.empty() && !sameFolded(coding, "identity")) return std::string(sys::trimmed(line.substr(colon + 1)));
      codings.remove_prefix(comma == std::string_view::npos ? codings.size() : comma + 1);
    }
  }
  return {};
}

// Interim answers precede the final one; 101 would switch protocols, which the
// layer never asks for, so it counts as final.
bool isInterim(int32_t status) { return status >= 100 && status < 200 && status != 101; }

// What the peer sent, fit for a one-line failure text: cut short, control
// bytes replaced.
std::string quoted(std::string_view text) {
  constexpr size_t kMaxQuotedBytes = 64;
  std::string out(text.substr(0, kMaxQuotedBytes));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

nwCHttpClientExLayer::nwCHttpClientExLayer() { RegisterHandlers(); }

// The timer was started with a plain pointer to this layer, so it must be stopped before the
// object goes away.
nwCHttpClientExLayer::~nwCHttpClientExLayer() { StopHeadDeadline(); }

bool nwCHttpClientExLayer::RegisterHandlers() {
  RegisterRawHandler(&nwCHttpClientExLayer::OnBytes, this);
  return true;
}

tvStatus nwCHttpClientExLayer::SetEventListener(nwIHttpClientExEventListener* listener, int32_t context) {
  listener_ = listener;
  listenerContext_ = context;
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::OpenUrl(const char* url) {
  if (!owner_) return ST_NW_FAIL;
  if (!nonEmpty(url)) {
    Fail(kQoSFailureBadUrl, "bad URL: empty");
    return ST_NW_FAIL;
  }
  const std::string_view text(url);
  bool secure = false;
  uint16_t port = 0;
  size_t prefix = 0;
  if (startsWithFolded(text, "http://")) {
    port = 80;
    prefix = 7;
  } else if (startsWithFolded(text, "https://")) {
    port = 443;
    prefix = 8;
    secure = true;
  } else {
    Fail(kQoSFailureBadUrl, "bad URL: not http or https");
    return ST_NW_FAIL;
  }
  const std::string_view rest = text.substr(prefix);

  // Without a slash, substr(0, npos) takes the whole rest as host and port, and the path stays
  // empty.
  const size_t slash = rest.find('/');
  const std::string_view hostAndPort = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const size_t colon = hostAndPort.find(':');
  const std::string host(hostAndPort.substr(0, colon));
  // parsePort runs only when there is a colon, so the scheme's default port holds otherwise. A
  // colon with nothing behind it is a bad port.
  if ((colon != std::string_view::npos && !parsePort(hostAndPort.substr(colon + 1), &port)) || host.empty() ||
      host.size() > kMaxHostName) {
    Fail(kQoSFailureBadUrl, "bad URL: no host, or a bad port");
    return ST_NW_FAIL;
  }

  uint32_t address = 0;
  // Resolved before the stack is changed, so a host that is not found leaves no TLS layer behind.
  if (!LookupAddress(host.c_str(), port, &address)) {
    Fail(kQoSFailureHostNotFound, "host not found: " + host);
    return ST_NW_FAIL;
  }

  if (secure) {
    tvIUnknown* found = nullptr;
    // Looked for first, so that a TLS layer already in the stack is not added a second time.
    if (tvFailed(owner_->FindLayer(CID_nwCSecureSocketClientLayer, &found)) &&
        tvFailed(owner_->AddLayer(CID_nwCSecureSocketClientLayer, true))) {
      return ST_NW_FAIL;
    }
  }

  requestPath_.Assign(path.data(), static_cast<int32_t>(path.size()));
  SetPendingHeader("Host", host.c_str());

  // The event only matters to an upload, which asks for it itself.
  RemoveEventMask(kLayerEventSendQueueEmpty);
  owner_->SetHostName(host.c_str());
  const sys::SocketAddress peer{address, port};
  owner_->SetPeerAddress(peer);
  owner_->Connect(peer);
  return ST_NW_OK;
}

void nwCHttpClientExLayer::SetPendingHeader(const char* name, const char* value) {
  if (builder_) {
    builder_->SetHeader(name, value);
    return;
  }
  // A name already in the list keeps its place and its first spelling; only the value changes.
  // Setting "host" after "Host" therefore leaves one entry, still written "Host".
  for (Pair& p : pendingHeaders_) {
    if (sameNameFolded(p.name.c_str(), name)) {
      p.value = value;
      return;
    }
  }
  pendingHeaders_.push_back({tvCString(name), tvCString(value)});
}

// Empty values are refused here but not in SetPendingHeader, which the send methods call directly
// because the request path may be empty.
tvStatus nwCHttpClientExLayer::SetRequestHeader(const char* name, const char* value) {
  if (!nonEmpty(name) || !nonEmpty(value)) return ST_NW_FAIL;
  SetPendingHeader(name, value);
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::SetQueryParameter(const char* name, const char* value) {
  if (!nonEmpty(name) || !nonEmpty(value)) return ST_NW_FAIL;
  if (builder_) {
    builder_->SetQueryParameter(name, value);
    return ST_NW_OK;
  }
  // The same rule as for headers, on a list of its own: a second value for a name replaces the
  // first.
  for (Pair& p : pendingQuery_) {
    if (sameNameFolded(p.name.c_str(), name)) {
      p.value = value;
      return ST_NW_OK;
    }
  }
  pendingQuery_.push_back({tvCString(name), tvCString(value)});
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::GetStatusCode(int32_t* code) {
  if (code) *code = statusCode_;
  return ST_NW_OK;
}

// Zero before a head has been read as well as for an empty body, so the value means something only
// from OnHttpHead on.
tvStatus nwCHttpClientExLayer::GetContentLength(int64_t* length) {
  if (length) *length = contentLength_;
  return ST_NW_OK;
}

// Gives the first matching field, with its value percent-decoded; GetRawResponseHeader keeps the
// text as it was received.
tvStatus nwCHttpClientExLayer::GetResponseHeader(const char* name, tvCString& value) {
  if (!nonEmpty(name)) return ST_NW_FAIL;
  const ResponseEntry* entry = FindResponseHeader(name);
  if (!entry) return ST_NW_FAIL;
  value.Assign(entry->value.c_str());
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::GetRawResponseHeader(tvCString& head) {
  if (!headComplete_) return ST_NW_FAIL;
  head.Assign(rawHead_.c_str());
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::GetFailureReason(int32_t* reason, tvCString& text) {
  int32_t recorded = kQoSFailureNone;
  const char* words = nullptr;
  // A connection that has recorded no reason counts as a failure of this call, and both outputs
  // are left untouched.
  if (!owner_ || tvFailed(owner_->GetFailureReason(&recorded, &words)) || recorded == kQoSFailureNone) {
    return ST_NW_FAIL;
  }
  if (reason) *reason = recorded;
  text.Assign(words ? words : "");
  return ST_NW_OK;
}

void nwCHttpClientExLayer::Fail(int32_t reason, const std::string& text) {
  if (owner_) owner_->SetFailureReason(reason, text.c_str());
}

void nwCHttpClientExLayer::StartHeadDeadline() {
  // Called from each place that can fulfil the last condition. If SendGet runs before the socket
  // is up, the call returns here because connected_ is false, and OnConnected starts the timer
  // later. A running timer is never restarted, so the limit cannot be stretched.
  if (headTimer_ || headComplete_ || !connected_ || !requestSent_) return;
  if (!headTimer_.CreateInstance(CID_cpCTimer)) return;
  headTimer_->Start(static_cast<uint32_t>(kHeadDeadlineSeconds) * 1000u, &nwCHttpClientExLayer::OnHeadDeadline, this,
                    kHeadTimerTag, tvSmartPtr<>());
}

void nwCHttpClientExLayer::StopHeadDeadline() {
  if (!headTimer_) return;
  headTimer_->Stop();
  // An empty pointer is what marks the deadline as not running, for StartHeadDeadline and
  // HeadDeadlineRunning alike.
  headTimer_.reset();
}

void nwCHttpClientExLayer::OnHeadDeadline(void* self) {
  auto* layer = static_cast<nwCHttpClientExLayer*>(self);
  // The listener may let go of the connection, and with it this layer.
  tvSmartPtr<> holdLayer(layer->Public());
  tvSmartPtr<> holdConnection(layer->owner_);
  layer->StopHeadDeadline();
  if (layer->headComplete_) return;
  // Recorded before the event, so the listener can already ask for the reason from inside
  // OnHttpRecvTimeout.
  layer->Fail(kQoSFailureReceiveTimedOut,
              "no response head within " + std::to_string(kHeadDeadlineSeconds) + " s");
  if (nwIHttpClientExEventListener* l = layer->listener_) l->OnHttpRecvTimeout(layer->listenerContext_);
  // Closed from the message loop, after this call chain; nothing when the
  // listener closed it already.
  if (tvIQoSContext* connection = layer->owner_) connection->RequestClose();
}

void nwCHttpClientExLayer::SendRequest(int32_t type) {
  // A builder serves one request: a later send has nothing to write.
  if (builder_) return;
  builder_.reset(CreateHeaderBuilder(type));
  if (!builder_) return;
  // The pending pairs are copied once. From here on the setters reach the builder directly, and
  // what they change no longer affects a request text already built.
  for (const Pair& p : pendingHeaders_) builder_->SetHeader(p.name.c_str(), p.value.c_str());
  for (const Pair& p : pendingQuery_) builder_->SetQueryParameter(p.name.c_str(), p.value.c_str());
  // Must precede BuildRequest, which can only take account of a size it has been given.
  builder_->SetBodySize(uploadSize_);
  tvCString text;
  builder_->BuildRequest(text);
  // With no text nothing was sent, so requestSent_ stays false and no deadline starts.
  if (text.IsEmpty()) return;
  // An upload's request is out only with its trailer: the server answers after
  // the body, however long that takes to send.
  if (uploadSize_ == 0) {
    requestSent_ = true;
    StartHeadDeadline();
  }
  PassDown(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()),
                                    static_cast<size_t>(text.Length())));
}

tvStatus nwCHttpClientExLayer::SendGet() {
  // The request path travels to the builder as a pair whose name is the method.
  SetPendingHeader("GET", requestPath_.c_str());
  SendRequest(kHttpRequestGet);
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::SendPost(int64_t size) {
  // Set before SendRequest, which reads it for the builder and to decide whether the request is
  // already whole without a trailer.
  uploadSize_ = size;
  SetPendingHeader("POST", requestPath_.c_str());
  // Matters only when a builder exists from an earlier send; it then gets the new size, while
  // SendRequest writes nothing more.
  if (builder_) builder_->SetBodySize(size);
  AddEventMask(kLayerEventSendQueueEmpty);
  SendRequest(kHttpRequestPost);
  return ST_NW_OK;
}

tvStatus nwCHttpClientExLayer::SendBody(const uint8_t* data, int32_t length) {
  if (!data || length < 0) return ST_NW_FAIL;
  // Counts bytes handed down, not bytes that have left. OnSendQueueEmpty compares the count only
  // once the queue has drained, and the two together show that the body is out.
  uploadSent_ += static_cast<uint64_t>(length);
  PassDown(std::span<const uint8_t>(data, static_cast<size_t>(length)));
  return ST_NW_OK;
}

bool nwCHttpClientExLayer::OnConnected() {
  // Set before the event, because a listener may send its request from inside OnHttpConnected, and
  // SendRequest then starts the deadline itself.
  connected_ = true;
  StartHeadDeadline();
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpConnected(listenerContext_);
  return true;
}

bool nwCHttpClientExLayer::OnConnectFailed() {
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpHostUnreach(listenerContext_);
  return true;
}

void nwCHttpClientExLayer::OnClosedHook() {
  StopHeadDeadline();
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpClosed(listenerContext_);
  // Cleared after the event, so the close is the last thing the listener hears.
  listener_ = nullptr;
}

bool nwCHttpClientExLayer::OnConnectTimeout() {
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpConnectTimeout(listenerContext_);
  return true;
}

// Raises the same event as the head deadline, but records no failure reason and does not ask for
// the close here.
bool nwCHttpClientExLayer::OnIdleTimeout() {
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpRecvTimeout(listenerContext_);
  return true;
}

bool nwCHttpClientExLayer::OnSendQueueEmpty() {
  // For an upload of 1000 bytes, an empty queue after 600 asks the listener for more, and after
  // 1000 leads on to the trailer. With size 0 the body never counts as sent, so no trailer
  // follows.
  const bool bodySent = uploadSize_ != 0 && static_cast<int64_t>(uploadSent_) >= uploadSize_;
  if (!bodySent) {
    if (nwIHttpClientExEventListener* l = listener_) l->OnHttpSendDrained(listenerContext_);
    return true;
  }
  if (trailerSent_ || !builder_) return true;
  tvCString trailer;
  builder_->BuildTrailer(trailer);
  if (trailer.IsEmpty()) return true;
  trailerSent_ = true;
  requestSent_ = true;
  StartHeadDeadline();
  // The queue runs empty once more after the trailer, and by then nobody needs to hear of it.
  RemoveEventMask(kLayerEventSendQueueEmpty);
  PassDown(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(trailer.c_str()),
                                    static_cast<size_t>(trailer.Length())));
  return true;
}

int32_t nwCHttpClientExLayer::OnBytes(const uint8_t* data, int32_t length, void* self) {
  return static_cast<nwCHttpClientExLayer*>(self)->Receive(data, length);
}

// Returns how many bytes were used. Zero leaves them to be offered again with more behind them,
// and a negative result closes the connection.
int32_t nwCHttpClientExLayer::Receive(const uint8_t* data, int32_t length) {
  if (length <= 0) return 0;
  if (!headComplete_) return ReceiveHead(data, length);

  nwIHttpClientExEventListener* l = listener_;
  // Without a listener nothing is consumed, since there is nobody to take the body.
  if (!l) return 0;
  // Bytes past the end of the body belong to no response of this exchange.
  if (completed_) return length;
  int32_t offer = length;
  // Keeps the listener from seeing bytes behind the body: with a length of 100, 90 received and 25
  // at hand, only 10 are offered. When no length is known, the whole buffer is offered.
  if (contentLength_ > 0) {
    const uint64_t left = static_cast<uint64_t>(contentLength_) - bodyReceived_;
    offer = static_cast<int32_t>(std::min<uint64_t>(left, static_cast<uint64_t>(length)));
  }
  const int32_t consumed = l->OnHttpData(listenerContext_, data, offer);
  // A count outside 0 to offer would spoil bodyReceived_ and the position in the buffer, so it
  // ends the connection.
  if (consumed < 0 || consumed > offer) return -1;
  // The listener may take less than it was offered; only what it took counts towards the end of
  // the body.
  bodyReceived_ += static_cast<uint64_t>(consumed);
  if (contentLength_ > 0 && bodyReceived_ >= static_cast<uint64_t>(contentLength_) && !completed_) {
    completed_ = true;
    // Read again, because the listener may have been replaced or removed during OnHttpData.
    if (nwIHttpClientExEventListener* now = listener_) now->OnHttpComplete(listenerContext_);
  }
  return consumed;
}

int32_t nwCHttpClientExLayer::ReceiveHead(const uint8_t* data, int32_t length) {
  // The end must lie within the bound; the search goes on where the last one
  // stopped (the bytes in front are the same ones, offered again).
  const int32_t limit = std::min(length, kMaxHeadBytes);
  int32_t end = -1;
  for (int32_t i = std::min(headScanFrom_, limit); i + 4 <= limit; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      end = i + 4;
      break;
    }
  }
  if (end < 0) {
    // A head that ends exactly at byte 65536 was found above. Reaching that size without an end is
    // final, as more bytes could not bring the end within the bound.
    if (length >= kMaxHeadBytes) {
      Fail(kQoSFailureBadResponse,
           "bad response: a head longer than " + std::to_string(kMaxHeadBytes) + " bytes");
      return -1;
    }
    // The last three bytes may be the start of the end mark. After 100 bytes the search resumes at
    // 97, so a mark that is completed by the next byte is still found.
    headScanFrom_ = std::max(length - 3, 0);
    return 0;
  }

  ParseHead(data, static_cast<size_t>(end));
  // The scan position counts from the start of the current head, and the next head begins at the
  // front of a new buffer.
  headScanFrom_ = 0;
  if (isInterim(statusCode_)) {
    // 100 Continue, 103 Early Hints: the final head follows in the next bytes,
    // still within the deadline that runs from the request.
    ClearHead();
    return end;
  }
  // The whole head, not the raw copy, which ends at a zero byte.
  const std::string coding =
      foreignTransferCoding(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(end)));
  if (!coding.empty()) {
    // Its body would reach the listener with the coding's framing in it.
    ClearHead();
    Fail(kQoSFailureBadResponse,
         "bad response: unsupported transfer coding " + quoted(coding));
    return -1;
  }
  // Set before the event, so that GetRawResponseHeader already works inside OnHttpHead and later
  // bytes are treated as body.
  headComplete_ = true;
  StopHeadDeadline();
  if (nwIHttpClientExEventListener* l = listener_) l->OnHttpHead(listenerContext_);
  // A body of length 0 is complete with its head.
  if (contentLength_ == 0 && !completed_) {
    completed_ = true;
    if (nwIHttpClientExEventListener* l = listener_) l->OnHttpComplete(listenerContext_);
  }
  // Only the head is consumed; body bytes that came in the same buffer are left for the next call.
  return end;
}

void nwCHttpClientExLayer::ClearHead() {
  response_.clear();
  rawHead_.clear();
  statusCode_ = 0;
  // Goes back to the value from before any head, not to kNoContentLength, which stands for a head
  // that was read and named no usable length.
  contentLength_ = 0;
}

// Splits each line at its first space. "HTTP/1.1 200 OK" becomes the name "HTTP/1.1" and the value
// "200 OK", and "Content-Length: 42" becomes "Content-Length:" and "42", with the colon still in
// the name. The status line is the first entry, which is where the status code is taken from.
void nwCHttpClientExLayer::ParseHead(const uint8_t* data, size_t length) {
  response_.clear();
  statusCode_ = 0;
  contentLength_ = kNoContentLength;

  std::string_view head(reinterpret_cast<const char*>(data), length);
  // Everything behind a zero byte is ignored, both for the raw copy and for the entries.
  head = head.substr(0, head.find('\0'));
  rawHead_.assign(head);

  while (!head.empty()) {
    const size_t newline = head.find('\n');
    std::string line(head.substr(0, newline));
    head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    const size_t space = line.find(' ');
    // Among others, this drops the empty line that closes the head.
    if (space == std::string::npos) continue;
    response_.push_back({line.substr(0, space), percentDecode(line.substr(space + 1))});
  }

  if (!response_.empty()) {
    const std::string_view digits = leadingDigits(response_.front().value);
    int32_t code = 0;
    // Nine digits at most, since 999999999 still fits 32 bits. A value without leading digits
    // gives status 0.
    for (size_t i = 0; i < digits.size() && i < 9; ++i) code = code * 10 + (digits[i] - '0');
    statusCode_ = code;
  }
  if (const ResponseEntry* entry = FindResponseHeader("Content-Length")) {
    const std::string_view digits = leadingDigits(entry->value);
    // With no digits, or more than 18 of them, the length stays kNoContentLength and the body runs
    // until the connection closes.
    if (!digits.empty() && digits.size() <= kMaxLengthDigits) {
      int64_t value = 0;
      for (char c : digits) value = value * 10 + (c - '0');
      contentLength_ = value;
    }
  }
}

const nwCHttpClientExLayer::ResponseEntry* nwCHttpClientExLayer::FindResponseHeader(const char* name) const {
  for (const ResponseEntry& e : response_) {
    // Compared as a prefix because a stored name ends with its colon: "Content-Length" has to find
    // "Content-Length:". The first match wins, and the pointer holds only until the entries are
    // next cleared or added to.
    if (startsWithFolded(e.name, name)) return &e;
  }
  return nullptr;
}
