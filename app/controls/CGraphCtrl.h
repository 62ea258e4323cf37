// The speed graph: the last 68 speed values as gold bars over the graph background
// picture, the newest at the right.
//
// It keeps no time of its own: the dialog pushes one value per progress event and
// asks for a redraw. GUI thread only; owned by its parent widget.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

class CGraphCtrl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kValueCount = 68;

  // Loads the background picture and takes its size.
  explicit CGraphCtrl(QWidget* parent = nullptr);

  // Drops the oldest value and appends min(value, 100) as the newest. Values are
  // percentages of the control's height; 0 or less draws no bar.
  void Push(int value);

  // Paints the control now, without waiting for the event loop.
  void Redraw();

  // The values, oldest first.
  const std::array<int, kValueCount>& History() const { return history_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<int, kValueCount> history_{};
  QPixmap background_;
};
