/*
 * Answers each prompt without opening a window, so no call here waits for a user; only MessageBox
 * leaves a trace, on standard output.
 */
#include "app/CAutoAnswerPrompts.h"

#include <cstdio>

PromptAnswer CAutoAnswerPrompts::MessageBox(QWidget*, const QString& text, const QString& caption,
                                            PromptButtons buttons, PromptIcon) {
  QString line = caption + QStringLiteral(": ") + text;
  // Keeps each message on a single output line, even when its text has several.
  line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  // Output to a pipe is buffered; without the flush a waiting reader would see the line late.
  std::fflush(stdout);
  return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
}

std::optional<QString> CAutoAnswerPrompts::BrowseForFolder(QWidget*, const QString&, const QString&,
                                                           const std::function<QString(const QString&)>&) {
  return std::nullopt;
}

void CAutoAnswerPrompts::AskResume(QWidget*, int* resume, int* applyToAll) {
  *resume = 1;
  *applyToAll = 1;
}

QString CAutoAnswerPrompts::AskSharing(QWidget*, const QString& preselected) { return preselected; }
