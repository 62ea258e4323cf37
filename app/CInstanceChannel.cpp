#include "app/CInstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray kComeForward = QByteArrayLiteral("come-forward\n");
const QByteArray kAcknowledged = QByteArrayLiteral("ok\n");
constexpr int kProbeTimeoutMs = 1000;

}  // namespace

CInstanceChannel::CInstanceChannel(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), server_(new QLocalServer(this)) {
  // Only the same user may ask the downloader to come forward.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &CInstanceChannel::OnNewConnection);
}

bool CInstanceChannel::Listen() {
  if (server_->listen(path_)) return true;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  // "In use" is also what a dead instance's leftover socket gives: remove it only
  // when nobody answers there.
  QLocalSocket probe;
  probe.connectToServer(path_);
  if (probe.waitForConnected(kProbeTimeoutMs)) return false;
  QLocalServer::removeServer(path_);
  return server_->listen(path_);
}

void CInstanceChannel::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        // A line is short; anything longer without one is not a request.
        if (socket->bytesAvailable() > kComeForward.size()) socket->abort();
        return;
      }
      if (socket->readLine(kComeForward.size() + 1) == kComeForward) {
        emit ComeForwardRequested();
        socket->write(kAcknowledged);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}

bool CInstanceChannel::AskToComeForward(const QString& path, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kComeForward);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  return socket.readLine() == kAcknowledged;
}
