/*
 * Runs each prompt as a modal dialog that lives on the stack for one call, then turns what the
 * player did into plain return values. Answers are read after exec() returns and before the dialog
 * is destroyed. No state is kept between calls.
 */
#include "app/CUserPrompts.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/CFolderBrowserDlg.h"
#include "app/CResumeDlg.h"
#include "app/CSharingSettingsDlg.h"

PromptAnswer CUserPrompts::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                      PromptButtons buttons, PromptIcon icon) {
  QMessageBox box(owner);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setWindowTitle(caption);
  box.setText(text);
  switch (icon) {
    case PromptIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case PromptIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case PromptIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
  }
  // The buttons not added stay null, so the comparisons below test pressed first. Without that, an
  // OK box that ended with no button pressed would match the null yes and answer Yes.
  QPushButton* ok = nullptr;
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  if (buttons == PromptButtons::YesNo) {
    yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Escape and closing the window count as the escape button: No here, and Ok in the box with
    // one button.
    box.setEscapeButton(no);
  } else {
    ok = box.addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }
  box.exec();
  const QAbstractButton* pressed = box.clickedButton();
  if (pressed && pressed == ok) return PromptAnswer::Ok;
  if (pressed && pressed == yes) return PromptAnswer::Yes;
  if (pressed && pressed == no) return PromptAnswer::No;
  return PromptAnswer::Failed;
}

// A cancelled browser and an accepted one with no folder selected both give nullopt, so a returned
// folder is never empty.
std::optional<QString> CUserPrompts::BrowseForFolder(QWidget* owner, const QString& title,
                                                     const QString& initialFolder,
                                                     const std::function<QString(const QString&)>& statusText) {
  CFolderBrowserDlg browser(title, initialFolder, statusText, owner);
  if (browser.exec() != QDialog::Accepted || browser.SelectedFolder().isEmpty()) return std::nullopt;
  return browser.SelectedFolder();
}

void CUserPrompts::AskResume(QWidget* owner, int* resume, int* applyToAll) {
  CResumeDlg dialog(owner);
  // The result of exec() is not needed, as the dialog's fields hold the answer however it ended:
  // Escape leaves 1 and 1, while the cancel button gives resume 0.
  dialog.exec();
  *resume = dialog.Resume();
  *applyToAll = dialog.ApplyToAll();
}

// The result of exec() is ignored because the question form turns a dismissal into acceptance.
// Choice() sets the sharing in either form, so the fallback to preselected is not reached.
QString CUserPrompts::AskSharing(QWidget* owner, const QString& preselected) {
  EngineSharingChoice shown;
  shown.sharing = preselected.toStdString();
  CSharingSettingsDlg dialog(CSharingSettingsDlg::Form::Question, shown, owner);
  dialog.exec();
  return QString::fromStdString(dialog.Choice().sharing.value_or(preselected.toStdString()));
}
