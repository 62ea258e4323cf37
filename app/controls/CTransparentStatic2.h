// A text label without a background of its own: the skin behind it shows through,
// and a new text repaints what lies behind the old one.
//
// GUI thread only; owned by its parent widget.
#pragma once

#include <QColor>
#include <QLabel>

class CTransparentStatic2 : public QLabel {
  Q_OBJECT

 public:
  explicit CTransparentStatic2(QWidget* parent = nullptr);

  // The colour of the text.
  void SetTextColor(const QColor& color);

  // How a one-line text wider than the label is shortened when drawn; text()
  // keeps it whole. Qt::ElideNone (the default) cuts it off at the right edge.
  void SetElideMode(Qt::TextElideMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode elideMode_ = Qt::ElideNone;
};
