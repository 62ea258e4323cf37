// qdx_dialog_render OUT.png [finished]: draws the main dialog in the middle of a
// download, driven by the scripted library, and saves it; with "finished", after
// the download has completed and run was pressed. For looking at the dialog.
// qdx_dialog_render --banner OUT.png: saves only the stand-in banner picture, for a
// local server to serve (tools/capture-screenshot).
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CBannerView.h"
#include "app/CQDXDownloaderDlg.h"
#include "app/controls/CButtonST.h"
#include "app/skin/Skin.h"
#include "tests/app/FakeDownloadLibrary.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/support/TempDir.h"

namespace {

// A stand-in banner: the game's name over a dusk sky, drawn here.
QImage banner() {
  QImage image(342, 395, QImage::Format_RGB32);
  QPainter p(&image);
  // The gradient is laid out in the picture's own pixels, from the top edge to its height of 395.
  QLinearGradient sky(0, 0, 0, 395);
  sky.setColorAt(0, QColor(0x1B, 0x27, 0x4A));
  sky.setColorAt(0.6, QColor(0x6A, 0x3D, 0x5E));
  sky.setColorAt(1, QColor(0xD5, 0x8A, 0x3C));
  p.fillRect(image.rect(), sky);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x10, 0x14, 0x22));
  QPolygonF hills;
  // The outline starts and ends on the bottom edge, y = 395, so the filled shape reaches down to
  // the border.
  hills << QPointF(0, 395) << QPointF(0, 300) << QPointF(90, 250) << QPointF(170, 300) << QPointF(260, 230)
        << QPointF(342, 290) << QPointF(342, 395);
  p.drawPolygon(hills);
  QFont title;
  title.setFamilies(SkinFontFamilies());
  title.setPixelSize(44);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(0xF2, 0xDA, 0x62));
  p.drawText(QRect(0, 60, 342, 60), Qt::AlignCenter, QStringLiteral("ORBETH"));
  QFont line = title;
  line.setPixelSize(16);
  line.setBold(false);
  p.setFont(line);
  p.setPen(QColor(0xEA, 0xF0, 0xF8));
  p.drawText(QRect(0, 120, 342, 30), Qt::AlignCenter, QStringLiteral("全新改版 立即下載"));
  return image;
}

// Dispatches the posted events directly, without running an event loop. It follows each Post
// because the fake answers with the records it holds when it is asked: they must be read before
// the script changes them again.
void deliver() {
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks the platform when the application object is made, so this has to come first. A value
  // that is already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Both three-argument forms are told apart by position: "--banner finished" is the banner form
  // and writes to a file called finished.
  const bool bannerOnly = argc == 3 && std::string(argv[1]) == "--banner";
  if (argc != 2 && !bannerOnly && !(argc == 3 && std::string(argv[2]) == "finished")) {
    std::fprintf(stderr, "usage: qdx_dialog_render OUT.png [finished] | qdx_dialog_render --banner OUT.png\n");
    return 2;
  }
  if (bannerOnly) {
    // Drawing text needs Qt's font support and therefore an application object, but no widgets are
    // made here.
    QGuiApplication app(argc, argv);
    if (banner().save(QString::fromLocal8Bit(argv[2]), "PNG")) return 0;
    std::fprintf(stderr, "qdx_dialog_render: cannot write %s\n", argv[2]);
    return 1;
  }
  // Declared before the application and the dialog, so the folder outlives both. HOME is changed
  // before either exists, so that paths they derive from it lie in this folder.
  testsupport::TempDir home;
  setenv("HOME", home.str().c_str(), 1);
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  QFont font = QApplication::font();
  font.setFamilies(SkinFontFamilies());
  QApplication::setFont(font);

  // The dialog is given this file's address, so the picture is written before the dialog is made.
  banner().save(QString::fromStdString(home.file("banner.png")));
  CAppSettings settings;
  settings.bannerAddress = QUrl::fromLocalFile(QString::fromStdString(home.file("banner.png"))).toString();

  apptest::FakeDownloadLibrary lib;
  apptest::ScriptedPrompts prompts;
  CQDXDownloaderDlg dlg(lib, prompts, settings, QString());
  auto* bannerView = dlg.findChild<CBannerView*>(QStringLiteral("bannerView"));
  // Listening starts before the script runs, so a load that ends during it is counted.
  QSignalSpy loaded(bannerView, &CBannerView::Loaded);

  lib.listData =
      "https://download.brenmoor.example/download/ob_tw/OB_TW_Setup.exe\r\n"
      "https://download.brenmoor.example/download/ob_tw/OB_TW_Data1.bin\r\n"
      "https://download.brenmoor.example/download/ob_tw/OB_TW_Data2.bin\r\n";
  lib.Post(LIB_EVENT_DATA_DONE, 0);
  deliver();
  lib.checkedTotal = 1610612736;
  lib.Post(LIB_EVENT_SIZE_CHECK_DONE, 0);
  deliver();

  prompts.folderChoice = QStringLiteral("/home/player/Games/Orbeth");
  dlg.findChild<CButtonST*>(QStringLiteral("changeFolderButton"))->click();
  dlg.findChild<CButtonST*>(QStringLiteral("startStopButton"))->click();
  // The fake gives 7 to its first job and refuses job queries for a handle it does not know.
  const LibJobHandle job = 7;
  lib.QueueFileDone("https://download.brenmoor.example/download/ob_tw/OB_TW_Setup.exe,/home/player/Games/Orbeth/OB_TW_Setup.exe");
  lib.Post(LIB_EVENT_FILE_DONE, job);
  deliver();

  // A minute and more of progress: the speed swings around 90 Mbit/s.
  for (int second = 1; second <= 85; ++second) {
    // Two sines of about 31 and 4 seconds keep the speed between 8.7 and 14.7 million bytes a
    // second, so it is never zero when the time left is divided by it.
    const int32_t speed = static_cast<int32_t>(11.7e6 + 2.2e6 * std::sin(second / 5.0) + 0.8e6 * std::sin(second * 1.7));
    lib.progress.speed = speed;
    lib.progress.total = 1610612736;
    // Ends at a third of the total: second 85 gives 536870912 of 1610612736 bytes, 33 percent. The
    // LL suffix keeps the product, over 45 thousand million, in 64 bits.
    lib.progress.done = 536870912LL * second / 85;
    lib.progress.percent = static_cast<int32_t>(lib.progress.done * 100 / lib.progress.total);
    lib.progress.filePercent = 62 * second / 85;
    lib.progress.elapsed = second;
    lib.progress.remaining = (lib.progress.total - lib.progress.done) / speed;
    lib.Post(LIB_EVENT_JOB_PROGRESS, job);
    deliver();
  }

  // The banner form has already returned, so three arguments mean "finished" here.
  if (argc == 3) {
    lib.Post(LIB_EVENT_JOB_FINISHED, job);
    deliver();
    // The installer would start from the message that run posts: draw before it.
    dlg.findChild<CButtonST*>(QStringLiteral("runButton"))->click();
  }

  dlg.show();
  // wait() counts only signals that come after it is called, so a picture that has already loaded
  // would cost the full ten seconds without the check before it.
  if (loaded.isEmpty()) loaded.wait(10000);
  QApplication::processEvents();
  const bool ok = dlg.grab().save(QString::fromLocal8Bit(argv[1]));
  if (!ok) std::fprintf(stderr, "qdx_dialog_render: cannot write %s\n", argv[1]);
  return ok ? 0 : 1;
}
