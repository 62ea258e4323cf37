/*
 * Runs a TLS session between the raw bytes below and the plaintext above. Ciphertext arrives
 * through the raw handler and drives the handshake first and decryption afterwards; the session
 * answers through static callbacks that return to the layer by its self pointer. Those callbacks
 * can re-enter the layer while a session call is still on the stack. Every call that processes
 * data is therefore bracketed by BeginCall and EndCall, and destruction requested in between is
 * postponed.
 */
#include "ndx/nodrixqos/layers/nwCSecureSocketClientLayer.h"

#include <string>
#include <utility>

#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"
#include "ndx/nodrixqos/platform/tvIQoSContext.h"

nwCSecureSocketClientLayer::nwCSecureSocketClientLayer() { RegisterHandlers(); }

nwCSecureSocketClientLayer::~nwCSecureSocketClientLayer() { COpenSSL::Destroy(std::exchange(session_, nullptr)); }

bool nwCSecureSocketClientLayer::RegisterHandlers() {
  RegisterRawHandler(&nwCSecureSocketClientLayer::OnCiphertextIn, this);
  return true;
}

bool nwCSecureSocketClientLayer::OnConnectFailed() { return true; }

bool nwCSecureSocketClientLayer::OnConnectTimeout() { return true; }

bool nwCSecureSocketClientLayer::OnIdleTimeout() { return true; }

tvStatus nwCSecureSocketClientLayer::Write(std::span<const uint8_t> bytes) {
  // A write also queues after the handshake while older ones wait, since sending it directly would
  // overtake them. The bytes are copied because the span does not own them.
  if (!handshakeDone_ || !pending_.empty()) {
    pending_.emplace_back(bytes.begin(), bytes.end());
    return ST_NW_OK;
  }
  if (!session_ || destroyPending_) return ST_NW_FAIL;
  BeginCall();
  const tvStatus status = session_->Encrypt(bytes.data(), static_cast<int32_t>(bytes.size()));
  EndCall();
  return tvFailed(status) ? ST_NW_FAIL : ST_NW_OK;
}

bool nwCSecureSocketClientLayer::OnConnected() {
  const char* host = nullptr;
  if (owner_) owner_->GetHostName(&host);
  DestroySession();
  handshakeDone_ = false;
  bool ok = tvSucceeded(COpenSSL::Create(&session_, &nwCSecureSocketClientLayer::OnCiphertextOut,
                                         &nwCSecureSocketClientLayer::OnHandshakeDone,
                                         &nwCSecureSocketClientLayer::OnPlaintextIn, this));
  // Without a host name there is nothing to check the peer against: refused.
  ok = ok && tvSucceeded(session_->SetPeerHost(host));
  if (ok) {
    BeginCall();
    ok = tvSucceeded(session_->HandshakeStep());
    // The failure text is read from the session, so this must precede EndCall, which may free it.
    if (!ok) ReportFailure();
    EndCall();
  }
  // Also reached when creating the session or setting the host failed, cases in which
  // ReportFailure did not run.
  if (!ok) {
    if (owner_) owner_->SetFailureReason(kQoSFailureTls, "TLS set-up failed");
    Close();
    DestroySession();
    return false;
  }
  return true;
}

void nwCSecureSocketClientLayer::OnClosedHook() { DestroySession(); }

bool nwCSecureSocketClientLayer::OnSendQueueEmpty() {
  if (!handshakeDone_) return false;
  if (WritePending()) return false;
  return true;
}

void nwCSecureSocketClientLayer::EndCall() {
  // Only the outermost call frees the session: with two nested calls the inner EndCall lowers the
  // depth to 1 and returns, and the outer one reaches 0 and destroys it.
  if (--callDepth_ > 0 || !destroyPending_) return;
  destroyPending_ = false;
  COpenSSL::Destroy(std::exchange(session_, nullptr));
}

void nwCSecureSocketClientLayer::ReportFailure() {
  if (!owner_ || !session_) return;
  const bool certificate = session_->CertificateFailed();
  // A certificate failure takes precedence; otherwise the handshake flag decides the wording.
  const char* what = certificate ? "certificate problem: " : handshakeDone_ ? "TLS error: " : "TLS handshake failed: ";
  const std::string text = what + session_->FailureText();
  owner_->SetFailureReason(certificate ? kQoSFailureCertificate : kQoSFailureTls, text.c_str());
}

void nwCSecureSocketClientLayer::DestroySession() {
  if (!session_) return;
  if (callDepth_ > 0) {
    destroyPending_ = true;
    return;
  }
  COpenSSL::Destroy(std::exchange(session_, nullptr));
}

bool nwCSecureSocketClientLayer::WritePending() {
  if (pending_.empty()) return false;
  // The entry leaves the list before it is encrypted, because a callback during Encrypt may append
  // to the list or send from it. Without a usable session the entry is dropped, yet the result is
  // still true, so a draining loop ends.
  std::vector<uint8_t> entry = std::move(pending_.front());
  pending_.pop_front();
  if (session_ && !destroyPending_) {
    BeginCall();
    session_->Encrypt(entry.data(), static_cast<int32_t>(entry.size()));
    EndCall();
  }
  return true;
}

void nwCSecureSocketClientLayer::OnCiphertextOut(const uint8_t* data, int32_t length, void* self) {
  static_cast<nwCSecureSocketClientLayer*>(self)->PassDown(
      std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

void nwCSecureSocketClientLayer::OnHandshakeDone(void* self) {
  auto* layer = static_cast<nwCSecureSocketClientLayer*>(self);
  // Set before draining, so that OnSendQueueEmpty no longer treats the handshake as running if it
  // is called meanwhile.
  layer->handshakeDone_ = true;
  // Writes made while these go out (a layer reacting to the send queue running
  // dry) join the back of the list, so the order holds.
  while (layer->WritePending()) {
  }
}

void nwCSecureSocketClientLayer::OnPlaintextIn(const uint8_t* data, int32_t length, void* self) {
  static_cast<nwCSecureSocketClientLayer*>(self)->PassPlaintextUp(data, length);
}

int32_t nwCSecureSocketClientLayer::OnCiphertextIn(const uint8_t* data, int32_t length, void* self) {
  return static_cast<nwCSecureSocketClientLayer*>(self)->ReceiveCiphertext(data, length);
}

int32_t nwCSecureSocketClientLayer::ReceiveCiphertext(const uint8_t* data, int32_t length) {
  if (!session_ || destroyPending_) return -1;
  int32_t consumed = 0;
  BeginCall();
  // The phase is chosen before the call, so a handshake that completes inside HandshakeStep
  // switches to Decrypt only from the next call on.
  const tvStatus status = handshakeDone_ ? session_->Decrypt(data, length, &consumed)
                                         : session_->HandshakeStep(data, length, &consumed);
  // Read before EndCall, which may destroy the session.
  if (tvFailed(status)) ReportFailure();
  EndCall();
  if (tvFailed(status)) {
    Close();
    return 0;
  }
  return consumed;
}

void nwCSecureSocketClientLayer::PassPlaintextUp(const uint8_t* data, int32_t length) {
  if (!session_ || destroyPending_) return;
  std::vector<uint8_t> joined;
  const uint8_t* offer = data;
  size_t offerLength = static_cast<size_t>(length);
  if (!leftover_.empty()) {
    // Moved into a local first, so the bytes being offered do not change if the member does during
    // PassUp. The clear is needed because a moved-from vector has no specified content.
    joined = std::move(leftover_);
    leftover_.clear();
    joined.insert(joined.end(), data, data + length);
    offer = joined.data();
    offerLength = joined.size();
  }
  const int32_t consumed = PassUp(offer, static_cast<int32_t>(offerLength));
  if (consumed < 0 || static_cast<size_t>(consumed) > offerLength) {
    Close();
    return;
  }
  // With 100 bytes left over and 50 new ones, 150 are offered; if 120 are consumed, the last 30
  // are kept for next time.
  if (static_cast<size_t>(consumed) == offerLength) return;
  // Equal pointers mean the joined buffer was offered and can be trimmed in place; otherwise just
  // the unconsumed tail is copied.
  if (offer == joined.data()) {
    joined.erase(joined.begin(), joined.begin() + consumed);
    leftover_ = std::move(joined);
  } else {
    leftover_.assign(offer + consumed, offer + offerLength);
  }
  if (leftover_.size() > kMaxLeftoverBytes) Close();
}
