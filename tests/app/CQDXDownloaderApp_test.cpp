/*
 * Checks command-line parsing, the single-instance name and window restoring inside the test
 * process, then runs the built program to see that a second start hands over to the first. The
 * parsing tests use a fresh app for each case, but the ut settings outlive an app and have to be
 * reset around a test that changes them. The two-process tests start a first instance, wait until
 * its socket accepts a connection, and only then start the second, with the socket in a runtime
 * folder of the test's own.
 */
#include "app/CQDXDownloaderApp.h"

#include <QDialog>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/CAppSettings.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/SingleInstance.h"
#include "tests/support/TempDir.h"

namespace {

using Arguments = CQDXDownloaderApp::Arguments;

QStringList args(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* a : list) out << QString::fromUtf8(a);
  return out;
}

// The list address is the first argument that is neither a known option nor an option's value.
// Exactly one leading slash or dash is dropped from it: "-q" gives "q" and "--unknown-option"
// gives "-unknown-option", and the address after them is ignored. In the last case --banner-url
// takes its value along, so the third argument is the first one left.
TEST(CQDXDownloaderApp, TheFirstArgumentReplacesTheListAddressWithoutItsSwitchCharacter) {
  struct Case {
    QStringList arguments;
    QString listOverride;
  };
  const Case cases[] = {
      {{}, QString()},
      {args({"http://127.0.0.1/list.txt"}), QStringLiteral("http://127.0.0.1/list.txt")},
      {args({"http://a/1.txt", "http://b/2.txt", "third"}), QStringLiteral("http://a/1.txt")},
      {args({"/http://a/list.txt", "x"}), QStringLiteral("http://a/list.txt")},
      {args({"-http://a/list.txt"}), QStringLiteral("http://a/list.txt")},
      {args({"-q", "http://a/list.txt"}), QStringLiteral("q")},
      {args({"--unknown-option", "http://a/list.txt"}), QStringLiteral("-unknown-option")},
      {args({"--banner-url", "http://b/x.gif", "http://a/list.txt"}), QStringLiteral("http://a/list.txt")},
  };
  for (const Case& c : cases) {
    CQDXDownloaderApp app;
    QString error;
    ASSERT_EQ(app.ParseArguments(c.arguments, &error), Arguments::Run) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(app.GetDownloadListOverride(), c.listOverride) << c.arguments.join(' ').toStdString();
  }
}

TEST(CQDXDownloaderApp, OptionsAndSettingsFilesReplaceTheBuiltInSettings) {
  // The ut settings live outside the app object, so values from an earlier test would still be
  // there. The reset at the end keeps this test's own values from later ones.
  utResetSettings();
  testsupport::TempDir dir;
  // The file also covers the format: a comment line, a blank line, spaces around the equals sign,
  // and an empty value, which clears the built-in one.
  testsupport::writeAll(dir.file("demo.conf"),
                        "# local servers\n"
                        "list-url = http://127.0.0.1:8080/filelist.txt\n"
                        "\n"
                        "banner-url=\n"
                        "banner-pattern=http://127.0.0.1:8080/banner/%s/%s.gif\n"
                        "channel-id=id\n"
                        "channel-name=name\n"
                        "high-speed-consent=1\n"
                        "relay-host=127.0.0.1:9\n"
                        "referer=http://127.0.0.1/ref\n"
                        "update-manifest=http://127.0.0.1/manifest.xml\n");
  CQDXDownloaderApp app;
  QString error;
  // Covers both ways to write an option, --name=value and --name value. Both options here repeat a
  // name from the file and stand after it, so they must win.
  ASSERT_EQ(app.ParseArguments(QStringList{"--settings", QString::fromStdString(dir.file("demo.conf")),
                                           "--channel-id=later", "--relay-host", "127.0.0.1:10"},
                               &error),
            Arguments::Run)
      << error.toStdString();
  const CAppSettings& s = app.Settings();
  EXPECT_EQ(s.downloadListAddress, QStringLiteral("http://127.0.0.1:8080/filelist.txt"));
  // Empty because the file sets it so, not because it was left alone: the default is replaced.
  EXPECT_EQ(s.bannerAddress, QString());
  EXPECT_EQ(s.bannerFallbackPattern, QStringLiteral("http://127.0.0.1:8080/banner/%s/%s.gif"));
  EXPECT_EQ(s.channelId, QStringLiteral("later")) << "later options win";
  EXPECT_EQ(s.channelName, QStringLiteral("name"));
  EXPECT_EQ(s.highSpeedConsent, QStringLiteral("1"));
  EXPECT_EQ(utGetSetting(utSetting::RelayHost), "127.0.0.1:10");
  EXPECT_EQ(utGetSetting(utSetting::RefererUrl), "http://127.0.0.1/ref");
  EXPECT_EQ(utGetSetting(utSetting::UpdateManifestUrl), "http://127.0.0.1/manifest.xml");
  EXPECT_EQ(app.GetDownloadListOverride(), QString()) << "options are not the list override";
  utResetSettings();
}

// A refused line in a settings file is reported as file:line, counted from 1, so the bad second
// line of bad.conf gives "bad.conf:2". The same engine-port rule serves files and the command
// line, but only the file's message carries a place.
TEST(CQDXDownloaderApp, BadOptionsAreRefusedWithAReason) {
  testsupport::TempDir dir;
  testsupport::writeAll(dir.file("bad.conf"), "list-url=http://x/\nlist-address=http://y/\n");
  testsupport::writeAll(dir.file("noequals.conf"), "list-url http://x/\n");
  testsupport::writeAll(dir.file("port.conf"), "engine-port=0\n");
  struct Case {
    QStringList arguments;
    const char* reason;
  };
  // Each reason is only a part of the message, since the full text may also hold the temporary
  // folder's path.
  const Case cases[] = {
      {args({"--list-url"}), "--list-url needs a value"},
      {QStringList{"--settings", QString::fromStdString(dir.file("bad.conf"))}, "bad.conf:2: unknown setting \"list-address\""},
      {QStringList{"--settings", QString::fromStdString(dir.file("noequals.conf"))}, "noequals.conf:1: expected name=value"},
      {QStringList{"--settings", QString::fromStdString(dir.file("missing.conf"))}, "missing.conf"},
      {QStringList{"--settings", QString::fromStdString(dir.file("port.conf"))}, "port.conf:1: engine-port must be"},
      {args({"--engine-port", "x"}), "engine-port must be a number"},
  };
  for (const Case& c : cases) {
    CQDXDownloaderApp app;
    QString error;
    EXPECT_EQ(app.ParseArguments(c.arguments, &error), Arguments::Bad) << c.reason;
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
  }
  CQDXDownloaderApp app;
  QString error;
  // Help is answered even when a list address comes before it.
  EXPECT_EQ(app.ParseArguments(args({"http://a/", "--help"}), &error), Arguments::Help);
}

// The prefix "QDX-Downloader::" has 16 characters, which leaves 244 for the address. The long
// address has 318 characters and is cut; 244 fill the name to exactly 260, and 243 give 259.
TEST(CQDXDownloaderApp, TheInstanceNameComesFromTheBuiltInAddressCutTo260Characters) {
  EXPECT_EQ(SingleInstanceMutexName(QString::fromLatin1(kDefaultDownloadListAddress)),
            QStringLiteral("QDX-Downloader::https://download.brenmoor.example/download/ob_tw/qdxdownload/filelist.txt"));
  const QString longAddress = QStringLiteral("https://h.example/") + QString(300, QLatin1Char('x'));
  const QString name = SingleInstanceMutexName(longAddress);
  EXPECT_EQ(name.size(), 260);
  EXPECT_EQ(name, (QStringLiteral("QDX-Downloader::") + longAddress).left(260));
  EXPECT_EQ(SingleInstanceMutexName(QString(244, QLatin1Char('y'))).size(), 260);
  EXPECT_EQ(SingleInstanceMutexName(QString(243, QLatin1Char('y'))).size(), 259);
}

TEST(CQDXDownloaderApp, BringingToTheFrontRestoresAMinimisedWindow) {
  QDialog window;
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  CQDXDownloaderApp::BringToFront(&window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

// ---- Two processes ----------------------------------------------------------------

// Runs the built program with a runtime folder, home and settings of the test's own.
class TwoInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The instance's socket is looked for in this folder, so a copy running for the real user, or
    // another test's, is never met.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime_.str()));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home_.str()));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home_.file("config")));
    // Lets the program show its windows without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env_ = env;
  }
  // The first instance waits at its message box and would not end by itself. Killing it and
  // waiting here makes sure it is gone before the fixture's temporary folders are destroyed.
  void TearDown() override {
    for (auto& p : first_) {
      p->kill();
      p->waitForFinished(10000);
    }
  }

  // The first instance: it never gets a list (nothing listens on port 1) and sits
  // at its message box, as a player's would until answered.
  QProcess& StartFirst() {
    // Held by pointer, so the reference returned stays valid when a later call makes the vector
    // grow.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    process->start(QStringLiteral(QDX_DOWNLOADER_EXE),
                   QStringList{"--list-url", "http://127.0.0.1:1/filelist.txt", "--banner-url", "",
                               "--banner-pattern", ""});
    EXPECT_TRUE(process->waitForStarted(10000));
    first_.push_back(std::move(process));
    return *first_.back();
  }

  // Waits until the running instance answers on its channel. A connection that
  // sends nothing asks nothing of it; a dead instance's socket file refuses.
  bool WaitForChannel() {
    // The name comes from the built-in list address although StartFirst passes another one,
    // because --list-url does not change the instance name. The socket file is that name's stem
    // plus ".sock".
    const std::string stem =
        sys::singleInstanceStem(SingleInstanceMutexName(QString::fromLatin1(kDefaultDownloadListAddress)).toStdString());
    const QString socket = QString::fromStdString((runtime_.path() / (stem + ".sock")).string());
    // Tries up to 300 times with a 50 ms pause, so a slow start gets at least 15 seconds.
    for (int i = 0; i < 300; ++i) {
      QLocalSocket probe;
      probe.connectToServer(socket);
      // An answer counts only while the newest process is running; if that one has ended, the wait
      // fails at once.
      if (probe.waitForConnected(100)) return first_.back()->state() == QProcess::Running;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  struct Finished {
    int exitCode;
    QString output;
  };
  // Runs a second copy to its end in the same environment, so that it looks for the first one's
  // socket in the same place. The extra option keeps its prompt from waiting for a click; the
  // prompt's text shows up in the output instead. A crash is reported as exit code -1, which no
  // test here accepts.
  Finished RunSecond(const QStringList& arguments) {
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(QStringLiteral(QDX_DOWNLOADER_EXE), QStringList{"--answer-prompts-for-testing"} + arguments);
    EXPECT_TRUE(second.waitForFinished(30000));
    return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
            QString::fromUtf8(second.readAllStandardOutput())};
  }

  testsupport::TempDir runtime_;
  testsupport::TempDir home_;
  QProcessEnvironment env_;
  // In order of start, the newest last; WaitForChannel looks at that one.
  std::vector<std::unique_ptr<QProcess>> first_;
};

// The second start must succeed, not fail: it prints its notice, then the line saying that the
// first came forward, and exits with 0. The loop does this twice against one first instance, so
// answering one request must not use it up.
TEST_F(TwoInstancesTest, ASecondStartBringsTheFirstForwardAndEnds) {
  StartFirst();
  ASSERT_TRUE(WaitForChannel());

  // A different list on the command line is still the same program.
  for (const QStringList& arguments : {QStringList{}, QStringList{"http://127.0.0.1:2/other-list.txt"}}) {
    const Finished second = RunSecond(arguments);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.output, QStringLiteral("QDX-Downloader: 正在進行下載作業\nrunning instance came forward\n"));
  }
  EXPECT_EQ(first_.back()->state(), QProcess::Running) << "the first instance goes on";
}

TEST_F(TwoInstancesTest, AnInstanceThatDiedLeavesNothingInTheWay) {
  QProcess& crashed = StartFirst();
  ASSERT_TRUE(WaitForChannel());
  // A kill gives the process no chance to tidy up, which is what leaves the socket file behind.
  crashed.kill();
  crashed.waitForFinished(10000);

  // Its socket file is still there; the next start removes it when nobody answers.
  StartFirst();
  // The dead instance's socket file refuses connections, so success here means the new process has
  // taken over the same name.
  ASSERT_TRUE(WaitForChannel());
  const Finished second = RunSecond({});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(second.output.endsWith(QStringLiteral("running instance came forward\n"))) << second.output.toStdString();
}

}  // namespace
