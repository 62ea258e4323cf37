// qdx_skin_render OUTDIR: writes the skin's pictures as PNG files.
//
// Every bitmap becomes OUTDIR/<id>.png, the icon OUTDIR/icon-<size>.png, and
// OUTDIR/preview.png puts the frame, panel and buttons where the dialog puts them.
#include "app/skin/Skin.h"

#include <QBitmap>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>

namespace {

struct Placement {
  int id;
  int x;
  int y;
};

// The dialog's picture positions: frame, panel, graph, progress fills and buttons.
constexpr Placement kPreview[] = {
    {kSkinFrameTop, 0, 0},        {kSkinFrameBottom, 0, 416},  {kSkinFrameLeft, 0, 20},
    {kSkinPanel, 363, 20},        {kSkinGraphBackground, 385, 191},
    {kSkinChangeFolderNormal, 662, 352}, {kSkinStartNormal, 384, 391},
    {kSkinRunDisabled, 502, 391}, {kSkinCloseHover, 620, 391},
};

QImage preview() {
  QImage image(748, 437, QImage::Format_RGB32);
  image.fill(QColor(0x30, 0x30, 0x30));
  QPainter painter(&image);
  for (const Placement& p : kPreview) {
    QPixmap pixmap = LoadSkinBitmap(p.id);
    // The key colour stands for "not drawn", as the bitmap button treats it.
    pixmap.setMask(pixmap.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    painter.drawPixmap(p.x, p.y, pixmap);
  }
  // Progress fills at a third and two thirds, as the bars would show them.
  painter.drawPixmap(441, 282, LoadSkinBitmap(kSkinProgressFile), 0, 0, 95, 18);
  painter.drawPixmap(441, 312, LoadSkinBitmap(kSkinProgressJob), 0, 0, 190, 18);
  painter.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool never shows a window, so it needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: qdx_skin_render OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "qdx_skin_render: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (int id : SkinBitmapIds()) {
    ok &= LoadSkinBitmap(id).save(out.filePath(QStringLiteral("%1.png").arg(id)));
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    ok &= RenderSkinIcon(size).save(out.filePath(QStringLiteral("icon-%1.png").arg(size)));
  }
  ok &= preview().save(out.filePath(QStringLiteral("preview.png")));
  if (!ok) std::fprintf(stderr, "qdx_skin_render: could not write every file\n");
  return ok ? 0 : 1;
}
