/*
 * Turns the command line into settings, finds out whether another instance is running, and then
 * either asks that one to come forward or runs the main dialog to its end. InitInstance drives
 * this order: ParseArguments has to finish first, because the choice of prompts and the dialog's
 * inputs come from the members it fills. Options and settings-file lines both end in Apply, which
 * keeps the application's settings in settings_ and hands the library's to utSetSetting. Failures
 * travel back as text in the error parameter and end the process with status 2.
 */
#include "app/CQDXDownloaderApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/CAutoAnswerPrompts.h"
#include "app/common/CDownloadLibrary.h"
#include "app/CInstanceChannel.h"
#include "app/CQDXDownloaderDlg.h"
#include "app/CUserPrompts.h"
#include "app/skin/Skin.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/SingleInstance.h"

namespace {

constexpr int kMaxModulePath = 260;
// How long a second start waits for the running instance to answer.
constexpr int kComeForwardTimeoutMs = 5000;

const QString kSettingsOption = QStringLiteral("settings");
const QString kHelpOption = QStringLiteral("help");
// Makes every prompt answer itself (see CAutoAnswerPrompts). Used by the tests
// that start the program as a second instance; not shown in the usage.
const QString kAnswerPromptsOption = QStringLiteral("answer-prompts-for-testing");

bool isLibrarySetting(const QString& name) {
  utSetting setting;
  return utSettingByName(name.toStdString(), &setting);
}

}  // namespace

CQDXDownloaderApp::CQDXDownloaderApp() = default;
CQDXDownloaderApp::~CQDXDownloaderApp() = default;

QString CQDXDownloaderApp::Usage() {
  return QStringLiteral(
      "usage: qdx-downloader [options] [LIST_URL]\n"
      "  LIST_URL                   download list to fetch instead of the built-in one\n"
      "  --settings FILE            read settings from FILE (lines of name=value)\n"
      "  --list-url URL             the built-in download list address\n"
      "  --banner-url URL           the banner picture (empty: the fallback pattern)\n"
      "  --banner-pattern PATTERN   banner fallback, %s %s = channel name, channel id\n"
      "  --channel-id ID, --channel-name NAME\n"
      "  --high-speed-consent 1|2   2 agreed (default), 1 declined\n"
      "  --referer URL, --relay-host HOST:PORT, --update-manifest URL\n"
      "                             the download library's servers\n"
      "  --engine-port PORT, --update-public-key KEY, --packaged-engine PATH\n"
      "                             the local engine's port, the engine updates' key,\n"
      "                             the engine installed with the program\n"
      "  --help                     show this text\n"
      "  --version                  show the program's version\n");
}

bool CQDXDownloaderApp::Apply(const QString& name, const QString& value, QString* error) {
  // The application's own names come first, so a name that the library also knew would be taken
  // here and not reach it.
  if (settings_.Set(name, value)) return true;
  utSetting setting;
  if (utSettingByName(name.toStdString(), &setting)) {
    std::string reason;
    // The value is checked before it is set, so a rejected one leaves the library's setting as it
    // was.
    if (!utSettingValueValid(setting, value.toStdString(), &reason)) {
      *error = QString::fromStdString(reason);
      return false;
    }
    utSetSetting(setting, value.toStdString());
    return true;
  }
  *error = QStringLiteral("unknown setting \"%1\"").arg(name);
  return false;
}

bool CQDXDownloaderApp::LoadSettingsFile(const QString& path, QString* error) {
  std::string failure;
  // Each accepted line takes effect at once through Apply, and nothing here undoes it when a later
  // line fails. The lambda also converts between the library's string types and Qt's; it passes
  // lengths because a string_view need not end in a null character.
  const bool ok = utReadSettingLines(
      path.toStdString(),
      [this](std::string_view name, std::string_view value, std::string* reason) {
        QString why;
        if (Apply(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                  QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())), &why)) {
          return true;
        }
        *reason = why.toStdString();
        return false;
      },
      &failure);
  if (!ok) *error = QString::fromStdString(failure);
  return ok;
}

CQDXDownloaderApp::Arguments CQDXDownloaderApp::ParseArguments(const QStringList& arguments, QString* error) {
  QStringList rest;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    // Arguments with a single dash or none are not options here; they wait in rest for the
    // command-line parser.
    if (!argument.startsWith(QLatin1String("--"))) {
      rest << argument;
      continue;
    }
    QString name = argument.mid(2);
    std::optional<QString> value;
    if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
      value = name.mid(equals + 1);
      name.truncate(equals);
    }
    // Returns at once: arguments after it are not read, while a bad option before it has already
    // ended the loop with Bad.
    if (name == kHelpOption) return Arguments::Help;
    if (name == kAnswerPromptsOption) {
      answerPromptsForTesting_ = true;
      continue;
    }
    // Decided before a value is looked for, so that an unknown option does not swallow the
    // argument after it.
    const bool known = name == kSettingsOption || CAppSettings::Names().contains(name) || isLibrarySetting(name);
    if (!known) {
      // Not an option of ours: an argument like any other.
      rest << argument;
      continue;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) {
        *error = QStringLiteral("--%1 needs a value").arg(name);
        return Arguments::Bad;
      }
      // Takes the next argument whatever it looks like, even one that starts with "--", and moves
      // i past it.
      value = arguments.at(++i);
    }
    // Applied in command-line order, which is what lets later ones win: an option after --settings
    // overrides the file, one before it is overridden by the file.
    const bool ok = name == kSettingsOption ? LoadSettingsFile(*value, error) : Apply(name, *value, error);
    if (!ok) return Arguments::Bad;
  }
  // The parser keeps the first argument it ever receives, so it gets the leftovers in one go,
  // after the options have been taken out.
  ParseCommandLine(rest, parser_);
  return Arguments::Run;
}

void CQDXDownloaderApp::BringToFront(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  // The main dialog runs through exec and is modal itself, so with no other modal window open this
  // is normally the dialog.
  QWidget* front = QApplication::activeModalWidget();
  if (!front) front = window;
  front->raise();
  front->activateWindow();
}

int CQDXDownloaderApp::InitInstance(const QStringList& arguments) {
  QCoreApplication::setOrganizationName(QStringLiteral("Tavrel Inc."));
  QString error;
  switch (ParseArguments(arguments, &error)) {
    case Arguments::Help:
      std::fputs(Usage().toUtf8().constData(), stdout);
      return 0;
    case Arguments::Bad:
      std::fprintf(stderr, "qdx-downloader: %s\n%s", error.toUtf8().constData(), Usage().toUtf8().constData());
      return 2;
    case Arguments::Run:
      break;
  }
  // The path is cut before the name is taken from it. completeBaseName drops just the last suffix,
  // so "a.b.exe" gives "a.b".
  moduleBaseName_ = QFileInfo(QCoreApplication::applicationFilePath().left(kMaxModulePath)).completeBaseName();

  // Every text of the program, message boxes included, in Traditional Chinese forms.
  QFont font = QApplication::font();
  font.setFamilies(SkinFontFamilies());
  QApplication::setFont(font);

  CUserPrompts shownPrompts;
  CAutoAnswerPrompts answeringPrompts;
  IUserPrompts& prompts = answerPromptsForTesting_ ? static_cast<IUserPrompts&>(answeringPrompts)
                                                   : static_cast<IUserPrompts&>(shownPrompts);

  // The name comes from the built-in list address, not the override, so that
  // starts with different lists still count as one instance.
  const QString name = SingleInstanceMutexName(QString::fromLatin1(kDefaultDownloadListAddress));
  // Held in a member, so the object lasts as long as the application object and not merely until
  // this function returns.
  instance_ = std::make_unique<sys::SingleInstance>(name.toUtf8().toStdString());
  // Both starts derive this path from the same name, which is how the second one finds the first
  // one's socket.
  const QString channelPath = QString::fromStdString(instance_->companionPath(".sock"));
  if (instance_->state() == sys::SingleInstance::State::HeldElsewhere) {
    // The running instance is asked only after this message has been answered; the status is 0
    // whether it responds or not.
    if (prompts.MessageBox(nullptr, QStringLiteral("正在進行下載作業"), QString::fromLatin1(kApplicationCaption),
                           PromptButtons::Ok, PromptIcon::None) == PromptAnswer::Ok) {
      const bool answered = CInstanceChannel::AskToComeForward(channelPath, kComeForwardTimeoutMs);
      if (answerPromptsForTesting_) std::printf("running instance %s\n", answered ? "came forward" : "not reached");
      return 0;
    }
  }

  CInstanceChannel channel(channelPath);
  // Only the holder of the name listens. In any state other than the two tested here, the dialog
  // still runs, but without a channel. A failed Listen does not stop the start either.
  if (instance_->state() == sys::SingleInstance::State::Acquired) channel.Listen();

  CDownloadLibrary library;
  // Locals are destroyed in reverse order, so the library and the prompts handed to the dialog
  // outlive it; keep them declared before it.
  CQDXDownloaderDlg dialog(library, prompts, settings_, GetDownloadListOverride());
  // With the dialog as the receiver, the connection ends when the dialog does, so the captured
  // reference cannot be used after that.
  QObject::connect(&channel, &CInstanceChannel::ComeForwardRequested, &dialog,
                   [&dialog] { BringToFront(&dialog); });
  // Runs the event loop that also delivers the channel's requests; its result does not affect the
  // exit status.
  dialog.exec();
  return 0;
}
