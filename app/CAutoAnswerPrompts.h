// Prompts that nobody sees: each message box is written to standard output as one
// line, "caption: text" with line breaks shown as "\n", and answered at once with
// its first button (OK or Yes); the folder browser is cancelled and the resume
// question keeps its initial answers, the sharing question its preselected one.
//
// Only the hidden option --answer-prompts-for-testing selects it, so that a test
// can run the program as a second instance without a player. GUI thread only.
#pragma once

#include "app/IUserPrompts.h"

class CAutoAnswerPrompts final : public IUserPrompts {
 public:
  PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption, PromptButtons buttons,
                          PromptIcon icon) override;
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& initialFolder,
                                         const std::function<QString(const QString&)>& statusText) override;
  void AskResume(QWidget* owner, int* resume, int* applyToAll) override;
  QString AskSharing(QWidget* owner, const QString& preselected) override;
};
