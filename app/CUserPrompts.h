// The player's prompts as real windows: message boxes, the folder browser
// (CFolderBrowserDlg), the resume question (CResumeDlg) and the sharing question
// (CSharingSettingsDlg), each modal. GUI thread
// only.
#pragma once

#include "app/IUserPrompts.h"

class CUserPrompts final : public IUserPrompts {
 public:
  PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption, PromptButtons buttons,
                          PromptIcon icon) override;
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& initialFolder,
                                         const std::function<QString(const QString&)>& statusText) override;
  void AskResume(QWidget* owner, int* resume, int* applyToAll) override;
  QString AskSharing(QWidget* owner, const QString& preselected) override;
};
