/*
 * A QLabel that draws its own text only when an elide mode is set for one-line text, and otherwise
 * leaves painting to QLabel.
 */
#include "app/controls/CTransparentStatic2.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>

CTransparentStatic2::CTransparentStatic2(QWidget* parent) : QLabel(parent) {
  // Without a background fill Qt paints the parent first, so only the text is ours.
  setAutoFillBackground(false);
}

void CTransparentStatic2::SetTextColor(const QColor& color) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, color);
  setPalette(palette);
}

void CTransparentStatic2::SetElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  update();
}

void CTransparentStatic2::paintEvent(QPaintEvent* event) {
  // elidedText shortens a single plain line, so wrapped and rich text stay with QLabel.
  if (elideMode_ == Qt::ElideNone || wordWrap() || textFormat() == Qt::RichText) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect area = contentsRect();
  // Shortened afresh at each paint, so the text follows the label's current width.
  const QString shown = fontMetrics().elidedText(text(), elideMode_, area.width());
  style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown, foregroundRole());
}
