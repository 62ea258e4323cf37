// The TLS layer: sits between the socket and the HTTP layer of an https
// connection. Ciphertext from below goes into its TLS session (COpenSSL) and the
// plaintext goes up; plaintext written from above goes down as ciphertext.
//
// When the connection is up it starts the handshake for the connection's host
// name (server name sent for names, the peer's certificate checked against the
// name or IP literal and the platform's roots plus a certificate registered for
// the host) and lets the layers above learn that the connection is up at once.
// What they write before the handshake has finished waits in the pending list
// and goes out first, in order, when it finishes. A handshake or decryption
// failure, or a peer that does not verify, closes the connection.
//
// Plaintext the layer above does not consume (a response head that is still
// incomplete) is kept and offered again in front of the next plaintext.
//
// Closing the connection from inside a TLS callback (the layer above reacting to
// plaintext) frees the session only after the OpenSSL call has returned.
//
// Created by the connection's AddLayer (CID_nwCSecureSocketClientLayer); the HTTP
// layer adds it at the bottom for https. Worker thread, under the library lock.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/layers/tvISecureSocketClientLayer.h"

class COpenSSL;

class nwCSecureSocketClientLayer : public nwCLayerObject<tvISecureSocketClientLayer> {
 public:
  // Plaintext kept for the layer above beyond this closes the connection: a
  // layer that leaves that much unconsumed can make no progress.
  static constexpr size_t kMaxLeftoverBytes = 16 * 1024 * 1024;

  nwCSecureSocketClientLayer();
  // Destroys the session and frees the pending writes and the leftover.
  ~nwCSecureSocketClientLayer() override;

  // slot 6: before the handshake has finished (or while earlier writes still
  // wait) a copy joins the pending writes; afterwards the bytes are encrypted
  // and sent. ST_NW_FAIL when there is no session to encrypt with.
  tvStatus Write(std::span<const uint8_t> bytes) override;
  // slot 8: creates the session and sends the client hello; true, or false after
  // closing the connection when that fails.
  bool OnConnected() override;
  // slot 9, 21, 23: true.
  bool OnConnectFailed() override;
  bool OnConnectTimeout() override;
  bool OnIdleTimeout() override;
  // slot 20: destroys the session now, or when the running OpenSSL call returns.
  void OnClosedHook() override;
  // slot 22: sends the next pending write (false); false as well while the
  // handshake runs, since the layer above's bytes have not gone out yet; true
  // otherwise.
  bool OnSendQueueEmpty() override;
  // slot 25: the raw handler that takes ciphertext.
  bool RegisterHandlers() override;

  // Inspection, for tests.
  bool HasSession() const { return session_ != nullptr; }
  bool HandshakeDone() const { return handshakeDone_; }
  size_t PendingWriteCount() const { return pending_.size(); }
  size_t LeftoverLength() const { return leftover_.size(); }

 private:
  static void OnCiphertextOut(const uint8_t* data, int32_t length, void* self);
  static void OnHandshakeDone(void* self);
  static void OnPlaintextIn(const uint8_t* data, int32_t length, void* self);
  static int32_t OnCiphertextIn(const uint8_t* data, int32_t length, void* self);

  int32_t ReceiveCiphertext(const uint8_t* data, int32_t length);
  void PassPlaintextUp(const uint8_t* data, int32_t length);
  // Encrypts and frees the first pending write; false when there was none.
  bool WritePending();
  // A call into the session is running; the session outlives it.
  void BeginCall() { ++callDepth_; }
  void EndCall();
  void DestroySession();
  // Tells the connection why the session failed (a certificate that did not
  // verify, or another TLS failure, in OpenSSL's words), before it is closed.
  void ReportFailure();

  COpenSSL* session_ = nullptr;
  bool handshakeDone_ = false;
  std::deque<std::vector<uint8_t>> pending_;
  std::vector<uint8_t> leftover_;
  int32_t callDepth_ = 0;
  bool destroyPending_ = false;
};
