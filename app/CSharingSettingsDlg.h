// The player's sharing settings: whether the download engine shares game files
// with other players (with all, only on the local network, or with none), how
// fast it may send to them, and how fast both ways of downloading may receive.
//
// Two forms: the settings window, which shows every setting, and the question
// asked before the first engine download, which shows only the sharing choice
// and cannot be cancelled. The dialog only edits: the caller reads Choice()
// after it was accepted and writes it. GUI thread only; the caller owns it.
#pragma once

#include <QDialog>

#include "app/common/EngineSharingFile.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

class CSharingSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  enum class Form { Settings, Question };

  // Shows the choice; what it leaves unset shows the defaults (sharing on, 80 %
  // of the download rate, no download limit).
  CSharingSettingsDlg(Form form, const EngineSharingChoice& shown, QWidget* parent = nullptr);

  // What the controls show, in the settings file's values. The question's
  // choice holds the sharing alone.
  EngineSharingChoice Choice() const;

 protected:
  void reject() override;

 private:
  Form form_;
  QRadioButton* on_ = nullptr;
  QRadioButton* lan_ = nullptr;
  QRadioButton* off_ = nullptr;
  QComboBox* uploadKind_ = nullptr;
  QSpinBox* uploadValue_ = nullptr;
  QCheckBox* downloadLimited_ = nullptr;
  QSpinBox* downloadValue_ = nullptr;
};
