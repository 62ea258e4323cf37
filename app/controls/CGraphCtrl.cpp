#include "app/controls/CGraphCtrl.h"

#include "app/skin/Skin.h"

#include <QPainter>

#include <algorithm>

namespace {

const QColor kBarColor(213, 186, 17);
constexpr int kBarWidth = 3;
constexpr int kBarInset = 2;

}  // namespace

CGraphCtrl::CGraphCtrl(QWidget* parent)
    : QWidget(parent), background_(LoadSkinBitmap(kSkinGraphBackground)) {
  // Every pixel is painted from the buffer, so Qt need not clear behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(background_.size());
}

void CGraphCtrl::Push(int value) {
  std::move(history_.begin() + 1, history_.end(), history_.begin());
  history_.back() = std::min(value, 100);
}

void CGraphCtrl::Redraw() { repaint(); }

void CGraphCtrl::paintEvent(QPaintEvent*) {
  // The bars are composed over the background in a buffer first, so the window
  // never shows the background without its bars.
  const int width = this->width();
  const int height = this->height();
  if (width <= 0 || height <= 0) return;
  QPixmap buffer(size());
  buffer.fill(Qt::black);
  {
    QPainter painter(&buffer);
    painter.drawPixmap(0, 0, background_);
    const int step = width / kValueCount;
    for (int i = 0; i < kValueCount; ++i) {
      const int barHeight = static_cast<int>(history_[i] / 100.0 * height);
      if (barHeight > 0) {
        painter.fillRect(step * i + kBarInset, height - barHeight, kBarWidth, barHeight, kBarColor);
      }
    }
  }
  QPainter(this).drawPixmap(0, 0, buffer);
}
