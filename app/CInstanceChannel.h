// How a second start of the downloader reaches the running one: a local socket in
// the runtime folder, next to the single-instance lock. The running instance
// listens; a second start connects, asks it to come to the front and waits for
// the acknowledgement.
//
// GUI thread only; owned by the application object.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class CInstanceChannel : public QObject {
  Q_OBJECT

 public:
  explicit CInstanceChannel(QString path, QObject* parent = nullptr);

  // Running instance: starts listening. A leftover socket of an instance that has
  // ended is removed, but only when nobody answers on it. False when the channel
  // cannot be opened; the program then runs without it.
  bool Listen();

  // Second start: asks the instance listening at path to come to the front. True
  // when it acknowledged within timeoutMs.
  static bool AskToComeForward(const QString& path, int timeoutMs);

 signals:
  // A second start asked this instance to come to the front.
  void ComeForwardRequested();

 private:
  void OnNewConnection();

  QString path_;
  QLocalServer* server_ = nullptr;
};
