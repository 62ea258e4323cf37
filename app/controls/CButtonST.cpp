/*
 * Paints a button from stored pictures, without help from the widget style. The setters cut out
 * the key colour once, fix the widget's size and ask for a repaint. Enter and leave events keep
 * the hover flag, which paintEvent combines with Qt's own checked, enabled and down states to pick
 * one picture.
 */
#include "app/controls/CButtonST.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QPainter>

namespace {

// Cuts the key colour out of a picture.
QPixmap withoutKeyColor(const QPixmap& picture) {
  if (picture.isNull()) return picture;
  QPixmap cut = picture;
  cut.setMask(picture.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
  return cut;
}

}  // namespace

CButtonST::CButtonST(QWidget* parent) : QAbstractButton(parent) {}

void CButtonST::SetBitmaps(const QPixmap& hover, const QPixmap& normal, const QPixmap& disabled) {
  hover_ = withoutKeyColor(hover);
  normal_ = withoutKeyColor(normal);
  disabled_ = withoutKeyColor(disabled);
  setFixedSize(normal_.size());
  update();
}

void CButtonST::SetCheckBitmaps(const QPixmap& checked, const QPixmap& unchecked) {
  checked_ = withoutKeyColor(checked);
  unchecked_ = withoutKeyColor(unchecked);
  setCheckable(true);
  setFixedSize(checked_.size());
  update();
}

QSize CButtonST::sizeHint() const {
  return isCheckable() ? checked_.size() : normal_.size();
}

void CButtonST::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A check box shows only its checked state; hover and press change nothing.
  if (isCheckable()) {
    painter.drawPixmap(0, 0, isChecked() ? checked_ : unchecked_);
    return;
  }
  if (!isEnabled()) {
    painter.drawPixmap(0, 0, disabled_);
  } else if (isDown()) {
    // The widget does not grow for the shift, so an equally large picture loses its last row and
    // column.
    painter.drawPixmap(1, 1, hover_);
  } else {
    painter.drawPixmap(0, 0, hovering_ ? hover_ : normal_);
  }
}

void CButtonST::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CButtonST::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}
