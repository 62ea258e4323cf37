// The questions and notices the application puts to the player: message boxes, the
// folder browser and the resume question.
//
// The program shows real windows (CUserPrompts); tests answer them from a script and
// keep their texts. Every operation is modal: it returns only when the player has
// answered. GUI thread only. The implementation is owned by whoever created the
// dialog and must outlive it.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

enum class PromptButtons {
  Ok,     // one OK button
  YesNo,  // Yes and No
};

enum class PromptIcon {
  None,
  Information,
  Warning,
};

enum class PromptAnswer {
  Ok,
  Yes,
  No,
  Failed,  // the box could not be shown
};

class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;

  // A message box with the text, the caption and the buttons; owner may be null.
  virtual PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                  PromptButtons buttons, PromptIcon icon) = 0;

  // Lets the player choose a folder, starting at initialFolder. title stays above the
  // folders; statusText(folder) gives the text shown for each selected folder. The
  // chosen folder without a trailing separator, or nullopt when the player cancels.
  virtual std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title,
                                                 const QString& initialFolder,
                                                 const std::function<QString(const QString&)>& statusText) = 0;

  // Asks whether to resume files found in the folder; stores both answers (0 or 1).
  virtual void AskResume(QWidget* owner, int* resume, int* applyToAll) = 0;

  // Asks which sharing the player wants for the download engine, with
  // preselected ("on", "lan" or "off") chosen; the answer is one of the three.
  virtual QString AskSharing(QWidget* owner, const QString& preselected) = 0;
};
