/*
 * Draws the track, the filled part of the picture, the border and then the text, all from one
 * position. SetRange and SetPos both clamp that position to the range, and fill and label both
 * come from Percent, so they agree.
 */
#include "app/controls/CProgressST.h"

#include <QPainter>

#include <algorithm>

namespace {

const QColor kTrack(0x0A, 0x10, 0x1A);
const QColor kTrackBorder(0x2A, 0x3A, 0x56);
const QColor kText(0xF4, 0xF7, 0xFB);
const QColor kTextShadow(0, 0, 0, 170);

}  // namespace

CProgressST::CProgressST(QWidget* parent) : QWidget(parent) {}

void CProgressST::SetBitmap(const QPixmap& bar) {
  bar_ = bar;
  update();
}

void CProgressST::SetRange(int lower, int upper) {
  lower_ = lower;
  // An upper bound below the lower one is raised to it, because std::clamp needs ordered bounds.
  upper_ = std::max(lower, upper);
  SetPos(pos_);
}

void CProgressST::SetPos(int pos) {
  const int clamped = std::clamp(pos, lower_, upper_);
  if (clamped == pos_) return;
  pos_ = clamped;
  update();
}

int CProgressST::Percent() const {
  if (upper_ == lower_) return 0;
  // Widened first, so that multiplying by 100 does not overflow an int. The division truncates:
  // position 2 in a range of 0 to 3 gives 200 / 3 = 66.
  return static_cast<int>(static_cast<long long>(pos_ - lower_) * 100 / (upper_ - lower_));
}

QString CProgressST::Text() const { return QString::asprintf("%d%%", Percent()); }

void CProgressST::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(rect(), kTrack);
  const int filled = inner.width() * Percent() / 100;
  if (filled > 0 && !bar_.isNull()) {
    // The picture lies over the whole bar; only the filled part of it shows.
    painter.save();
    painter.setClipRect(QRect(inner.left(), inner.top(), filled, inner.height()));
    painter.drawTiledPixmap(rect(), bar_);
    painter.restore();
  }
  painter.setPen(kTrackBorder);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  const QString text = Text();
  painter.setPen(kTextShadow);
  painter.drawText(rect().translated(1, 1), Qt::AlignCenter, text);
  painter.setPen(kText);
  painter.drawText(rect(), Qt::AlignCenter, text);
}
