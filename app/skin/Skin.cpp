#include "app/skin/Skin.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// One palette for every picture: deep slate panels, steel-blue lines and the gold of
// the speed graph's bars as the accent.
const QColor kPanelTop(0x1B, 0x27, 0x3A);
const QColor kPanelBottom(0x10, 0x18, 0x26);
const QColor kField(0x0A, 0x10, 0x1A);
const QColor kFieldBorder(0x2A, 0x3A, 0x56);
const QColor kLine(0x2B, 0x3C, 0x58);
const QColor kCaption(0xA9, 0xBC, 0xD8);
const QColor kTitle(0xDC, 0xE5, 0xF2);
const QColor kGold(0xD5, 0xBA, 0x11);
const QColor kGoldLight(0xF2, 0xDA, 0x62);
const QColor kGoldDeep(0xA8, 0x8E, 0x0A);
const QColor kSteel(0x4C, 0x8D, 0xDB);

constexpr QRgb kTransparentKey = 0xFFFF00FF;

// The dialog's client position of the panel picture; the panel is laid out in the
// dialog's coordinates so that its captions line up with the value labels.
constexpr int kPanelX = 363;
constexpr int kPanelY = 20;

QFont skinFont(qreal pixelSize, bool bold = false) {
  QFont font;
  font.setFamilies(SkinFontFamilies());
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// Draws a text whose ideographs are centred on centreY. Chinese glyphs sit from
// about 0.88 em above the baseline to 0.12 em below it, so the baseline goes 0.38 em
// below the centre; the font's own ascent and descent are far wider than the glyphs.
void drawCentredText(QPainter& painter, const QFont& font, qreal x, qreal centreY,
                     const QString& text, const QColor& color) {
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QPointF(x, std::round(centreY + 0.38 * font.pixelSize())), text);
}

qreal textWidth(const QFont& font, const QString& text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

QImage newCanvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Turns a drawing with soft edges into an opaque picture on the transparent key: a
// pixel at least half covered keeps its own colour at full strength, any other
// becomes the key. Blending the edges into magenta would leave a pink fringe once
// the button cuts the key colour away.
QPixmap keyed(const QImage& drawing) {
  QImage image = drawing.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      row[x] = qAlpha(p) < 128 ? kTransparentKey : qRgb(qRed(p), qGreen(p), qBlue(p));
    }
  }
  return QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32));
}

QLinearGradient vertical(qreal top, qreal bottom, const QColor& from, const QColor& to) {
  QLinearGradient gradient(0, top, 0, bottom);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  return gradient;
}

// The emblem of the icon and the title bar: a gold arrow into a tray on a slate
// tile, drawn in a 256-unit square scaled into box.
void drawEmblem(QPainter& painter, const QRectF& box, bool detailed) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 256.0, box.height() / 256.0);

  const QRectF tile(8, 8, 240, 240);
  painter.setPen(detailed ? QPen(QColor(0x56, 0x70, 0x9F), 4) : Qt::NoPen);
  painter.setBrush(vertical(8, 248, QColor(0x30, 0x46, 0x72), QColor(0x12, 0x1A, 0x2A)));
  painter.drawRoundedRect(tile, 52, 52);
  if (detailed) {
    // A soft sheen over the upper half.
    QPainterPath sheen;
    sheen.addRoundedRect(QRectF(14, 14, 228, 110), 46, 46);
    painter.setPen(Qt::NoPen);
    painter.setBrush(vertical(14, 124, QColor(255, 255, 255, 46), QColor(255, 255, 255, 0)));
    painter.drawPath(sheen);
  }

  QLinearGradient gold = vertical(40, 220, kGoldLight, kGoldDeep);
  QPainterPath arrow;
  arrow.moveTo(106, 40);
  arrow.lineTo(150, 40);
  arrow.lineTo(150, 118);
  arrow.lineTo(192, 118);
  arrow.lineTo(128, 182);
  arrow.lineTo(64, 118);
  arrow.lineTo(106, 118);
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(gold);
  painter.drawPath(arrow);

  QPainterPath tray;
  tray.moveTo(52, 168);
  tray.lineTo(52, 208);
  tray.lineTo(204, 208);
  tray.lineTo(204, 168);
  QPen trayPen(QBrush(gold), 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(trayPen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tray);
  painter.restore();
}

// ---- Buttons -----------------------------------------------------------------------

enum class ButtonState { Hover, Normal, Disabled };
enum class Glyph { None, Download, Stop, Run, Close, Ring };

struct ButtonLook {
  QColor top;
  QColor bottom;
  QColor border;
  QColor sheen;
  QColor ink;    // caption
  QColor glyph;  // the small symbol before the caption
};

ButtonLook lookOf(ButtonState state) {
  switch (state) {
    case ButtonState::Hover:
      return {kGoldLight, QColor(0xC2, 0xA3, 0x12), QColor(0xFF, 0xEA, 0x8C),
              QColor(255, 255, 255, 90), QColor(0x1B, 0x1F, 0x27), QColor(0x1B, 0x1F, 0x27)};
    case ButtonState::Normal:
      return {QColor(0x35, 0x4B, 0x72), QColor(0x20, 0x2E, 0x4A), QColor(0x5A, 0x75, 0xA6),
              QColor(255, 255, 255, 40), QColor(0xEA, 0xF0, 0xF8), kGoldLight};
    case ButtonState::Disabled:
      break;
  }
  return {QColor(0x25, 0x2C, 0x38), QColor(0x1F, 0x25, 0x30), QColor(0x36, 0x40, 0x51),
          QColor(0, 0, 0, 0), QColor(0x5E, 0x68, 0x7A), QColor(0x5E, 0x68, 0x7A)};
}

// Draws a symbol into a square of side s whose top left is at (x, y).
void drawGlyph(QPainter& painter, Glyph glyph, qreal x, qreal y, qreal s, const QColor& color) {
  painter.save();
  painter.translate(x, y);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  switch (glyph) {
    case Glyph::Download: {
      QPainterPath arrow;
      arrow.moveTo(s * 0.36, 0);
      arrow.lineTo(s * 0.64, 0);
      arrow.lineTo(s * 0.64, s * 0.42);
      arrow.lineTo(s * 0.92, s * 0.42);
      arrow.lineTo(s * 0.5, s * 0.82);
      arrow.lineTo(s * 0.08, s * 0.42);
      arrow.lineTo(s * 0.36, s * 0.42);
      arrow.closeSubpath();
      painter.drawPath(arrow);
      painter.drawRect(QRectF(0, s * 0.9, s, s * 0.14));
      break;
    }
    case Glyph::Stop:
      painter.drawRoundedRect(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84), 1.5, 1.5);
      break;
    case Glyph::Run: {
      QPainterPath triangle;
      triangle.moveTo(s * 0.12, 0);
      triangle.lineTo(s * 0.98, s * 0.5);
      triangle.lineTo(s * 0.12, s);
      triangle.closeSubpath();
      painter.drawPath(triangle);
      break;
    }
    case Glyph::Close:
      painter.setPen(QPen(color, s * 0.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(s * 0.1, s * 0.1), QPointF(s * 0.9, s * 0.9));
      painter.drawLine(QPointF(s * 0.9, s * 0.1), QPointF(s * 0.1, s * 0.9));
      break;
    case Glyph::Ring:
      painter.setPen(QPen(color, s * 0.18));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
      break;
    case Glyph::None:
      break;
  }
  painter.restore();
}

QPixmap drawButton(QSize size, const QString& caption, Glyph glyph, ButtonState state,
                   int fontPixels) {
  QImage image = newCanvas(size.width(), size.height());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const ButtonLook look = lookOf(state);
  const qreal w = size.width();
  const qreal h = size.height();

  const QRectF frame(0.5, 0.5, w - 1, h - 1);
  painter.setPen(QPen(look.border, 1));
  painter.setBrush(vertical(0, h, look.top, look.bottom));
  painter.drawRoundedRect(frame, 4, 4);
  if (look.sheen.alpha() > 0) {
    painter.setPen(QPen(look.sheen, 1));
    painter.drawLine(QPointF(4, 1.5), QPointF(w - 4, 1.5));
  }

  const QFont font = skinFont(fontPixels, state == ButtonState::Hover);
  const qreal captionWidth = textWidth(font, caption);
  const qreal glyphSize = glyph == Glyph::None ? 0 : std::round(h * 0.42);
  const qreal gap = glyph == Glyph::None || caption.isEmpty() ? 0 : 6;
  const qreal left = std::round((w - glyphSize - gap - captionWidth) / 2);
  if (glyph != Glyph::None) {
    drawGlyph(painter, glyph, left, std::round((h - glyphSize) / 2), glyphSize, look.glyph);
  }
  if (!caption.isEmpty()) {
    drawCentredText(painter, font, left + glyphSize + gap, h / 2, caption, look.ink);
  }
  painter.end();
  return keyed(image);
}

struct ButtonPictures {
  int hover;
  int normal;
  int disabled;
  QSize size;
  const char16_t* caption;
  Glyph glyph;
  int fontPixels;
};

// The bottom row holds three 110-pixel buttons 118 pixels apart; the change-folder
// button ends where the value fields end.
const ButtonPictures kButtons[] = {
    {kSkinChangeFolderHover, kSkinChangeFolderNormal, kSkinChangeFolderDisabled, {67, 22},
     u"變更資料夾", Glyph::None, 11},
    {kSkinSpareHover, kSkinSpareNormal, kSkinSpareDisabled, {22, 22}, u"", Glyph::Ring, 11},
    {kSkinStartHover, kSkinStartNormal, kSkinStartDisabled, {110, 24}, u"開始下載",
     Glyph::Download, 12},
    {kSkinStopHover, kSkinStopNormal, kSkinStopDisabled, {110, 24}, u"中止下載", Glyph::Stop,
     12},
    {kSkinRunHover, kSkinRunNormal, kSkinRunDisabled, {110, 24}, u"執行", Glyph::Run, 12},
    {kSkinCloseHover, kSkinCloseNormal, kSkinCloseDisabled, {110, 24}, u"關閉", Glyph::Close,
     12},
};

QPixmap drawButtonResource(int id) {
  for (const ButtonPictures& button : kButtons) {
    ButtonState state;
    if (id == button.hover) {
      state = ButtonState::Hover;
    } else if (id == button.normal) {
      state = ButtonState::Normal;
    } else if (id == button.disabled) {
      state = ButtonState::Disabled;
    } else {
      continue;
    }
    return drawButton(button.size, QString::fromUtf16(button.caption), button.glyph, state,
                      button.fontPixels);
  }
  return {};
}

// ---- Check box and progress fills -------------------------------------------------

QPixmap drawCheckBox(bool checked) {
  QImage image = newCanvas(16, 16);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0.5, 0.5, 15, 15);
  if (checked) {
    painter.setPen(QPen(QColor(0xFF, 0xEA, 0x8C), 1));
    painter.setBrush(vertical(0, 16, kGoldLight, kGoldDeep));
  } else {
    painter.setPen(QPen(QColor(0x5A, 0x75, 0xA6), 1));
    painter.setBrush(kField);
  }
  painter.drawRoundedRect(box, 3, 3);
  if (checked) {
    QPainterPath tick;
    tick.moveTo(3.5, 8.5);
    tick.lineTo(6.5, 11.5);
    tick.lineTo(12.5, 4.5);
    painter.setPen(QPen(QColor(0x1B, 0x1F, 0x27), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  }
  painter.end();
  return keyed(image);
}

// A bar fill as wide as the bars: the progress control shows as much of it as the
// position covers, so the shading stays put while the bar grows.
QPixmap drawProgressFill(const QColor& light, const QColor& base, const QColor& deep) {
  constexpr int kWidth = 286;
  constexpr int kHeight = 18;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient body(0, 0, 0, kHeight);
  body.setColorAt(0, light);
  body.setColorAt(0.45, base);
  body.setColorAt(1, deep);
  painter.fillRect(image.rect(), body);
  // Fine diagonal ribs give the bar some texture without disturbing its text.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 26), 3));
  for (int x = -kHeight; x < kWidth + kHeight; x += 10) {
    painter.drawLine(QPointF(x, kHeight), QPointF(x + kHeight, 0));
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QColor(255, 255, 255, 70));
  painter.drawLine(0, 0, kWidth - 1, 0);
  painter.end();
  return QPixmap::fromImage(image);
}

// ---- Frame, panel and graph -------------------------------------------------------

QPixmap drawFrameTop() {
  QImage image(748, 21, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), vertical(0, 21, QColor(0x2A, 0x3B, 0x58), QColor(0x18, 0x22, 0x35)));
  painter.setPen(QColor(255, 255, 255, 30));
  painter.drawLine(0, 0, 747, 0);
  painter.setPen(kGoldDeep);
  painter.drawLine(0, 20, 747, 20);
  drawEmblem(painter, QRectF(6, 3, 15, 15), false);
  painter.setRenderHint(QPainter::TextAntialiasing);
  drawCentredText(painter, skinFont(11, true), 27, 10.5, QStringLiteral("Orbeth Downloader"),
                  kTitle);
  painter.end();
  return QPixmap::fromImage(image);
}

QPixmap drawFrameBottom() {
  QImage image(748, 21, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), vertical(0, 21, QColor(0x18, 0x22, 0x35), QColor(0x0F, 0x16, 0x23)));
  painter.setPen(kLine);
  painter.drawLine(0, 0, 747, 0);
  painter.end();
  return QPixmap::fromImage(image);
}

QPixmap drawFrameLeft() {
  QImage image(21, 396, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient across(0, 0, 21, 0);
  across.setColorAt(0, QColor(0x22, 0x31, 0x4B));
  across.setColorAt(1, QColor(0x14, 0x1D, 0x2E));
  painter.fillRect(image.rect(), across);
  painter.setPen(kLine);
  painter.drawLine(20, 0, 20, 395);
  // The first row lies under the top bar's last one and repeats its gold line, so
  // the line runs through whichever picture is drawn on top.
  painter.setPen(kGoldDeep);
  painter.drawLine(0, 0, 20, 0);
  painter.end();
  return QPixmap::fromImage(image);
}

// A rectangle given in dialog client coordinates, moved into the panel picture.
QRectF onPanel(qreal x, qreal y, qreal w, qreal h) {
  return QRectF(x - kPanelX, y - kPanelY, w, h);
}

void drawField(QPainter& painter, const QRectF& rect) {
  painter.setPen(QPen(kFieldBorder, 1));
  painter.setBrush(kField);
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// A caption with the gold bullet before it, centred on a row of the dialog.
void drawCaption(QPainter& painter, qreal x, qreal centreY, const char16_t* text) {
  const QRectF bullet = onPanel(x - 7, centreY - 2, 3, 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kGold);
  painter.drawRect(bullet);
  drawCentredText(painter, skinFont(12), x - kPanelX, centreY - kPanelY,
                  QString::fromUtf16(text), kCaption);
}

void drawDivider(QPainter& painter, qreal y) {
  QLinearGradient fade(onPanel(378, 0, 0, 0).x(), 0, onPanel(734, 0, 0, 0).x(), 0);
  fade.setColorAt(0, QColor(kLine.red(), kLine.green(), kLine.blue(), 0));
  fade.setColorAt(0.15, kLine);
  fade.setColorAt(0.85, kLine);
  fade.setColorAt(1, QColor(kLine.red(), kLine.green(), kLine.blue(), 0));
  painter.setPen(QPen(QBrush(fade), 1));
  const qreal py = y - kPanelY + 0.5;
  painter.drawLine(QPointF(378 - kPanelX, py), QPointF(734 - kPanelX, py));
}

QPixmap drawPanel() {
  QImage image(385, 396, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), vertical(0, 396, kPanelTop, kPanelBottom));
  // The seam against the banner on the left.
  painter.setPen(kLine);
  painter.drawLine(0, 0, 0, 395);
  painter.setPen(QColor(0, 0, 0, 70));
  painter.drawLine(1, 0, 1, 395);
  painter.setPen(kGoldDeep);
  painter.drawLine(0, 0, 384, 0);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // Value fields behind the transparent value labels (each label sits 4 pixels in).
  drawField(painter, onPanel(450, 24, 279, 22));   // file name
  drawField(painter, onPanel(450, 55, 279, 22));   // received
  drawField(painter, onPanel(450, 86, 279, 22));   // total
  drawField(painter, onPanel(454, 130, 97, 22));   // elapsed
  drawField(painter, onPanel(628, 130, 101, 22));  // remaining
  drawField(painter, onPanel(443, 352, 211, 22));  // folder

  // The speed box: a header row with the speed text above the graph, which paints
  // its own background into the hole at 385, 191.
  const QRectF speedBox = onPanel(383, 165, 346, 97);
  painter.setPen(QPen(kFieldBorder, 1));
  painter.setBrush(QColor(0x14, 0x1E, 0x30));
  painter.drawRoundedRect(speedBox.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  painter.setPen(kFieldBorder);
  painter.drawLine(onPanel(384, 190.5, 0, 0).topLeft(), onPanel(728, 190.5, 0, 0).topLeft());

  drawCaption(painter, 388, 35, u"檔案名");
  drawCaption(painter, 388, 66, u"接收大小");
  drawCaption(painter, 388, 97, u"檔案大小");
  drawCaption(painter, 388, 141, u"經過時間");
  drawCaption(painter, 570, 141, u"剩餘時間");
  drawCaption(painter, 396, 178, u"下載速度");
  drawCaption(painter, 388, 291, u"目前進度");
  drawCaption(painter, 388, 321, u"整體進度");
  drawCaption(painter, 388, 363, u"儲存位置");

  drawDivider(painter, 117);
  drawDivider(painter, 159);
  drawDivider(painter, 270);
  drawDivider(painter, 341);
  drawDivider(painter, 383);
  painter.end();
  return QPixmap::fromImage(image);
}

QPixmap drawGraphBackground() {
  constexpr int kWidth = 342;
  constexpr int kHeight = 69;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), vertical(0, kHeight, QColor(0x0E, 0x16, 0x24), QColor(0x08, 0x0D, 0x16)));
  // Vertical lines fall on the gap columns between bars (every tenth bar), the
  // horizontal ones at a quarter, half and three quarters of the scale.
  painter.setPen(QPen(QColor(0x16, 0x21, 0x33), 1, Qt::DotLine));
  for (int x = 50; x < kWidth; x += 50) painter.drawLine(x, 0, x, kHeight - 1);
  painter.setPen(QColor(0x1C, 0x29, 0x3E));
  for (int quarter = 1; quarter < 4; ++quarter) {
    const int y = kHeight - 1 - quarter * kHeight / 4;
    painter.drawLine(0, y, kWidth - 1, y);
  }
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = skinFont(9);
  const QString unit = QStringLiteral("100 Mbit/s");
  drawCentredText(painter, font, kWidth - 4 - textWidth(font, unit), 7, unit,
                  QColor(0x3E, 0x55, 0x7C));
  painter.end();
  return QPixmap::fromImage(image);
}

QPixmap drawBitmap(int id) {
  switch (id) {
    case kSkinCheckUnchecked:
      return drawCheckBox(false);
    case kSkinCheckChecked:
      return drawCheckBox(true);
    case kSkinProgressFile:
      return drawProgressFill(QColor(0xF6, 0xE2, 0x7A), kGold, kGoldDeep);
    case kSkinProgressJob:
      return drawProgressFill(QColor(0x8D, 0xBE, 0xF4), kSteel, QColor(0x2C, 0x63, 0xA8));
    case kSkinFrameTop:
      return drawFrameTop();
    case kSkinFrameBottom:
      return drawFrameBottom();
    case kSkinFrameLeft:
      return drawFrameLeft();
    case kSkinPanel:
      return drawPanel();
    case kSkinGraphBackground:
      return drawGraphBackground();
    default:
      return drawButtonResource(id);
  }
}

}  // namespace

QStringList SkinFontFamilies() {
  return {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans TC")};
}

QPixmap LoadSkinBitmap(int id) {
  static QHash<int, QPixmap> cache;
  const auto found = cache.constFind(id);
  if (found != cache.constEnd()) return *found;
  QPixmap pixmap = drawBitmap(id);
  if (!pixmap.isNull()) cache.insert(id, pixmap);
  return pixmap;
}

QPixmap RenderSkinIcon(int size) {
  QImage image = newCanvas(size, size);
  QPainter painter(&image);
  drawEmblem(painter, QRectF(0, 0, size, size), size >= 32);
  painter.end();
  return QPixmap::fromImage(image);
}

QIcon LoadSkinIcon(int id) {
  if (id != kSkinIcon) return {};
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(RenderSkinIcon(size));
  return icon;
}

QList<int> SkinBitmapIds() {
  QList<int> ids;
  for (const ButtonPictures& button : kButtons) ids << button.hover << button.normal << button.disabled;
  ids << kSkinCheckUnchecked << kSkinCheckChecked << kSkinProgressFile << kSkinProgressJob
      << kSkinFrameTop << kSkinFrameBottom << kSkinFrameLeft << kSkinPanel
      << kSkinGraphBackground;
  std::sort(ids.begin(), ids.end());
  return ids;
}
