// qdx-downloader: the downloader's program. Everything it does is in
// CQDXDownloaderApp; main only brings up Qt first.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/CQDXDownloaderApp.h"

int main(int argc, char** argv) {
  // Answered before Qt starts, so that it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("qdx-downloader " QDX_VERSION);
    return 0;
  }
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("qdx-downloader"));
  QGuiApplication::setDesktopFileName(QStringLiteral(QDX_APP_ID));

  // Qt has taken its own options (-platform and the like) out of argv by now.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  CQDXDownloaderApp app;
  return app.InitInstance(arguments);
}
