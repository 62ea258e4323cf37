// A button drawn entirely from pictures: one for the pointer over it, one for rest
// and one for disabled. As a check box it shows one picture checked and another
// unchecked.
//
// Magenta (0xFF00FF) in the pictures is transparent, so the panel behind shows
// through the rounded corners. While pressed, the hover picture shifts one pixel
// down and right. GUI thread only; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class CButtonST : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CButtonST(QWidget* parent = nullptr);

  // Sets the three pictures of a push button and takes the size of the normal one.
  void SetBitmaps(const QPixmap& hover, const QPixmap& normal, const QPixmap& disabled);

  // Makes the button a check box with its two pictures, sized like the checked one.
  void SetCheckBitmaps(const QPixmap& checked, const QPixmap& unchecked);

  // True while the pointer is over the button.
  bool IsHovering() const { return hovering_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap hover_;
  QPixmap normal_;
  QPixmap disabled_;
  QPixmap checked_;
  QPixmap unchecked_;
  bool hovering_ = false;
};
