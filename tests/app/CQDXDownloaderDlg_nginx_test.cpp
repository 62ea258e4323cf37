// The main dialog with the real download library against a private nginx: the list,
// the size check, the download and the installer start, driven through the
// dialog's buttons as a player would and watched through its controls.
#include "app/CQDXDownloaderDlg.h"

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/CBannerView.h"
#include "app/common/CDownloadLibrary.h"
#include "app/CQDXDownloaderApp.h"
#include "app/common/DisplayFormat.h"
#include "app/controls/CButtonST.h"
#include "app/controls/CGraphCtrl.h"
#include "app/controls/CProgressST.h"
#include "app/controls/CTransparentStatic2.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/support/Nginx.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::Nginx;
using testsupport::patternBytes;

// Generous bounds: the machine is shared, and a slow run must not fail.
constexpr int kListTimeoutMs = 30000;
constexpr int kDownloadTimeoutMs = 120000;
constexpr int kInstallerTimeoutMs = 30000;

QByteArray pngPicture() {
  QImage image(342, 395, QImage::Format_RGB32);
  image.fill(QColor(0x1B, 0x27, 0x4A));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

class DialogNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's home (download folder, stored settings) and the library's data
    // folder (service log) are the test's own; the machine's network state and
    // the relay play no part.
    setenv("HOME", home_.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.file("data").c_str(), 1);
    QStandardPaths::setTestModeEnabled(true);
    sys::setInternetConnectedForTesting(true);
    utResetSettings();

    // The installer: a script under the name the list rule looks for, which notes
    // that it ran.
    installerScript_ = "#!/bin/sh\necho \"installed $*\" > '" + marker_.file("marker") + "'\n";
    files_ = {{"OB_TW_Setup.exe", installerScript_},
              {"OB_TW_Data1.bin", patternBytes(4 * 1024 * 1024 + 17, 2463534242u)},
              {"OB_TW_Data2.bin", patternBytes(2 * 1024 * 1024 - 5, 88172645u)}};
    std::string list;
    for (const auto& [name, bytes] : files_) {
      nginx_.addFile("ob/" + name, bytes);
      total_ += static_cast<int64_t>(bytes.size());
    }
    nginx_.addFile("ob/banner.png", pngPicture().toStdString());
    // nginx lets the first second's worth through at once; at 1 MiB/s the data
    // files still take several seconds, so progress shows between start and end.
    nginx_.addServerDirectives("location /ob/ { limit_rate 1m; }");
    ASSERT_TRUE(nginx_.start());
    for (const auto& file : files_) list += nginx_.httpUrl("/ob/" + file.first) + "\r\n";
    nginx_.addFile("ob/filelist.txt", list);
  }

  void TearDown() override {
    dlg_.reset();
    utResetSettings();
    sys::setInternetConnectedForTesting(std::nullopt);
  }

  // The dialog as the program makes it, its servers given as command-line options.
  void Open() {
    QString error;
    ASSERT_EQ(app_.ParseArguments(QStringList{"--list-url", fromUtf8(nginx_.httpUrl("/ob/filelist.txt")),
                                              "--banner-url", fromUtf8(nginx_.httpUrl("/ob/banner.png")),
                                              "--relay-host", ""},
                                  &error),
              CQDXDownloaderApp::Arguments::Run)
        << error.toStdString();
    dlg_ = std::make_unique<CQDXDownloaderDlg>(library_, prompts_, app_.Settings(), app_.GetDownloadListOverride());
    QObject::connect(dlg_.get(), &QDialog::finished, [this](int result) { endings_.push_back(result); });
    dlg_->show();
  }

  template <class T = QWidget>
  T* Child(const char* name) {
    T* child = dlg_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString Text(const char* label) { return Child<CTransparentStatic2>(label)->text(); }

  testsupport::TempDir home_;
  testsupport::TempDir marker_;
  Nginx nginx_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::string installerScript_;
  int64_t total_ = 0;

  CQDXDownloaderApp app_;
  CDownloadLibrary library_;
  apptest::ScriptedPrompts prompts_;
  std::unique_ptr<CQDXDownloaderDlg> dlg_;
  std::vector<int> endings_;
};

TEST_F(DialogNginxTest, DownloadsEveryListedFileAndRunsTheInstaller) {
  Open();
  ASSERT_NE(dlg_, nullptr);
  auto* banner = Child<CBannerView>("bannerView");
  QTRY_VERIFY_WITH_TIMEOUT(banner->HasPicture(), kListTimeoutMs);

  // The list arrives and the size check adds up the three files.
  const QString totalText = fromUtf8(FormatByteSize(static_cast<double>(total_)));
  QTRY_COMPARE_WITH_TIMEOUT(Text("totalLabel"), totalText, kListTimeoutMs);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("OB_TW_Setup.exe [1/3]"));
  const std::string folder = home_.file("vexmo42/Orbeth/");
  EXPECT_EQ(Text("folderLabel"), fromUtf8(folder));

  Child<CButtonST>("startStopButton")->click();
  EXPECT_FALSE(Child("changeFolderButton")->isEnabled()) << "a download is running";
  auto* graph = Child<CGraphCtrl>("speedGraph");
  auto* fileBar = Child<CProgressST>("fileProgress");
  auto* jobBar = Child<CProgressST>("jobProgress");

  // Progress shows while the data files are on their way.
  QTRY_VERIFY_WITH_TIMEOUT(jobBar->GetPos() > 0 && jobBar->GetPos() < 100, kDownloadTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(Child("runButton")->isEnabled(), kDownloadTimeoutMs);

  // The end: every file on disk as the server has it, and the display at 100 %.
  for (const auto& [name, bytes] : files_) {
    EXPECT_TRUE(testsupport::readAll(folder + name) == bytes) << name;
  }
  EXPECT_EQ(jobBar->GetPos(), 100);
  EXPECT_EQ(fileBar->GetPos(), 100);
  EXPECT_EQ(Text("receivedLabel"), totalText);
  EXPECT_EQ(Text("totalLabel"), totalText);
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("00:00:00"));
  EXPECT_NE(Text("elapsedLabel"), QString());
  EXPECT_TRUE(Text("speedLabel").endsWith(QStringLiteral("/Sec"))) << Text("speedLabel").toStdString();
  const auto& history = graph->History();
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](int v) { return v > 0; })) << "the graph has bars";
  EXPECT_FALSE(Child("startStopButton")->isEnabled());
  EXPECT_FALSE(Child("changeFolderButton")->isEnabled());
  EXPECT_TRUE(prompts_.messages.empty()) << prompts_.messages.front().text.toStdString();
  QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."));
  EXPECT_EQ(stored.value(QStringLiteral("DownloadPath/Orbeth")).toString(), fromUtf8(folder));

  // Run starts the downloaded installer, made runnable for its owner only, and the
  // dialog ends.
  const std::string installer = folder + "OB_TW_Setup.exe";
  const mode_t written = modeOf(installer);
  EXPECT_EQ(written & 0111, 0u) << "downloads are written without execute permission";
  Child<CButtonST>("runButton")->click();
  QTRY_COMPARE_WITH_TIMEOUT(endings_.size(), size_t{1}, kInstallerTimeoutMs);
  QTRY_COMPARE_WITH_TIMEOUT(testsupport::readAll(marker_.file("marker")), std::string("installed \n"),
                            kInstallerTimeoutMs);
  EXPECT_EQ(modeOf(installer), written | S_IXUSR);
  EXPECT_EQ(modeOf(folder + "OB_TW_Data1.bin"), written) << "no other file is touched";
  EXPECT_TRUE(prompts_.messages.empty()) << prompts_.messages.front().text.toStdString();
}

}  // namespace
