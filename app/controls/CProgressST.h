// A progress bar filled with a picture and labelled with its percentage ("42%").
//
// The picture lies over the whole bar and shows where the bar is filled, so its
// shading stays in place as the bar grows; the rest is an empty dark track. GUI thread only; owned by its
// parent widget.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class CProgressST : public QWidget {
  Q_OBJECT

 public:
  explicit CProgressST(QWidget* parent = nullptr);

  // The picture of a full bar, best made the size of the control.
  void SetBitmap(const QPixmap& bar);

  // The range of positions; 0 to 100 unless set.
  void SetRange(int lower, int upper);

  // Moves the bar, clamped to the range, and repaints when it changed.
  void SetPos(int pos);
  int GetPos() const { return pos_; }

  // The text drawn on the bar: the position as a percentage of the range, "%d%%".
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int Percent() const;

  QPixmap bar_;
  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
};
