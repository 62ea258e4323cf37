// The question the main dialog asks when the library finds files of the job already
// in the download folder: continue the earlier download, and for all such files?
//
// Run it modally and read both answers after it has ended; the main dialog hands
// them to LibAnswerResume. The answers change only through the two buttons: ending
// the dialog with Enter or Escape leaves both at their initial value 1 (resume,
// apply to all). GUI thread only; the caller owns the dialog.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

class CResumeDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CResumeDlg(QWidget* parent = nullptr);

  // 1 when the answer applies to every such file of the job, 0 for this file only.
  int ApplyToAll() const { return applyToAll_; }

  // 1 to continue the earlier download, 0 to start the file again.
  int Resume() const { return resume_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int applyToAll_ = 1;
  int resume_ = 1;
  QCheckBox* applyToAllCheck_ = nullptr;
  QPushButton* confirmButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};
