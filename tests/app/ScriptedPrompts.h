// Prompts answered from a script: message boxes take the next scripted answer (OK
// for an OK box when none is scripted), the folder browser returns the scripted
// folder, the resume question the scripted answers. Everything shown is kept.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/IUserPrompts.h"

namespace apptest {

struct ShownMessage {
  QString text;
  QString caption;
  PromptButtons buttons;
  PromptIcon icon;
  bool owned;
};

class ScriptedPrompts : public IUserPrompts {
 public:
  std::vector<ShownMessage> messages;
  std::deque<PromptAnswer> answers;

  std::optional<QString> folderChoice;
  int browses = 0;
  QString browserTitle;
  QString browserInitialFolder;
  std::function<QString(const QString&)> browserStatus;

  int resumeAnswer = 1;
  int applyToAllAnswer = 1;
  int resumeQuestions = 0;

  // The sharing question: how often it was asked, what it offered, and the
  // answer (the offered one when none is scripted).
  int sharingQuestions = 0;
  QString sharingOffered;
  QString sharingAnswer;

  // The texts of the message boxes shown so far.
  std::vector<QString> Texts() const {
    std::vector<QString> out;
    for (const ShownMessage& m : messages) out.push_back(m.text);
    return out;
  }

  PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption, PromptButtons buttons,
                          PromptIcon icon) override {
    messages.push_back({text, caption, buttons, icon, owner != nullptr});
    if (!answers.empty()) {
      const PromptAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Failed;
  }

  std::optional<QString> BrowseForFolder(QWidget*, const QString& title, const QString& initialFolder,
                                         const std::function<QString(const QString&)>& statusText) override {
    ++browses;
    browserTitle = title;
    browserInitialFolder = initialFolder;
    browserStatus = statusText;
    return folderChoice;
  }

  void AskResume(QWidget*, int* resume, int* applyToAll) override {
    ++resumeQuestions;
    *resume = resumeAnswer;
    *applyToAll = applyToAllAnswer;
  }

  QString AskSharing(QWidget*, const QString& preselected) override {
    ++sharingQuestions;
    sharingOffered = preselected;
    return sharingAnswer.isEmpty() ? preselected : sharingAnswer;
  }
};

}  // namespace apptest
