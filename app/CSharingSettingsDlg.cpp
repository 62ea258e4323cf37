/*
 * Builds the sharing controls from an EngineSharingChoice and turns them back into one. The
 * constructor makes the sharing radio buttons for both forms but the limit controls for
 * Form::Settings alone, so in the question those pointers stay null and form_ must be tested
 * before they are used. Choice() reads the live controls, so the caller runs the dialog first and
 * asks for the choice while the dialog still exists.
 */
#include "app/CSharingSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "ndx/nodrixqos/util/utSettings.h"

namespace {

// These are item indexes of the upload combo box and must follow the order of its addItem calls in
// the constructor.
constexpr int kPercentItem = 0;
constexpr int kRateItem = 1;
constexpr int kDefaultPercent = 80;
// What a rate field offers first when the file names none.
constexpr int kDefaultUploadRate = 1024;
constexpr int kDefaultDownloadRate = 2048;
constexpr int kMaxRate = static_cast<int>(kMaxDownloadLimitKiB);

// The range is set here because a new spin box stops at 99 and would cut a later value such as
// 2048 down to that. The parent owns the box.
QSpinBox* makeRate(QWidget* parent, const char* name) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(1, kMaxRate);
  box->setSuffix(QStringLiteral(" KiB/s"));
  return box;
}

}  // namespace

CSharingSettingsDlg::CSharingSettingsDlg(Form form, const EngineSharingChoice& shown, QWidget* parent)
    : QDialog(parent), form_(form) {
  setObjectName(QStringLiteral("CSharingSettingsDlg"));
  setWindowTitle(QStringLiteral("分享設定"));
  auto* layout = new QVBoxLayout(this);
  if (form == Form::Question) {
    auto* intro = new QLabel(
        QStringLiteral("下載引擎可以和其他玩家互相分享遊戲檔案，讓大家下載得更快。\n"
                       "請選擇是否分享（之後可在「分享設定」中更改）。"),
        this);
    intro->setObjectName(QStringLiteral("sharingQuestion"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
  }

  auto* sharing = new QGroupBox(QStringLiteral("與其他玩家分享"), this);
  auto* sharingLayout = new QVBoxLayout(sharing);
  on_ = new QRadioButton(QStringLiteral("開啟"), sharing);
  on_->setObjectName(QStringLiteral("sharingOn"));
  lan_ = new QRadioButton(QStringLiteral("只在區域網路"), sharing);
  lan_->setObjectName(QStringLiteral("sharingLan"));
  off_ = new QRadioButton(QStringLiteral("關閉"), sharing);
  off_->setObjectName(QStringLiteral("sharingOff"));
  for (QRadioButton* button : {on_, lan_, off_}) sharingLayout->addWidget(button);
  // An unset mode counts as "on", and text other than "lan" or "off" also falls through to it, so
  // one button is checked from the start.
  const std::string mode = shown.sharing.value_or("on");
  (mode == "lan" ? lan_ : mode == "off" ? off_ : on_)->setChecked(true);
  layout->addWidget(sharing);

  if (form == Form::Settings) {
    auto* limits = new QFormLayout;
    auto* upload = new QHBoxLayout;
    uploadValue_ = makeRate(this, "uploadValue");
    uploadKind_ = new QComboBox(this);
    uploadKind_->setObjectName(QStringLiteral("uploadKind"));
    uploadKind_->addItem(QStringLiteral("下載速度的百分比"));
    uploadKind_->addItem(QStringLiteral("固定速度"));
    upload->addWidget(uploadValue_);
    upload->addWidget(uploadKind_);
    limits->addRow(QStringLiteral("上傳速度上限"), upload);
    // The range must fit the kind before a value is set, because the spin box clamps to it: 2048
    // set under the percent range would become 1000.
    const auto showKind = [this](int kind) {
      const bool percent = kind == kPercentItem;
      uploadValue_->setRange(1, percent ? 1000 : kMaxRate);
      uploadValue_->setSuffix(percent ? QStringLiteral(" %") : QStringLiteral(" KiB/s"));
    };
    // The last character tells the kind: "80%" selects the percentage with the value 80, "1024"
    // the fixed rate 1024.
    const std::string uploadText = shown.uploadLimit.value_or(std::to_string(kDefaultPercent) + "%");
    const bool percent = !uploadText.empty() && uploadText.back() == '%';
    uploadKind_->setCurrentIndex(percent ? kPercentItem : kRateItem);
    // Called by hand, as the index signal is connected further down. Were it connected before this
    // point, a change of index would replace the given value with a default.
    showKind(uploadKind_->currentIndex());
    // The file's values are checked numbers; one beyond the field shows as its most.
    const int64_t uploadShown = std::stoll(percent ? uploadText.substr(0, uploadText.size() - 1) : uploadText);
    // The minimum is taken in 64 bits so that the cast to int cannot overflow.
    uploadValue_->setValue(static_cast<int>(std::min<int64_t>(uploadShown, kMaxRate)));
    // A kind chosen anew starts at its own default.
    connect(uploadKind_, &QComboBox::currentIndexChanged, this, [this, showKind](int kind) {
      showKind(kind);
      uploadValue_->setValue(kind == kPercentItem ? kDefaultPercent : kDefaultUploadRate);
    });

    auto* download = new QHBoxLayout;
    downloadLimited_ = new QCheckBox(QStringLiteral("限制為"), this);
    downloadLimited_->setObjectName(QStringLiteral("downloadLimited"));
    downloadValue_ = makeRate(this, "downloadValue");
    download->addWidget(downloadLimited_);
    download->addWidget(downloadValue_);
    limits->addRow(QStringLiteral("下載速度上限"), download);
    // Unset and "0" both mean no limit: the check box is then clear and the greyed field holds
    // 2048, ready for when the player ticks it.
    const int64_t limit = shown.downloadLimit ? std::stoll(*shown.downloadLimit) : 0;
    downloadLimited_->setChecked(limit > 0);
    downloadValue_->setValue(limit > 0 ? static_cast<int>(limit) : kDefaultDownloadRate);
    // The toggled signal is connected after the check box got its state, so the field's first
    // enabled state is set here.
    downloadValue_->setEnabled(limit > 0);
    connect(downloadLimited_, &QCheckBox::toggled, downloadValue_, &QWidget::setEnabled);
    layout->addLayout(limits);
  }

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("確定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  if (form == Form::Settings) {
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
  }
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// In the settings form all three values are filled in, even those that were unset when the dialog
// opened. A field at 80 gives "80%" or "80" depending on the kind, and a cleared download check
// box gives "0".
EngineSharingChoice CSharingSettingsDlg::Choice() const {
  EngineSharingChoice choice;
  choice.sharing = on_->isChecked() ? "on" : lan_->isChecked() ? "lan" : "off";
  // The question has no limit controls to read, so their values stay unset.
  if (form_ == Form::Question) return choice;
  choice.uploadLimit =
      std::to_string(uploadValue_->value()) + (uploadKind_->currentIndex() == kPercentItem ? "%" : "");
  choice.downloadLimit = downloadLimited_->isChecked() ? std::to_string(downloadValue_->value()) : "0";
  return choice;
}

// QDialog sends both Escape and the closing of the window through this virtual method, so one
// override covers both.
void CSharingSettingsDlg::reject() {
  // The question is answered, not dismissed: Escape or closing takes what is chosen.
  if (form_ == Form::Question) {
    accept();
    return;
  }
  QDialog::reject();
}
