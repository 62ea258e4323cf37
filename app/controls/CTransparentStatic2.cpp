#include "app/controls/CTransparentStatic2.h"

#include <QPalette>

CTransparentStatic2::CTransparentStatic2(QWidget* parent) : QLabel(parent) {
  // Without a background fill Qt paints the parent first, so only the text is ours.
  setAutoFillBackground(false);
}

void CTransparentStatic2::SetTextColor(const QColor& color) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, color);
  setPalette(palette);
}
