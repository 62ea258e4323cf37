#include "app/CResumeDlg.h"

#include "app/skin/Skin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>


namespace {

// The dialog is laid out in dialog units of an 8-point dialog font at 96 dpi, whose
// average character cell is 6 x 13 pixels: a unit is a quarter of its width and an
// eighth of its height.
QRect fromDialogUnits(int x, int y, int w, int h) {
  return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}

// Texts are taller than their dialog-unit boxes in the CJK font; grow such a box
// about its centre so that no glyph is clipped.
QRect fitTextHeight(QRect box, const QFont& font) {
  const int needed = QFontMetrics(font).height();
  if (box.height() >= needed) return box;
  const int centre = box.center().y();
  box.setTop(centre - needed / 2);
  box.setHeight(needed);
  return box;
}

}  // namespace

CResumeDlg::CResumeDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("CResumeDlg"));
  setWindowTitle(QStringLiteral("이어받기 "));
  QFont font;
  font.setFamilies(SkinFontFamilies());
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(fromDialogUnits(0, 0, 154, 80).size());

  // Creation order is the tab order: check box, confirm, cancel.
  applyToAllCheck_ = new QCheckBox(QStringLiteral("適用整體檔案"), this);
  applyToAllCheck_->setObjectName(QStringLiteral("applyToAllCheck"));
  applyToAllCheck_->setGeometry(fitTextHeight(fromDialogUnits(44, 37, 66, 10), font));
  applyToAllCheck_->setChecked(applyToAll_ == 1);

  confirmButton_ = new QPushButton(QStringLiteral("確認"), this);
  confirmButton_->setObjectName(QStringLiteral("confirmButton"));
  confirmButton_->setGeometry(fromDialogUnits(18, 53, 50, 14));

  auto* existsText = new QLabel(QStringLiteral("下載的檔案已存在。"), this);
  existsText->setObjectName(QStringLiteral("existsText"));
  existsText->setGeometry(fitTextHeight(fromDialogUnits(20, 12, 114, 8), font));

  auto* resumeText = new QLabel(QStringLiteral("是否繼續上次的下載？"), this);
  resumeText->setObjectName(QStringLiteral("resumeText"));
  resumeText->setGeometry(fitTextHeight(fromDialogUnits(34, 23, 86, 8), font));

  cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setGeometry(fromDialogUnits(86, 52, 50, 14));

  // Neither button is a default button: Enter on the check box ends the dialog
  // without an answer, as Escape does.
  for (QPushButton* button : {confirmButton_, cancelButton_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(confirmButton_, &QPushButton::clicked, this, [this] {
    resume_ = 1;
    close();
  });
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    resume_ = 0;
    close();
  });
  applyToAllCheck_->setFocus();
}

void CResumeDlg::closeEvent(QCloseEvent* event) {
  // Only a close request reads the check box; Enter and Escape end the dialog
  // without one and keep the initial answer.
  applyToAll_ = applyToAllCheck_->isChecked() ? 1 : 0;
  QDialog::closeEvent(event);
}

void CResumeDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses the button that has the focus; anywhere else it ends the
    // dialog as it stands.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}
