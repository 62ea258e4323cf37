// qdx-downloader: the downloader's program. Everything it does is in
// CQDXDownloaderApp; main only brings up Qt first.
#include <QApplication>

#include "app/CQDXDownloaderApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("qdx-downloader"));
  QGuiApplication::setDesktopFileName(QStringLiteral("qdx-downloader"));

  // Qt has taken its own options (-platform and the like) out of argv by now.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  CQDXDownloaderApp app;
  return app.InitInstance(arguments);
}
