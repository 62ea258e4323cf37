/*
 * Drives the downloader dialog through a fake download library and scripted prompts, and checks
 * the calls, messages, labels and buttons that result. A test opens the dialog, puts answers into
 * the fake, posts a library event and delivers it, then reads the recorded calls and the child
 * widgets found by name. The fixture's helpers build on each other: an opened dialog, one with its
 * list and size known, one with a job running. Answers have to be in place before the event or
 * click that makes the dialog ask for them. Later fixtures add the sharing settings file, the rule
 * that picks the installer and real scripts that get started. Home folder and stored settings are
 * shared by the tests in one process, so tests that depend on them clear them first.
 */
#include "app/CQDXDownloaderDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CAppSettings.h"
#include "app/CSharingSettingsDlg.h"
#include "app/common/EngineSharingFile.h"
#include "app/common/DisplayFormat.h"
#include "app/controls/CButtonST.h"
#include "app/controls/CGraphCtrl.h"
#include "app/controls/CProgressST.h"
#include "app/controls/CTransparentStatic2.h"
#include "app/skin/Skin.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Environment.h"
#include "sys/File.h"
#include "sys/Paths.h"
#include "tests/app/FakeDownloadLibrary.h"
#include "tests/app/ScriptedPrompts.h"
#include "tests/support/TempDir.h"

namespace {

using apptest::FakeDownloadLibrary;
using apptest::ScriptedPrompts;
using Calls = std::vector<std::string>;

// The whole program runs with a home folder of its own, and Qt's standard paths
// in test mode, so the player's real settings and folders are never touched.
struct IsolatedHome {
  // The member home is declared below but constructed before this body runs, so its path can be
  // used here. Everything that looks up the home or data folder has to do so after this
  // constructor, or it sees the values from outside.
  IsolatedHome() {
    setenv("HOME", home.str().c_str(), 1);
    // The engine folder, whose settings file the sharing choices go into.
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    QStandardPaths::setTestModeEnabled(true);
  }
  testsupport::TempDir home;
};
// A function-local static, so the variables are set once, at the first call, and the temporary
// folder lasts until the process ends. Tests that need the path come through here too and get the
// same instance.
const IsolatedHome& isolatedHome() {
  static IsolatedHome instance;
  return instance;
}
// Forces the first call while the namespace's variables are initialised, before a test body runs.
// The comma expression throws the reference away and yields true; the variable itself is not read
// anywhere, hence maybe_unused.
[[maybe_unused]] const bool isolated = (isolatedHome(), true);

// The empty second line must not count: the tests expect three files, numbered [1/3] to [3/3], and
// three addresses handed to the library.
const std::string kList = "http://dl.test/ob/OB_TW_Setup.exe\r\n\r\nhttp://dl.test/ob/data1.bin\r\nhttp://dl.test/ob/data2.bin\r\n";
// 1.5 × 1073741824 bytes.
constexpr int64_t kTotal = 1610612736;  // 1.50 GB
// The handle the fake gives to the first job after Fresh(). The next job on the same fake is 8,
// which the tests that stop and start again rely on.
constexpr LibJobHandle kJob = 7;

std::string folderOf(const QString& folder) { return folder.toStdString(); }

// Holds the dialog together with what it is given by reference or value. Tests with several cases
// call Fresh() between them so that calls, messages and endings of one case do not count in the
// next.
class DialogTest : public ::testing::Test {
 protected:
  // Leaves the dialog no banner to ask for, so that the call lists compared in the tests hold the
  // list request alone.
  void SetUp() override {
    settings.bannerAddress.clear();
    settings.bannerFallbackPattern.clear();
  }
  // The dialog goes while the library is still there, since its destructor makes library calls.
  // Passing nullopt then drops a forced elevation answer, which is process-wide and would
  // otherwise reach the next test.
  void TearDown() override {
    dlg.reset();
    sys::setElevationPromptsUsedForTesting(std::nullopt);
  }

  // Starts over with a new library, new prompts and no dialog.
  void Fresh() {
    // Has to come before the fake is replaced: the destructor records LibStopJob, LibDeleteJob and
    // LibFinalize, and these would otherwise open the new call list. The settings member is left
    // as it is, so a changed setting lasts through the whole test.
    dlg.reset();
    lib = FakeDownloadLibrary();
    prompts = ScriptedPrompts();
    endings.clear();
  }

  // Makes a new dialog on the current fake, whose constructor already calls the library. Results
  // for those first calls must be set before this. Unlike Fresh(), it keeps the earlier calls,
  // messages and endings.
  CQDXDownloaderDlg& Open(const QString& listOverride = QString()) {
    // The old dialog goes first: it stops its job in the library it was given.
    dlg.reset();
    dlg = std::make_unique<CQDXDownloaderDlg>(lib, prompts, settings, listOverride);
    // Each finished signal adds its result, so the length of endings tells how often the dialog
    // ended and not merely whether it did. The vector outlives the dialog.
    QObject::connect(dlg.get(), &QDialog::finished, [this](int result) { endings.push_back(result); });
    return *dlg;
  }

  // Runs every posted event, including those the handlers post in turn.
  void Deliver() {
    // Sends posted events directly without running an event loop, so a test decides exactly when
    // the dialog sees them. Until this is called, a request the dialog posted to itself, such as
    // its quit request, has no effect; several tests check the state in between.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  }

  // Sends an event the way the library does and returns when the dialog has handled it. For events
  // of a job param is the job's handle; the list and size check events go with 0.
  void Post(int event, intptr_t param = 0) {
    lib.Post(event, param);
    Deliver();
  }

  // The dialog with its list fetched and its size known: ready to start.
  CQDXDownloaderDlg& OpenReady(const std::string& list = kList, int64_t total = kTotal) {
    Open();
    // Set before the event, because the dialog fetches the list from the library while it handles
    // LIB_EVENT_DATA_DONE.
    lib.listData = list;
    Post(LIB_EVENT_DATA_DONE);
    // The same order again: the total is read when the end of the size check is handled, and the
    // labels are filled from it.
    lib.checkedTotal = total;
    Post(LIB_EVENT_SIZE_CHECK_DONE);
    return *dlg;
  }

  // Starts through the button, as the player does. After Fresh(), or in a new test, the job made
  // here is kJob, and events posted for another handle are ignored by the dialog.
  CQDXDownloaderDlg& OpenDownloading(const std::string& list = kList) {
    OpenReady(list);
    Click("startStopButton");
    return *dlg;
  }

  template <class T = QWidget>
  T* Child(const char* name) {
    // EXPECT and not ASSERT, because googletest's ASSERT macros need a function returning void. A
    // misspelt name is therefore reported here first, and null goes back to the caller.
    T* child = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString Text(const char* label) { return Child<CTransparentStatic2>(label)->text(); }
  void Click(const char* button) { Child<CButtonST>(button)->click(); }

  // True when the button draws the given pictures in its present state.
  bool Shows(const char* button, int hover, int normal, int disabled) {
    CButtonST* actual = Child<CButtonST>(button);
    // Nothing can be asked about which pictures a button was given, so a second button gets the
    // expected ones and the two drawings are compared pixel by pixel. Pictures of another size
    // also count as different.
    CButtonST expected;
    expected.SetBitmaps(LoadSkinBitmap(hover), LoadSkinBitmap(normal), LoadSkinBitmap(disabled));
    // The enabled state decides between the normal and the disabled picture. Without copying it, a
    // disabled button would be compared with the normal picture.
    expected.setEnabled(actual->isEnabled());
    // Only the button's own drawing, without whatever lies behind it.
    const auto drawn = [](QWidget* widget) {
      QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds undefined pixels. Parts the button leaves transparent would differ by
      // chance if the image were not filled first.
      image.fill(Qt::transparent);
      widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      return image;
    };
    return drawn(actual) == drawn(&expected);
  }

  // This and the next two members are declared before dlg and so are destroyed after it; the
  // dialog's destructor still calls into lib.
  FakeDownloadLibrary lib;
  ScriptedPrompts prompts;
  CAppSettings settings;
  std::unique_ptr<CQDXDownloaderDlg> dlg;
  std::vector<int> endings;
};

// ---- Initialisation ---------------------------------------------------------------

TEST_F(DialogTest, InitialisesTheLibraryAsksForTheListAndLaysOutTheControls) {
  Open();
  // The whole list of actions is compared, so an extra call or another order fails as well. The
  // list address comes from the settings' default here, since Open() was given no override.
  EXPECT_EQ(lib.Actions(), (Calls{"LibInitialize(null, null)", std::string("LibDownloadData(") +
                                                                    kDefaultDownloadListAddress + ")"}));
  EXPECT_NE(lib.window, nullptr);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Orbeth Downloader"));
  EXPECT_EQ(dlg->size(), QSize(748, 437));
  // Equal limits mean the player cannot resize the window, which the fixed positions below depend
  // on.
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
  EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);

  struct Placed {
    const char* name;
    QRect rect;
  };
  const Placed placed[] = {
      {"bannerView", {9, 3, 383, 442}},        {"speedGraph", {385, 191, 342, 69}},
      {"fileProgress", {441, 282, 286, 18}},   {"jobProgress", {441, 312, 286, 18}},
      {"frameTop", {0, 0, 748, 21}},           {"frameBottom", {0, 416, 748, 21}},
      {"frameLeft", {0, 20, 21, 396}},         {"panel", {363, 20, 385, 396}},
  };
  for (const Placed& p : placed) EXPECT_EQ(Child(p.name)->geometry(), p.rect) << p.name;
  const std::pair<const char*, QPoint> buttons[] = {{"changeFolderButton", {662, 352}},
                                                    {"startStopButton", {384, 391}},
                                                    {"runButton", {502, 391}},
                                                    {"closeButton", {620, 391}},
                                                    {"consentCheck", {13, 293}},
                                                    {"spareButton", {395, 254}}};
  for (const auto& [name, at] : buttons) EXPECT_EQ(Child(name)->pos(), at) << name;

  // Labels keep their left edge, width and vertical centre; they are only as much
  // taller as their font needs.
  const Placed labels[] = {
      {"fileLabel", {456, 28, 263, 14}},    {"receivedLabel", {456, 59, 263, 14}},
      {"totalLabel", {456, 90, 263, 14}},   {"elapsedLabel", {460, 134, 85, 14}},
      {"remainingLabel", {634, 134, 85, 14}}, {"speedLabel", {456, 173, 270, 14}},
      {"folderLabel", {447, 356, 201, 14}},
  };
  // The wanted box of fileLabel runs from y 28 to 41, with its centre at 34 in whole numbers. A
  // taller box around the same middle may round to a neighbouring pixel, hence the tolerance of 1.
  for (const Placed& p : labels) {
    const QRect box = Child(p.name)->geometry();
    EXPECT_EQ(box.left(), p.rect.left()) << p.name;
    EXPECT_EQ(box.width(), p.rect.width()) << p.name;
    EXPECT_NEAR(box.center().y(), p.rect.center().y(), 1) << p.name;
    EXPECT_GE(box.height(), QFontMetrics(Child(p.name)->font()).height()) << p.name << ": nothing is cut off";
  }

  // The dialog is not shown in this test, so isVisible() would be false for every child.
  // isHidden() is true here for a child that was hidden explicitly, which is what has to be told
  // apart.
  for (const char* hidden : {"consentCheck", "spareButton", "caption1001", "caption1004", "caption1006", "caption1014"}) {
    EXPECT_TRUE(Child(hidden)->isHidden()) << hidden;
  }
  EXPECT_FALSE(Child("runButton")->isEnabled());
  EXPECT_TRUE(Child("startStopButton")->isEnabled());
  EXPECT_TRUE(Child("changeFolderButton")->isEnabled());
  EXPECT_TRUE(Shows("startStopButton", kSkinStartHover, kSkinStartNormal, kSkinStartDisabled));
  // Supports the line above: if the pictures failed to load or the comparison accepted everything,
  // this one would match too and the test would fail.
  EXPECT_FALSE(Shows("startStopButton", kSkinStopHover, kSkinStopNormal, kSkinStopDisabled));
  EXPECT_TRUE(Child<CButtonST>("consentCheck")->isChecked());
  EXPECT_EQ(Child("consentCheck")->toolTip(), QStringLiteral("超高速下載只有在下載時才會共享PC資源。"));
  // The labels stay empty until the size is known.
  EXPECT_EQ(Text("fileLabel"), QString());
  EXPECT_EQ(Text("folderLabel"), QString());
}

TEST_F(DialogTest, TheCommandLineOverrideReplacesTheListAddress) {
  Open(QStringLiteral("http://127.0.0.1:8080/list.txt"));
  EXPECT_TRUE(lib.WasCalled("LibDownloadData(http://127.0.0.1:8080/list.txt)"));
}

TEST_F(DialogTest, ValueLabelsAskForVerdanaAndTheOthersForDotumWithAChineseFallback) {
  Open();
  for (const char* name : {"fileLabel", "receivedLabel", "totalLabel", "elapsedLabel", "remainingLabel", "speedLabel"}) {
    const QFont font = Child(name)->font();
    // value(0) gives an empty string for an empty list, so a font without families fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(font.families().value(0), QStringLiteral("Verdana")) << name;
    // pixelSize() is -1 for a font set in points, so this also pins the unit: the size must not
    // follow the screen's resolution, as the boxes are laid out in pixels.
    EXPECT_EQ(font.pixelSize(), 13) << name;
    EXPECT_TRUE(font.bold()) << name;
    EXPECT_TRUE(font.families().contains(QStringLiteral("Noto Sans CJK TC"))) << name;
  }
  for (const char* name : {"folderLabel", "caption1001"}) {
    const QFont font = Child(name)->font();
    EXPECT_EQ(font.families().value(0), QStringLiteral("Dotum")) << name;
    EXPECT_EQ(font.pixelSize(), 12) << name;
    EXPECT_FALSE(font.bold()) << name;
    EXPECT_TRUE(font.families().contains(QStringLiteral("Noto Sans CJK TC"))) << name;
  }
}

TEST_F(DialogTest, TheConsentSettingSetsTheHiddenCheckBox) {
  // Of these values \"1\" alone clears the box. An empty or unknown text counts as consent, just
  // as \"2\" does.
  const std::pair<const char*, bool> cases[] = {{"1", false}, {"2", true}, {"", true}, {"yes", true}};
  for (const auto& [consent, checked] : cases) {
    settings.highSpeedConsent = QString::fromLatin1(consent);
    Open();
    EXPECT_EQ(Child<CButtonST>("consentCheck")->isChecked(), checked) << "consent \"" << consent << "\"";
  }
}

TEST_F(DialogTest, InitialisationFailuresAreShownAndEndTheDialog) {
  struct Case {
    const char* what;
    int initialize;
    int downloadData;
    std::vector<QString> messages;
  };
  // The two calls fail independently. A failed LibInitialize does not keep the dialog from asking
  // for the list, so with both failing there are two messages, in the order of the calls.
  const Case cases[] = {
      {"library does not start", LIB_ERR_FAILED, LIB_OK, {QStringLiteral("初始化失敗。")}},
      {"list cannot be fetched", LIB_OK, LIB_ERR_FAILED, {QStringLiteral("下載檔案目錄失敗。")}},
      {"both", LIB_ERR_ALREADY_INITIALIZED, LIB_ERR_FAILED,
       {QStringLiteral("初始化失敗。"), QStringLiteral("下載檔案目錄失敗。")}},
  };
  for (const Case& c : cases) {
    Fresh();
    // Both results go in between Fresh() and Open(): the first throws away the old fake, and the
    // second already makes the calls.
    lib.initializeResult = c.initialize;
    lib.downloadDataResult = c.downloadData;
    Open();
    EXPECT_EQ(prompts.Texts(), c.messages) << c.what;
    for (const auto& m : prompts.messages) {
      EXPECT_EQ(m.caption, QStringLiteral("QDX-Downloader")) << c.what;
      EXPECT_EQ(m.icon, PromptIcon::Warning) << c.what;
      EXPECT_TRUE(m.owned) << c.what;
    }
    EXPECT_TRUE(lib.WasCalled(std::string("LibDownloadData(") + kDefaultDownloadListAddress + ")"))
        << c.what << ": initialisation goes on after a failed start";
    EXPECT_TRUE(endings.empty()) << c.what << ": the quit request is posted, not run at once";
    Deliver();
    EXPECT_FALSE(endings.empty()) << c.what;
    // The title serves as the mark of how far the constructor got: a refused list request leaves
    // before it is set.
    if (c.downloadData != LIB_OK) {
      EXPECT_EQ(dlg->windowTitle(), QString()) << c.what << ": the rest is not done";
    }
  }
}

// ---- The list and the size check --------------------------------------------------

TEST_F(DialogTest, ListLinesAreSizeCheckedAndTheFirstIsShownInTheFileLabel) {
  Open();
  lib.listData = kList;
  // Remembers how many calls came before, so that ActionsSince() shows just those this event
  // causes and leaves out the initialisation.
  const size_t before = lib.calls.size();
  Post(LIB_EVENT_DATA_DONE);
  // The size is asked for first and then exactly that many bytes are read. The empty line of kList
  // leads to no LibAddSizeCheckUrl call, and the check starts after the last address was added.
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibGetDataSize", "LibGetData(" + std::to_string(kList.size()) + ")",
                                             "LibAddSizeCheckUrl(http://dl.test/ob/OB_TW_Setup.exe)",
                                             "LibAddSizeCheckUrl(http://dl.test/ob/data1.bin)",
                                             "LibAddSizeCheckUrl(http://dl.test/ob/data2.bin)", "LibStartSizeCheck"}));
  EXPECT_TRUE(prompts.messages.empty());

  lib.checkedTotal = kTotal;
  Post(LIB_EVENT_SIZE_CHECK_DONE);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("OB_TW_Setup.exe [1/3]"));
  EXPECT_EQ(Text("totalLabel"), QStringLiteral("1.50 GB"));
  EXPECT_EQ(Text("receivedLabel"), QStringLiteral("0 Bytes"));
  EXPECT_EQ(Text("speedLabel"), QStringLiteral("0.0 Bytes"));
  EXPECT_EQ(Text("elapsedLabel"), QStringLiteral("00:00:00"));
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("00:00:00"));
  EXPECT_EQ(Text("folderLabel"), DefaultDownloadFolder());
  // Shows that the redirected HOME is in effect: the default folder lies under the test's own
  // folder, and it ends in a slash, which the paths passed to the library keep.
  EXPECT_EQ(DefaultDownloadFolder(), QString::fromStdString(isolatedHome().home.str()) + "/vexmo42/Orbeth/");
  EXPECT_TRUE(endings.empty());
}

TEST_F(DialogTest, TheFileLabelShowsWhatFollowsTheLastSlashOfEachLine) {
  struct Case {
    std::string list;
    QString label;
  };
  // Blanks around a line go, while percent escapes stay undecoded. The two addresses joined by |
  // remain one line, so the count is [1/1] and the name is what follows the last slash, b.exe. An
  // \"abc\" line has three bytes and is kept, unlike the two-byte \"ab\", so it counts as a file
  // without a name.
  const Case cases[] = {
      {"http://h/a.exe\nhttp://h/b.bin\n", QStringLiteral("a.exe [1/2]")},
      {"  http://h/d/a%20b%31.exe \r\n", QStringLiteral("a%20b%31.exe [1/1]")},
      {"http://h/a.exe\r\nab", QStringLiteral("a.exe [1/1]")},        // a last line of 2 bytes is dropped
      {"abc\nhttp://h/a.exe", QStringLiteral(" [1/2]")},              // no slash: no name
      {"http://h/a.exe|http://mirror/b.exe\n", QStringLiteral("b.exe [1/1]")},
  };
  for (const Case& c : cases) {
    OpenReady(c.list);
    EXPECT_EQ(Text("fileLabel"), c.label) << c.list;
  }
}

TEST_F(DialogTest, BadListsEndTheProgramWithTheirMessage) {
  const std::string line1023 = "http://h/" + std::string(1014, 'a');
  const std::string line1024 = line1023 + "a";
  struct Case {
    const char* what;
    std::string list;
    int getData;
    int addSizeCheck;
    // Without a value the fake's own answer stands. The case with refused URLs sets LIB_OK
    // outright, so that its two messages come from the two addresses and not from the start of the
    // check.
    std::optional<int> startSizeCheck;
    std::vector<QString> messages;
    std::vector<QString> captions;
    bool sizeCheckStarted;
  };
  const QString listFailed = QStringLiteral("下載檔案目錄失敗");
  const QString sizeFailed = QStringLiteral("檔案大小確認失敗");
  const QString orbeth = QStringLiteral("Orbeth");
  const QString program = QStringLiteral("QDX-Downloader");
  // A line that is too long ends the matter with one message, and the size check does not start
  // although a good address came before it. An empty or unreadable list does go on to
  // LibStartSizeCheck, and so gives two messages, the first captioned Orbeth and the second
  // QDX-Downloader.
  const Case cases[] = {
      {"a 1023-byte line is an address", line1023 + "\n", LIB_OK, LIB_OK, {}, {}, {}, true},
      {"a 1024-byte line is not", "http://h/a.exe\n" + line1024 + "\nhttp://h/b.bin\n", LIB_OK, LIB_OK, {},
       {QStringLiteral("輸入了錯誤的URL")}, {orbeth}, false},
      {"an empty list", "\r\n\r\n \n", LIB_OK, LIB_OK, {}, {listFailed, sizeFailed}, {orbeth, program}, true},
      {"no bytes to read", "http://h/a.exe\n", LIB_ERR_FAILED, LIB_OK, {}, {listFailed, sizeFailed},
       {orbeth, program}, true},
      {"every refused URL is reported", "http://h/a.exe\nhttp://h/b.bin\n", LIB_OK, LIB_ERR_FAILED, LIB_OK,
       {sizeFailed, sizeFailed}, {program, program}, true},
      {"the check does not start", "http://h/a.exe\n", LIB_OK, LIB_OK, LIB_ERR_FAILED, {sizeFailed}, {program}, true},
  };
  for (const Case& c : cases) {
    Fresh();
    Open();
    lib.listData = c.list;
    lib.getDataResult = c.getData;
    lib.addSizeCheckUrlResult = c.addSizeCheck;
    lib.startSizeCheckResult = c.startSizeCheck;
    Post(LIB_EVENT_DATA_DONE);
    EXPECT_EQ(prompts.Texts(), c.messages) << c.what;
    // Bounded by both lengths: a missing message has already failed the comparison of the texts,
    // and this loop must not read past the end on top of that.
    for (size_t i = 0; i < c.captions.size() && i < prompts.messages.size(); ++i) {
      EXPECT_EQ(prompts.messages[i].caption, c.captions[i]) << c.what;
    }
    EXPECT_EQ(lib.WasCalled("LibStartSizeCheck"), c.sizeCheckStarted) << c.what;
    EXPECT_EQ(endings.empty(), c.messages.empty()) << c.what << ": a message comes with the end";
  }
}

TEST_F(DialogTest, AFailedListDownloadOrSizeCheckEndsTheProgram) {
  Open();
  // A failure reported by event has a wording of its own: no full stop, and the caption Orbeth. A
  // request refused at once during initialisation has the full stop and the caption
  // QDX-Downloader, so the two texts must not be merged.
  Post(LIB_EVENT_DATA_FAILED);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, QStringLiteral("下載檔案目錄失敗"));
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Orbeth"));
  EXPECT_EQ(endings.size(), 1u);

  Fresh();
  Open();
  Post(LIB_EVENT_SIZE_CHECK_FAILED);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, QStringLiteral("檔案大小確認失敗"));
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("QDX-Downloader"));
  EXPECT_EQ(endings.size(), 1u);
}

// ---- Start and stop ---------------------------------------------------------------

TEST_F(DialogTest, StartCreatesOneJobWithEveryLineAndStoresTheFolder) {
  OpenReady();
  const size_t before = lib.calls.size();
  Click("startStopButton");
  const std::string folder = folderOf(DefaultDownloadFolder());
  // One LibAddFile per address, all with the same folder, between making the job and starting it.
  // The last argument of LibStartJob follows the consent box: 1 while it is checked, 0 after the
  // player declined.
  EXPECT_EQ(lib.ActionsSince(before),
            (Calls{"LibSetEngineString(" + folder + ")", "LibCreateJob(null, " + folder + ")", "LibSetJobEngineFlag(7)",
                   "LibAddFile(7, http://dl.test/ob/OB_TW_Setup.exe, " + folder + ", null, -1, 1)",
                   "LibAddFile(7, http://dl.test/ob/data1.bin, " + folder + ", null, -1, 1)",
                   "LibAddFile(7, http://dl.test/ob/data2.bin, " + folder + ", null, -1, 1)", "LibStartJob(7, 1)"}));
  EXPECT_TRUE(Shows("startStopButton", kSkinStopHover, kSkinStopNormal, kSkinStopDisabled));
  EXPECT_FALSE(Child("changeFolderButton")->isEnabled());
  EXPECT_FALSE(Child("runButton")->isEnabled());

  // Opens the settings anew under the same organisation name, so the value is read from the store
  // and not from the dialog.
  const QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."));
  EXPECT_EQ(stored.value(QStringLiteral("DownloadPath/Orbeth")).toString(), DefaultDownloadFolder());
  // Confirms that Qt's test mode governs this store; without it the test would write into the real
  // settings location.
  EXPECT_TRUE(stored.fileName().contains(QStringLiteral(".qttest"))) << stored.fileName().toStdString();
}

TEST_F(DialogTest, StartWithoutAListAddressOnlyComplains) {
  // Cleared before Open(), as the dialog takes the settings when it is made. Just one message is
  // expected in the end, so opening without an address must raise none itself; the complaint comes
  // from the click.
  settings.downloadListAddress.clear();
  Open();
  Click("startStopButton");
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{QStringLiteral("不存在下載所用的協定")});
  EXPECT_EQ(prompts.messages.back().caption, QStringLiteral("Orbeth"));
  EXPECT_FALSE(lib.WasCalled("LibCreateJob(null, " + folderOf(DefaultDownloadFolder()) + ")"));
}

TEST_F(DialogTest, StopDeletesTheJobAndCountsTheFilesFromTheStartAgain) {
  OpenDownloading();
  // The text is an address, a comma and the path on disk. It is queued before the event because
  // the event carries the job's handle and nothing about the file.
  lib.QueueFileDone("u,/x/OB_TW_Setup.exe");
  Post(LIB_EVENT_FILE_DONE, kJob);
  lib.QueueFileDone("u,/x/data1.bin");
  Post(LIB_EVENT_FILE_DONE, kJob);

  const size_t before = lib.calls.size();
  Click("startStopButton");
  // The job is stopped before it is deleted, and nothing else is called.
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibStopJob(7)", "LibDeleteJob(7)"}));
  EXPECT_TRUE(Shows("startStopButton", kSkinStartHover, kSkinStartNormal, kSkinStartDisabled));
  EXPECT_TRUE(Child("changeFolderButton")->isEnabled());

  Click("startStopButton");
  EXPECT_TRUE(lib.WasCalled("LibStartJob(8, 1)"));
  // One finished file of the new job, 8. Events still posted for 7 would be ignored. If the count
  // of 2 from the first run had been kept, this would be the third file, and the label could not
  // show the second.
  lib.QueueFileDone("u,/x/OB_TW_Setup.exe");
  Post(LIB_EVENT_FILE_DONE, 8);
  Post(LIB_EVENT_JOB_PROGRESS, 8);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("data1.bin [2/3]"));
}

TEST_F(DialogTest, ARefusedCallOfTheJobIsShownAndLeavesTheStartButton) {
  struct Case {
    const char* refused;
    int event;  // 0: refused while starting
  };
  const Case cases[] = {
      {"LibCreateJob", 0},
      {"LibSetJobEngineFlag", 0},
      {"LibAddFile", 0},
      {"LibStartJob", 0},
      {"LibGetJobProgress", LIB_EVENT_JOB_PROGRESS},
      {"LibGetJobFinish", LIB_EVENT_JOB_FINISHED},
  };
  for (const Case& c : cases) {
    Fresh();
    // Forgets the folder stored by the previous round. Otherwise the check further down would find
    // it even where the start was refused.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc.")).clear();
    OpenReady();
    // Calls of the start are refused before the click. The two calls made by events are refused
    // after it, because the job must be running for its event to be handled at all.
    if (c.event == 0) lib.refuse.insert(c.refused);
    Click("startStopButton");
    if (c.event != 0) {
      lib.refuse.insert(c.refused);
      Post(c.event, kJob);
    }
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{QStringLiteral("下載Orbeth失敗\n請稍候再試")}) << c.refused;
    EXPECT_EQ(prompts.messages.back().caption, QStringLiteral("Orbeth")) << c.refused;
    EXPECT_TRUE(Shows("startStopButton", kSkinStartHover, kSkinStartNormal, kSkinStartDisabled)) << c.refused;
    EXPECT_TRUE(Child("changeFolderButton")->isEnabled()) << c.refused;
    EXPECT_FALSE(Child("runButton")->isEnabled()) << c.refused << ": the download did not finish";
    const QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."));
    // The folder is stored once the job has started: a refusal in any of the first four calls
    // leaves nothing behind, while one during the running download comes after the storing.
    EXPECT_EQ(stored.contains(QStringLiteral("DownloadPath/Orbeth")), c.event != 0)
        << c.refused << ": the folder is stored for a download that ran";
    EXPECT_TRUE(endings.empty()) << c.refused << ": the player may start again";

    lib.refuse.clear();
    const size_t before = lib.calls.size();
    Click("startStopButton");
    // rfind() with position 0 tests for a prefix, so the job's number is left open. That
    // LibStartJob is the last action shows that the second attempt went through to the end.
    EXPECT_TRUE(lib.ActionsSince(before).back().rfind("LibStartJob(", 0) == 0) << c.refused;
  }
}

// ---- Library events ---------------------------------------------------------------

TEST_F(DialogTest, ProgressFillsTheBarsTheLabelsAndTheGraph) {
  OpenDownloading();
  // The numbers work out as 536870912 bytes = 512 MB, a third of the total; 12288000 / 1048576 =
  // 11.72 MB per second; and 85 s = 1 min 25 s. The remaining 90171 s would be 25:02:51, but a
  // single report does not bring it onto the label.
  lib.progress.total = kTotal;
  lib.progress.done = 536870912;
  lib.progress.percent = 33;
  lib.progress.filePercent = 62;
  lib.progress.speed = 12288000;
  lib.progress.elapsed = 85;
  lib.progress.remaining = 90000 + 171;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);

  EXPECT_EQ(Child<CProgressST>("fileProgress")->GetPos(), 62);
  EXPECT_EQ(Child<CProgressST>("jobProgress")->GetPos(), 33);
  EXPECT_EQ(Text("receivedLabel"), QStringLiteral("512.00 MB"));
  EXPECT_EQ(Text("totalLabel"), QStringLiteral("1.50 GB"));
  EXPECT_EQ(Text("speedLabel"), QStringLiteral("11.72 MB/Sec"));
  EXPECT_EQ(Text("elapsedLabel"), QStringLiteral("00:01:25"));
  // One report is no measure of the time left.
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("--:--:--"));
  // 12288000 bytes × 8 / 1048576 = 93.75, cut to 93 and not rounded to 94.
  EXPECT_EQ(Child<CGraphCtrl>("speedGraph")->History().back(), 93);
}

TEST_F(DialogTest, TheGraphGetsMegabitsPerSecondRoundedDown) {
  struct Case {
    int32_t speed;
    int value;
  };
  // The bar is speed × 8 / 1048576, cut to a whole number and held at 100. 131072 × 8 is exactly
  // 1048576 and gives 1, one byte less gives 0. 314572800 × 8 = 2516582400 no longer fits a signed
  // 32-bit number, so the product needs a wider type.
  const Case cases[] = {
      {0, 0},
      {131071, 0},                 // 0.99 Mbit/s
      {131072, 1},
      {13107200, 100},             // 100 Mbit/s fills the graph
      {314572800, 100},            // 300 MiB/s: eight times it overflows 32 bits, still a full bar
      {INT32_MAX, 100},
  };
  OpenDownloading();
  for (const Case& c : cases) {
    // Clears the other fields, so that each case differs in its speed alone.
    lib.progress = JobProgressInfo{};
    lib.progress.speed = c.speed;
    Post(LIB_EVENT_JOB_PROGRESS, kJob);
    EXPECT_EQ(Child<CGraphCtrl>("speedGraph")->History().back(), c.value) << c.speed;
  }
}

TEST_F(DialogTest, SizeInfoResetsTheRemainingTime) {
  OpenDownloading();
  // The report turns the label from 00:00:00 to dashes, as a single one gives no estimate. The
  // dashes are needed first, or the return to 00:00:00 at the end would prove nothing.
  lib.progress.remaining = 3725;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("--:--:--"));
  lib.sizeInfo = JobSizeInfo{3, kTotal};
  Post(LIB_EVENT_JOB_SIZE_INFO, kJob);
  EXPECT_TRUE(lib.WasCalled("LibGetJobSizeInfo(7)"));
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("00:00:00"));
}

// Every wait and every change of way has a line under the graph, in the player's
// language; the first bytes end a wait, not the way the job goes.
TEST_F(DialogTest, TheStatusLineTellsWhatTheDownloadWaitsForAndWhichWayItGoes) {
  OpenDownloading();
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("正在準備下載…"));
  struct Step {
    int event;
    const char* status;
  };
  // 3 << 20 and 1 << 20 are 3 and 1 times 1048576 bytes, shown as 3.00 MB and 1.00 MB.
  lib.engineUpdateSize = 3 << 20;
  lib.engineUpdateDone = 1 << 20;
  const Step steps[] = {
      {LIB_EVENT_ENGINE_UPDATE_SIZE, "正在更新下載引擎(1.00 MB/3.00 MB)…"},
      {LIB_EVENT_ENGINE_UPDATE_DONE, "正在啟動下載引擎…"},
  };
  for (const Step& s : steps) {
    Post(s.event);
    EXPECT_EQ(Text("statusLabel"), QString::fromUtf8(s.status));
  }
  // The size info is the sign that the engine has taken the job, and it switches the line from
  // waiting to the engine's way. A later progress report with bytes must leave that text alone,
  // although it clears a waiting text.
  lib.sizeInfo = JobSizeInfo{3, kTotal};
  Post(LIB_EVENT_JOB_SIZE_INFO, kJob);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("下載引擎下載中，分享：開啟(上傳上限 80%)"));
  lib.progress.done = 1000;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("下載引擎下載中，分享：開啟(上傳上限 80%)")) << "the way stays told";
  lib.notices.push_back({LIB_NOTICE_ENGINE_GAVE_UP, ""});
  Post(LIB_EVENT_JOB_NOTICE, kJob);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("下載引擎已交回檔案，以一般下載方式進行。"));
  EXPECT_TRUE(prompts.messages.empty()) << "a job given back is no failure";

  // A wait ends with the first bytes; a stop leaves no reason behind.
  Fresh();
  OpenDownloading();
  // Zero bytes are still a wait, so the line stays; the first single byte below ends it. This is
  // the job that goes without the engine, where no way is told and the line becomes empty.
  lib.progress.done = 0;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("正在準備下載…"));
  lib.progress.done = 1;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("statusLabel"), QString());
  // The parameter here is not a job's handle: the running job is 7, and the event is handled all
  // the same. The reason it leads to stays on the line until the stop clears it.
  Post(LIB_EVENT_ENGINE_PATH_FAILED, 1);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("無法使用下載引擎(資料夾無法使用)，以一般下載方式進行。"));
  Click("startStopButton");
  EXPECT_EQ(Text("statusLabel"), QString());

  Fresh();
  OpenDownloading();
  Post(LIB_EVENT_ENGINE_UPDATE_FAILED);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("無法使用下載引擎(無法更新或啟動)，以一般下載方式進行。"));
}

TEST_F(DialogTest, UnknownCodesAndEventsOfNoOrAnotherJobAreIgnored) {
  OpenDownloading();
  // Brings the dialog into a state in which wrong handling would show. The label reads dashes now,
  // and a size info taken by mistake would set it back to 00:00:00.
  lib.progress.remaining = 3725;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  const QString label = Text("fileLabel");
  lib.progress.remaining = 0;
  // The fake holds a finished file, a complete result and a notice. An event wrongly accepted
  // below would therefore leave a trace: a moved label, an enabled run button or a message.
  lib.QueueFileDone("u,/x/a.exe");
  lib.finish = JobFinishInfo{3, 3, 0};
  lib.notices.push_back({LIB_NOTICE_NETWORK_DOWN, ""});

  struct Case {
    int code;
    intptr_t param;
  };
  std::vector<Case> cases;
  // The events the dialog does not handle, and codes that are no event at all
  // (512, 531, 0).
  for (int code : std::initializer_list<int>{LIB_EVENT_DOWNLOAD_PATH_FAILED, LIB_EVENT_DATA_TICK,
                                            LIB_EVENT_ENGINE_STATE, 512, 531, 0}) {
    // Both with no job and with the running one: a matching handle must not be enough to make an
    // unhandled code do something.
    cases.push_back({code, 0});
    cases.push_back({code, kJob});
  }
  for (int code : {LIB_EVENT_JOB_SIZE_INFO, LIB_EVENT_JOB_PROGRESS, LIB_EVENT_FILE_DONE, LIB_EVENT_JOB_FINISHED,
                   LIB_EVENT_JOB_NOTICE, LIB_EVENT_ASK_RESUME}) {
    cases.push_back({code, 0});
    cases.push_back({code, kJob + 1});  // a job stopped and deleted while its event was queued
  }
  for (const Case& c : cases) {
    const size_t before = lib.calls.size();
    Post(c.code, c.param);
    // Each event costs one library call, the read of the user value, which calls counts and
    // ActionsSince() leaves out. Nothing may be fetched from the library before the handle has
    // been compared.
    EXPECT_EQ(lib.ActionsSince(before), Calls{}) << c.code << " for " << c.param;
    EXPECT_EQ(lib.calls.size(), before + 1) << c.code << ": only the user value is read";
  }
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(prompts.resumeQuestions, 0);
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("--:--:--"));
  EXPECT_EQ(Text("fileLabel"), label);
  EXPECT_TRUE(Child("startStopButton")->isEnabled());
  EXPECT_FALSE(Child("runButton")->isEnabled());
  EXPECT_TRUE(endings.empty());
}

TEST_F(DialogTest, NoticesShowTheirMessages) {
  struct Case {
    int code;
    std::string text;
    QString message;  // empty: none
    bool stops;
  };
  const QString folder = DefaultDownloadFolder();
  // The disk full message is built from the folder and the remaining size, not from the notice's
  // own text; likewise \"retries exhausted\" does not reach the player. Disk full alone among
  // these notices makes the dialog stop the job; after the others the job stays as it is.
  const Case cases[] = {
      {LIB_NOTICE_DISK_FULL, "http://dl.test/ob/data1.bin", QStringLiteral("硬碟(%1)的空間不足(1.50 MB)。").arg(folder), true},
      {LIB_NOTICE_NETWORK_DOWN, "", QStringLiteral("您的網路狀態不佳"), false},
      {LIB_NOTICE_NETWORK_BACK, "", QStringLiteral("您的網路回復正常"), false},
      {LIB_NOTICE_JOB_FAILED, "retries exhausted", QStringLiteral("下載Orbeth失敗\n請稍候再試"), false},
      {LIB_NOTICE_ENGINE_GAVE_UP, "", QString(), false},
      {600, "unknown", QString(), false},
  };
  for (const Case& c : cases) {
    Fresh();
    OpenDownloading();
    // 1.5 × 1048576 bytes, shown as 1.50 MB in the disk full message.
    lib.remaining = 1572864;
    lib.notices.push_back({c.code, c.text});
    const size_t before = lib.calls.size();
    Post(LIB_EVENT_JOB_NOTICE, kJob);
    // The remaining size is asked for before the stop, since the job's handle is gone once it has
    // been deleted.
    const Calls expectedCalls = c.stops ? Calls{"LibGetNoticeLength(7)", "LibPopNotice(7)", "LibGetRemainingSize(7)",
                                                "LibStopJob(7)", "LibDeleteJob(7)"}
                                        : Calls{"LibGetNoticeLength(7)", "LibPopNotice(7)"};
    EXPECT_EQ(lib.ActionsSince(before), expectedCalls) << c.code;
    if (c.message.isEmpty()) {
      EXPECT_TRUE(prompts.messages.empty()) << c.code;
    } else {
      ASSERT_EQ(prompts.messages.size(), 1u) << c.code;
      EXPECT_EQ(prompts.messages[0].text, c.message);
      EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Orbeth"));
      EXPECT_EQ(prompts.messages[0].buttons, PromptButtons::Ok);
    }
    EXPECT_EQ(Child("changeFolderButton")->isEnabled(), c.stops) << c.code << ": a stopped job frees the folder";
  }
}

TEST_F(DialogTest, TheResumeQuestionIsAnsweredToTheLibrary) {
  // All four combinations: the pairs with unequal numbers would show the two answers being swapped
  // on their way to the library.
  const std::pair<int, int> answers[] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
  for (const auto& [resume, applyToAll] : answers) {
    Fresh();
    OpenDownloading();
    prompts.resumeAnswer = resume;
    prompts.applyToAllAnswer = applyToAll;
    Post(LIB_EVENT_ASK_RESUME, kJob);
    EXPECT_EQ(prompts.resumeQuestions, 1);
    EXPECT_TRUE(lib.WasCalled("LibAnswerResume(7, " + std::to_string(resume) + ", " + std::to_string(applyToAll) + ")"));
  }
}

TEST_F(DialogTest, CheckFilesIsOfferedForAFolderHoldingTheGameAndKeepsWhatIsThere) {
  testsupport::TempDir other;
  // Stays the answer to both folder choices below, so the same folder is looked at twice with a
  // different content.
  prompts.folderChoice = QString::fromStdString(other.str());
  OpenReady();
  QPushButton* check = Child<QPushButton>("checkFilesButton");
  EXPECT_EQ(check->text(), QStringLiteral("檢查檔案"));
  EXPECT_TRUE(check->isHidden()) << "the folder does not hold the game";

  // A folder with every listed file (and one without) chosen in turn.
  for (const char* name : {"OB_TW_Setup.exe", "data1.bin"}) testsupport::writeAll(other.file(name), "x");
  dlg->OnChangeFolder();
  EXPECT_TRUE(check->isHidden()) << "data2.bin is missing";
  testsupport::writeAll(other.file("data2.bin"), "x");
  // The button follows the files found when the folder is chosen. The dialog does not watch the
  // folder, so the test chooses it again after adding the third file.
  dlg->OnChangeFolder();
  ASSERT_FALSE(check->isHidden());

  const size_t before = lib.calls.size();
  check->click();
  const std::string folder = other.str() + "/";
  // A check is an ordinary job on the same folder, with the slash added; what differs is the
  // status line and how the resume question is answered.
  EXPECT_TRUE(lib.WasCalled("LibCreateJob(null, " + folder + ")"));
  EXPECT_TRUE(lib.WasCalled("LibStartJob(7, 1)"));
  EXPECT_GT(lib.calls.size(), before);
  EXPECT_TRUE(check->isHidden()) << "not offered while the check runs";
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("正在檢查檔案…"));
  // What is there is kept and checked, without a question.
  Post(LIB_EVENT_ASK_RESUME, kJob);
  EXPECT_EQ(prompts.resumeQuestions, 0);
  EXPECT_TRUE(lib.WasCalled("LibAnswerResume(7, 1, 1)"));
  // The check ends as a download does.
  lib.finish = JobFinishInfo{3, 3, 0};
  Post(LIB_EVENT_JOB_FINISHED, kJob);
  EXPECT_TRUE(Child("runButton")->isEnabled());
  EXPECT_TRUE(check->isHidden());
}

// ---- Completion and the installer -------------------------------------------------

TEST_F(DialogTest, TheEndTellsWhatCameFromOtherPlayersAndWhatWentToThem) {
  OpenDownloading();
  // The first number is the share in percent that came from other players, the last the bytes sent
  // to them: 96 × 1048576 gives 96.00 MB. The 52 has no place in the line.
  lib.transfer = JobTransferInfo{48, 52, int64_t{96} << 20};
  lib.finish = JobFinishInfo{3, 3, 0};
  Post(LIB_EVENT_JOB_FINISHED, kJob);
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("來自其他玩家 48%，已分享 96.00 MB"));
}

// ---- Sharing ------------------------------------------------------------------------

class SharingTest : public DialogTest {
 protected:
  // The home folder is shared by the whole process, so what an earlier test stored is still there.
  // Both traces have to go: the group that remembers that the player was asked, and the engine's
  // settings file.
  void SetUp() override {
    DialogTest::SetUp();
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc.")).remove(
        QStringLiteral("Sharing"));
    std::remove(conf().c_str());
  }
  void TearDown() override {
    DialogTest::TearDown();
    std::remove(conf().c_str());
    // The download limit belongs to the process and not to the fixture; left set, it would hold in
    // the tests that follow.
    utSetSetting(utSetting::DownloadLimit, "0");
  }
  static std::string conf() { return EngineSettingsFolder() + "/qdx-engine.conf"; }
  static std::string confText() {
    std::string text;
    sys::readFile(conf(), text);
    return text;
  }
};

TEST_F(SharingTest, TheFirstEngineDownloadAsksOnceWithThePublishersChoicePreselected) {
  OpenDownloading();
  EXPECT_EQ(prompts.sharingQuestions, 0) << "the direct route asks nothing";
  prompts.sharingAnswer = QStringLiteral("lan");
  // The question comes when the engine is ready and before it takes the job, so the choice is in
  // the settings file by the time the engine shares anything.
  Post(LIB_EVENT_ENGINE_UPDATE_DONE);
  EXPECT_EQ(prompts.sharingQuestions, 1);
  EXPECT_EQ(prompts.sharingOffered, QString::fromLatin1(kDefaultSharing));
  EXPECT_EQ(confText(), "peer-sharing=lan\n");
  lib.sizeInfo = JobSizeInfo{3, kTotal};
  Post(LIB_EVENT_JOB_SIZE_INFO, kJob);
  EXPECT_EQ(prompts.sharingQuestions, 1) << "the engine taking the job asks no more";

  // A later start of the program remembers that it asked.
  Fresh();
  OpenDownloading();
  Post(LIB_EVENT_ENGINE_UPDATE_DONE);
  lib.sizeInfo = JobSizeInfo{3, kTotal};
  Post(LIB_EVENT_JOB_SIZE_INFO, kJob);
  EXPECT_EQ(prompts.sharingQuestions, 0);
  EXPECT_EQ(confText(), "peer-sharing=lan\n");
}

// While the engine has the job, the status line says what it shares, as its
// settings file has it, and follows a change made in the settings window.
TEST_F(SharingTest, TheStatusLineSaysWhatTheEngineShares) {
  // The file is written before a dialog has had a reason to create its folder.
  std::filesystem::create_directories(EngineSettingsFolder());
  struct Row {
    const char* file;
    const char* status;
  };
  // An empty file gives the defaults, sharing on with 80%. A bare number is a limit in KB/s, one
  // with a percent sign a share of the line. With sharing off the limit is not mentioned, although
  // the file still has it.
  const Row rows[] = {
      {"", "下載引擎下載中，分享：開啟(上傳上限 80%)"},
      {"peer-sharing=lan\nupload-limit=300\n", "下載引擎下載中，分享：只在區域網路(上傳上限 300 KB/s)"},
      {"upload-limit=50%\n", "下載引擎下載中，分享：開啟(上傳上限 50%)"},
      {"peer-sharing=off\nupload-limit=300\n", "下載引擎下載中，分享：關閉"},
  };
  // Marks the question as already answered. Otherwise the engine's update event would ask, and the
  // answer would be written over the row's file.
  QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrel Inc."))
      .setValue(QStringLiteral("Sharing/Asked"), true);
  for (const Row& row : rows) {
    testsupport::writeAll(conf(), row.file);
    Fresh();
    OpenDownloading();
    Post(LIB_EVENT_ENGINE_UPDATE_DONE);
    lib.sizeInfo = JobSizeInfo{3, kTotal};
    Post(LIB_EVENT_JOB_SIZE_INFO, kJob);
    EXPECT_EQ(Text("statusLabel"), QString::fromUtf8(row.status)) << row.file;
  }

  Child<QPushButton>("sharingSettingsButton")->click();
  CSharingSettingsDlg* window = nullptr;
  for (CSharingSettingsDlg* shown : dlg->findChildren<CSharingSettingsDlg*>()) {
    if (shown->isVisible()) window = shown;
  }
  ASSERT_NE(window, nullptr);
  // The file still holds the last row, off with a limit of 300. Switching on changes the one
  // setting, and the old limit turns up in the status line below without a new event from the
  // library.
  static_cast<QRadioButton*>(window->findChild<QWidget*>(QStringLiteral("sharingOn")))->setChecked(true);
  window->accept();
  EXPECT_EQ(Text("statusLabel"), QStringLiteral("下載引擎下載中，分享：開啟(上傳上限 300 KB/s)"));
}

TEST_F(SharingTest, TheSettingsWindowShowsTheFileAndWritesWhatThePlayerAccepts) {
  std::filesystem::create_directories(EngineSettingsFolder());
  // The line \"# mine\" is none of the window's own settings; it must survive the writing further
  // down.
  testsupport::writeAll(conf(), "peer-sharing=lan\nupload-limit=300\n# mine\n");
  Open();
  const auto openWindow = [&]() -> CSharingSettingsDlg* {
    Child<QPushButton>("sharingSettingsButton")->click();
    // A closed window may wait for its deletion: the shown one is the new one.
    for (CSharingSettingsDlg* window : dlg->findChildren<CSharingSettingsDlg*>()) {
      if (window->isVisible()) return window;
    }
    ADD_FAILURE() << "no settings window is shown";
    return nullptr;
  };
  CSharingSettingsDlg* window = openWindow();
  ASSERT_NE(window, nullptr);
  const auto child = [&](const char* name) { return window->findChild<QWidget*>(QString::fromLatin1(name)); };
  EXPECT_TRUE(static_cast<QRadioButton*>(child("sharingLan"))->isChecked());
  auto* uploadKind = static_cast<QComboBox*>(child("uploadKind"));
  auto* uploadValue = static_cast<QSpinBox*>(child("uploadValue"));
  auto* downloadLimited = static_cast<QCheckBox*>(child("downloadLimited"));
  auto* downloadValue = static_cast<QSpinBox*>(child("downloadValue"));
  // Entry 1 is the limit in KB/s, chosen because the 300 in the file has no percent sign; entry 0
  // is the percentage.
  EXPECT_EQ(uploadKind->currentIndex(), 1);
  EXPECT_EQ(uploadValue->value(), 300);
  EXPECT_FALSE(downloadLimited->isChecked());
  EXPECT_FALSE(downloadValue->isEnabled());

  static_cast<QRadioButton*>(child("sharingOff"))->setChecked(true);
  // Changing the kind must not carry the number over: 300 would make no sense as a percentage, so
  // the value starts at 80 before the test sets 50.
  uploadKind->setCurrentIndex(0);
  EXPECT_EQ(uploadValue->value(), 80) << "a percentage starts at its default";
  uploadValue->setValue(50);
  downloadLimited->setChecked(true);
  EXPECT_TRUE(downloadValue->isEnabled());
  downloadValue->setValue(500);
  static_cast<QPushButton*>(child("okButton"))->click();
  Deliver();
  // Known keys are replaced where they stand, the foreign line keeps its place, and the key that
  // was missing is added at the end.
  EXPECT_EQ(confText(), "peer-sharing=off\nupload-limit=50%\n# mine\ndownload-limit=500\n");
  EXPECT_EQ(utGetSetting(utSetting::DownloadLimit), "500") << "the direct route holds the limit too";

  // Cancel writes nothing; OK writes no limit as 0.
  const std::pair<const char*, const char*> closings[] = {
      {"cancelButton", "peer-sharing=off\nupload-limit=50%\n# mine\ndownload-limit=500\n"},
      {"okButton", "peer-sharing=off\nupload-limit=50%\n# mine\ndownload-limit=0\n"},
  };
  for (const auto& [button, text] : closings) {
    window = openWindow();
    ASSERT_NE(window, nullptr);
    static_cast<QCheckBox*>(window->findChild<QWidget*>(QStringLiteral("downloadLimited")))->setChecked(false);
    static_cast<QPushButton*>(window->findChild<QWidget*>(QString::fromLatin1(button)))->click();
    Deliver();
    EXPECT_EQ(confText(), text) << button;
  }
  EXPECT_EQ(utGetSetting(utSetting::DownloadLimit), "0");
}

TEST_F(DialogTest, CompletionEnablesOnlyTheRunButtonAndTurnsTheStatusYellow) {
  OpenDownloading();
  lib.progress.remaining = 60;
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  lib.finish = JobFinishInfo{3, 3, 0};
  const size_t before = lib.calls.size();
  Post(LIB_EVENT_JOB_FINISHED, kJob);
  // Result and transfer numbers are read while the job still exists; after LibDeleteJob the handle
  // would no longer answer.
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibGetJobFinish(7)", "LibGetJobTransfer(7)", "LibStopJob(7)", "LibDeleteJob(7)"}));
  EXPECT_TRUE(Child("runButton")->isEnabled());
  EXPECT_FALSE(Child("startStopButton")->isEnabled());
  EXPECT_FALSE(Child("changeFolderButton")->isEnabled());
  EXPECT_TRUE(Child("closeButton")->isEnabled());
  EXPECT_EQ(Text("remainingLabel"), QStringLiteral("00:00:00"));
  EXPECT_EQ(Child("speedLabel")->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_FALSE(Child("speedLabel")->autoFillBackground());
  EXPECT_EQ(Text("statusLabel"), QString()) << "nothing came from other players";

  // Start, stop and the folder choice are over.
  const size_t after = lib.calls.size();
  // The handlers are called directly because click() does nothing on a disabled button. So the
  // handlers' own check of the finished state is tested, apart from the buttons being disabled.
  // Not even the call counted for an ignored event may appear.
  dlg->OnStartStop();
  dlg->OnChangeFolder();
  EXPECT_EQ(lib.calls.size(), after);
  EXPECT_EQ(prompts.browses, 0);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(endings.empty());
}

TEST_F(DialogTest, RunBeforeCompletionOnlyComplains) {
  OpenDownloading();
  // Called directly for the same reason: the button is still disabled while the job runs.
  dlg->OnRunInstaller();
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{QStringLiteral("尚未結束下載。")});
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("QDX-Downloader"));
  // The installer is started from a posted message, so the queue has to be emptied before the
  // absence of a start means anything.
  Deliver();
  EXPECT_EQ(prompts.messages.size(), 1u) << "the installer is not started";
  EXPECT_TRUE(endings.empty());
}

TEST_F(DialogTest, ACompleteJobShowsBothBarsFullAndAnIncompleteOneKeepsTheLastProgress) {
  // The last progress record comes after the last file, with no file in progress.
  struct Case {
    JobFinishInfo finish;
    int fileBar;
    int jobBar;
  };
  // Both bars fill for three of three files with result 0. A missing file, an error code in spite
  // of all files, or a job without files leaves the bars at the last report, 0 and 97. Equal
  // counts alone are thus not enough: 0 of 0 is no complete download.
  const Case cases[] = {
      {{3, 3, 0}, 100, 100},
      {{3, 2, 0}, 0, 97},
      {{3, 3, LIB_ERR_FAILED}, 0, 97},
      {{0, 0, 0}, 0, 97},
  };
  for (const Case& c : cases) {
    Fresh();
    OpenDownloading();
    lib.progress.percent = 97;
    lib.progress.filePercent = 0;
    Post(LIB_EVENT_JOB_PROGRESS, kJob);
    lib.finish = c.finish;
    Post(LIB_EVENT_JOB_FINISHED, kJob);
    EXPECT_EQ(Child<CProgressST>("fileProgress")->GetPos(), c.fileBar) << c.finish.filesDone << " " << c.finish.result;
    EXPECT_EQ(Child<CProgressST>("jobProgress")->GetPos(), c.jobBar) << c.finish.filesDone << " " << c.finish.result;
  }
}

// Finishes a download whose completed files are reported with these texts, presses
// run and returns the message about the missing installer.
class InstallerRuleTest : public DialogTest {
 protected:
  // Finds out which path the dialog picked without running anything: the paths do not exist, so
  // the dialog names its choice in the message. NULL there means that no finished file qualified.
  QString InstallerMessage(const std::string& list, const std::vector<std::string>& done) {
    Fresh();
    OpenDownloading(list);
    for (const std::string& text : done) {
      lib.QueueFileDone(text);
      Post(LIB_EVENT_FILE_DONE, kJob);
    }
    Post(LIB_EVENT_JOB_FINISHED, kJob);
    Click("runButton");
    // Delivers the message that the run button posted; before that there is neither an error text
    // nor an ending.
    Deliver();
    EXPECT_EQ(endings.size(), 1u) << "the program ends whatever happened";
    return prompts.messages.empty() ? QString() : prompts.messages.back().text;
  }
};

TEST_F(InstallerRuleTest, TheLastFinishedExeOrTheOnlyFileIsTheInstaller) {
  const std::string three = "http://h/a\nhttp://h/b\nhttp://h/c\n";
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> done;
    QString message;
  };
  const Case cases[] = {
      {"an .EXE in capitals", three, {"u,/g/data1.bin", "u,/g/OB_TW_Setup.EXE", "u,/g/data2.bin"},
       QStringLiteral("該路徑(/g/OB_TW_Setup.EXE)檔案不存在。")},
      {".exe inside a name is not an extension", three, {"u,/g/setup.exe.part", "u,/g/readme.exe.txt"},
       QStringLiteral("該路徑(NULL)檔案不存在。")},
      {"a later .exe replaces an earlier one", three, {"u,/g/first.exe", "u,/g/second.Exe"},
       QStringLiteral("該路徑(/g/second.Exe)檔案不存在。")},
      {"a one-line list runs its file whatever it is", "http://h/game.zip\n", {"u,/g/game.zip"},
       QStringLiteral("該路徑(/g/game.zip)檔案不存在。")},
      {"the path follows the first comma only", three, {"http://h/a,b.exe,/g/x,y.exe"},
       QStringLiteral("該路徑(b.exe,/g/x,y.exe)檔案不存在。")},
      {"a text without a comma is the path", three, {"/g/setup.exe"}, QStringLiteral("該路徑(/g/setup.exe)檔案不存在。")},
      {"nothing finished", three, {}, QStringLiteral("該路徑(NULL)檔案不存在。")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallerMessage(c.list, c.done), c.message) << c.what;
    EXPECT_EQ(prompts.messages.back().caption, QStringLiteral("QDX-Downloader")) << c.what;
  }
}

TEST_F(InstallerRuleTest, FinishedFilesMoveTheFileLabelOn) {
  OpenDownloading();
  lib.QueueFileDone("u,/g/OB_TW_Setup.exe");
  // The finished file is counted here, but the label is written when progress arrives; both steps
  // are needed to see it move.
  Post(LIB_EVENT_FILE_DONE, kJob);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("OB_TW_Setup.exe [1/3]")) << "written at the next refresh";
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("data1.bin [2/3]"));
  lib.QueueFileDone("u,/g/data1.bin");
  Post(LIB_EVENT_FILE_DONE, kJob);
  // Two files finish without a refresh between them. Three are done then and there is no fourth
  // line, so the label has to stop at the last one and not point past the list.
  lib.QueueFileDone("u,/g/data2.bin");
  Post(LIB_EVENT_FILE_DONE, kJob);
  Post(LIB_EVENT_JOB_PROGRESS, kJob);
  EXPECT_EQ(Text("fileLabel"), QStringLiteral("data2.bin [3/3]")) << "past the last line the label stays";
}

// A test installer: a script that writes a marker file when it runs, written
// without execute permission as downloads are, optionally behind a stand-in pkexec
// that notes the elevation and then runs it, and a stand-in xdg-open that notes
// what it was asked to open.
class InstallerStartTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // getenv() gives null for an unset variable, and a std::string must not be built from null.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    mkdir(dir_.file("bin").c_str(), 0755);
    // Put in front of the old path, so that the scripts written below are found before programs of
    // the same name on the machine.
    setenv("PATH", (dir_.file("bin") + ":" + savedPath_).c_str(), 1);
    WriteFile(dir_.file("bin/pkexec"), "#!/bin/sh\necho elevated > '" + dir_.file("elevated") + "'\nexec \"$@\"\n", 0755);
    WriteFile(dir_.file("bin/xdg-open"), "#!/bin/sh\necho \"opened $*\" > '" + dir_.file("marker") + "'\n", 0755);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    DialogTest::TearDown();
  }
  static void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    testsupport::writeAll(path, bytes);
    // The mode of a newly created file depends on the umask, while chmod sets exactly the given
    // bits; the tests compare modes to the bit.
    chmod(path.c_str(), mode);
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // Keeps the permission bits and drops the file type that st_mode also holds. A file that is
    // missing gives 0.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The installer is a process of its own, so its marker appears some time after the start. The
  // wait is up to 1000 rounds of 10 ms, about ten seconds.
  std::string WaitForMarker() {
    for (int i = 0; i < 1000; ++i) {
      const std::string text = testsupport::readAll(dir_.file("marker"));
      // The shell creates the file before echo writes into it. The closing newline shows that the
      // whole line has arrived.
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(the installer did not run)";
  }

  // Finishes a download of one file, the installer at path, and presses run.
  void FinishAndRun(const std::string& path) {
    Fresh();
    // A marker left from the previous round would be taken for a successful run of this one.
    std::remove(dir_.file("marker").c_str());
    std::remove(dir_.file("elevated").c_str());
    const std::string name = path.substr(path.rfind('/') + 1);
    // With one line in the list the file is the installer whatever its extension, which lets the
    // tests use .sh and .zip. Events are not delivered after the click, so the caller can look at
    // the state before the start.
    OpenDownloading("http://dl.test/ob/" + name + "\n");
    lib.QueueFileDone("http://dl.test/ob/" + name + "," + path);
    Post(LIB_EVENT_FILE_DONE, kJob);
    Post(LIB_EVENT_JOB_FINISHED, kJob);
    Click("runButton");
  }

  testsupport::TempDir dir_;
  std::string savedPath_;
};

TEST_F(InstallerStartTest, RunMakesTheInstallerExecutableStartsItThenTheProgramEnds) {
  const std::string installer = dir_.file("OB_TW_Setup.sh");
  const std::string neighbour = dir_.file("OB_TW_Data1.bin");
  for (const bool elevation : {false, true}) {
    sys::setElevationPromptsUsedForTesting(elevation);
    // Written again in each round, because the round before has left the file with the owner's
    // execute bit set.
    WriteFile(installer, "#!/bin/sh\necho \"installed $*\" > '" + dir_.file("marker") + "'\n", 0644);
    WriteFile(neighbour, "#!/bin/sh\nexit 0\n", 0644);
    FinishAndRun(installer);
    EXPECT_FALSE(Child("runButton")->isEnabled());
    // The label keeps its place and width but grows from 14 to 42 pixels in height, to make room
    // for the message.
    EXPECT_EQ(Child("speedLabel")->geometry(), QRect(456, 173, 270, 42));
    EXPECT_EQ(Text("speedLabel"), QStringLiteral("檢查下載的文件後執行安裝。"));
    EXPECT_TRUE(endings.empty()) << "the installer starts from the posted message";
    EXPECT_EQ(ModeOf(installer), 0644u) << "nothing is made executable before it starts";

    Deliver();
    // The script prints its arguments after \"installed\". There are none, which leaves the blank
    // before the newline.
    EXPECT_EQ(WaitForMarker(), "installed \n") << "elevation " << elevation;
    EXPECT_EQ(sys::fileExists(dir_.file("elevated")), elevation) << "runas goes through pkexec";
    // 0644 with the owner's execute bit 0100 added is 0744; group and others gain nothing.
    EXPECT_EQ(ModeOf(installer), 0744u) << "only its owner may run it";
    EXPECT_EQ(ModeOf(neighbour), 0644u) << "no other file is touched";
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(endings, std::vector<int>{0});
  }
}

TEST_F(InstallerStartTest, AnInstallerThatIsNoProgramIsOpenedAsADocument) {
  const std::string archive = dir_.file("OB_TW_Full.zip");
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, the \"da\" of \"data\" would become part of \\x04.
  WriteFile(archive, std::string("PK\x03\x04", 4) + "data", 0644);
  FinishAndRun(archive);
  Deliver();
  EXPECT_EQ(WaitForMarker(), "opened " + archive + "\n");
  // A document is handed to xdg-open and needs no execute bit, so the mode must stay as the
  // download left it.
  EXPECT_EQ(ModeOf(archive), 0644u);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(endings, std::vector<int>{0});
}

TEST_F(InstallerStartTest, AnInstallerThatCannotStartIsReportedAndTheProgramStillEnds) {
  const std::string installer = dir_.file("OB_TW_Setup.sh");
  // The file looks like a script and is made executable, but the system cannot start it because
  // its interpreter does not exist. This reaches the failure of the start itself, not that of a
  // missing file.
  WriteFile(installer, "#!/nonexistent/interpreter\n", 0644);
  FinishAndRun(installer);
  Deliver();
  EXPECT_EQ(prompts.Texts(),
            std::vector<QString>{QStringLiteral("無法執行安裝程式(%1)。").arg(QString::fromStdString(installer))});
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("QDX-Downloader"));
  EXPECT_EQ(endings, std::vector<int>{0});
}

// ---- Closing ----------------------------------------------------------------------

TEST_F(DialogTest, ClosingWithoutAJobClosesAtOnce) {
  using Close = std::function<void(CQDXDownloaderDlg&)>;
  const std::pair<const char*, Close> ways[] = {
      {"close button", [](CQDXDownloaderDlg& d) { d.findChild<CButtonST*>("closeButton")->click(); }},
      {"Escape", [](CQDXDownloaderDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"system close", [](CQDXDownloaderDlg& d) { d.close(); }},
  };
  for (const auto& [what, close] : ways) {
    // OpenReady() makes a new dialog but keeps the endings, so they are cleared by hand to count
    // each way by itself.
    endings.clear();
    OpenReady();
    // Shown first, since a dialog that was not visible would pass the last check without closing.
    dlg->show();
    close(*dlg);
    EXPECT_TRUE(prompts.messages.empty()) << what;
    // Exactly one: a way of closing that passes through several handlers must not end the dialog
    // twice.
    EXPECT_EQ(endings.size(), 1u) << what;
    EXPECT_FALSE(dlg->isVisible()) << what;
  }
}

TEST_F(DialogTest, ClosingWhileDownloadingAsksAndNoKeepsTheDownloadRunning) {
  using Close = std::function<void(CQDXDownloaderDlg&)>;
  // The close button and Escape share one wording; a close from the window system has another. The
  // text therefore tells which path a request took.
  const QString closeButtonText = QStringLiteral("關閉視窗時，即會中止下載 Orbeth\n確定要關閉視窗嗎？");
  const QString systemCloseText = QStringLiteral("關閉視窗時，將立即終止下載 Orbeth\n確定要關閉視窗嗎？");
  struct Way {
    const char* what;
    Close close;
    QString question;
  };
  const Way ways[] = {
      {"close button", [](CQDXDownloaderDlg& d) { d.findChild<CButtonST*>("closeButton")->click(); }, closeButtonText},
      {"Escape", [](CQDXDownloaderDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, closeButtonText},
      {"system close", [](CQDXDownloaderDlg& d) { d.close(); }, systemCloseText},
  };
  for (const Way& way : ways) {
    for (const PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
      const bool yes = answer == PromptAnswer::Yes;
      Fresh();
      OpenDownloading();
      dlg->show();
      prompts.answers = {answer};
      const size_t before = lib.calls.size();
      way.close(*dlg);

      ASSERT_EQ(prompts.messages.size(), 1u) << way.what;
      EXPECT_EQ(prompts.messages[0].text, way.question) << way.what;
      EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Orbeth"));
      EXPECT_EQ(prompts.messages[0].buttons, PromptButtons::YesNo);
      EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Information);
      // Yes stops and deletes the job before the dialog ends. After No the library hears nothing
      // at all, so the job is not even paused for the question.
      EXPECT_EQ(lib.ActionsSince(before), yes ? (Calls{"LibStopJob(7)", "LibDeleteJob(7)"}) : Calls{}) << way.what;
      EXPECT_EQ(dlg->isVisible(), !yes) << way.what;
      EXPECT_EQ(endings.size(), yes ? 1u : 0u) << way.what;
      if (!yes) {
        // A progress report for the same handle still moves the bar, so the dialog has kept its
        // job and not just its window.
        lib.progress.percent = 40;
        Post(LIB_EVENT_JOB_PROGRESS, kJob);
        EXPECT_EQ(Child<CProgressST>("jobProgress")->GetPos(), 40) << way.what << ": the download goes on";
      }
    }
  }
}

TEST_F(DialogTest, TheDialogStopsItsJobAndFinalisesTheLibraryWhenItGoes) {
  OpenDownloading();
  size_t before = lib.calls.size();
  dlg.reset();
  EXPECT_EQ(lib.ActionsSince(before), (Calls{"LibStopJob(7)", "LibDeleteJob(7)", "LibFinalize"}));

  OpenReady();
  // Taken again after the second dialog is ready: the fake is the same one, and its list still
  // holds everything from the first part. Without a job the library is merely finalised.
  before = lib.calls.size();
  dlg.reset();
  EXPECT_EQ(lib.ActionsSince(before), Calls{"LibFinalize"});
}

// ---- Folder and consent -----------------------------------------------------------

TEST_F(DialogTest, ChangeFolderShowsTheNeededAndFreeSpaceAndTakesTheChoice) {
  OpenReady();
  const QString folder = DefaultDownloadFolder();
  QDir(folder).removeRecursively();
  QDir().mkpath(folder + "..");  // the folder above it is there; the folder itself is made
  testsupport::TempDir chosen;
  prompts.folderChoice = QString::fromStdString(chosen.str());
  Click("changeFolderButton");

  EXPECT_TRUE(QDir(folder).exists()) << "the folder to start from is created";
  ASSERT_EQ(prompts.browses, 1);
  // 1.50 GB is the size found by the check, so the dialog has to know its total before the folder
  // is chosen.
  EXPECT_EQ(prompts.browserTitle, QStringLiteral("至少需要 1.50 GB 容量。\n"));
  EXPECT_EQ(prompts.browserInitialFolder, folder);
  // Other programs write meanwhile: the free space is read before and after.
  const auto freeText = [&] {
    return QStringLiteral("至少需要 1.50 GB 容量。\n剩餘容量：") +
           QString::fromStdString(FormatByteSize(static_cast<double>(sys::freeBytes(chosen.str()))));
  };
  const QString before = freeText();
  // The dialog passes a function along that makes the text for any folder the player points at;
  // here it is called as the folder browser would.
  const QString status = prompts.browserStatus(QString::fromStdString(chosen.str()));
  const QString after = freeText();
  EXPECT_TRUE(status == before || status == after) << status.toStdString() << " vs " << before.toStdString();

  // The chosen path comes without a closing slash. The dialog adds it, because the library is
  // given the folder in that form.
  const QString expected = QString::fromStdString(chosen.str()) + "/";
  EXPECT_EQ(Text("folderLabel"), expected) << "shown at once";
  EXPECT_EQ(Child("folderLabel")->toolTip(), expected) << "whole, where the label is too narrow";
  Click("startStopButton");
  EXPECT_TRUE(lib.WasCalled("LibCreateJob(null, " + folderOf(expected) + ")"));
}

TEST_F(DialogTest, ChangeFolderRefusesTheProgramFolderAndKeepsTheOldOnCancel) {
  OpenReady();
  const QString folder = DefaultDownloadFolder();
  // The program's own folder is chosen in the browser and refused afterwards: a message appears
  // and the label keeps the old folder. Without a choice, as in the second attempt, there is no
  // message to expect.
  prompts.folderChoice = QString::fromStdString(sys::executableFolder());
  Click("changeFolderButton");
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{QStringLiteral("選擇的路徑無法使用")});
  EXPECT_EQ(Text("folderLabel"), folder);

  prompts.folderChoice.reset();
  Click("changeFolderButton");
  EXPECT_EQ(Text("folderLabel"), folder);
  EXPECT_EQ(prompts.browses, 2);

  // Not while a download runs.
  Click("startStopButton");
  // Called past the disabled button: the handler has to refuse by itself while a job runs, and
  // must not open the browser a third time.
  dlg->OnChangeFolder();
  EXPECT_EQ(prompts.browses, 2);
}

TEST_F(DialogTest, DecliningHighSpeedIsAskedAndDecidesTheStartFlag) {
  const QString question = QStringLiteral("不同意超高速下載時，以一般下載方式進行。\n要使用一般下載方式進行嗎？");
  struct Case {
    PromptAnswer answer;
    bool checkedAfter;
    int startFlag;
  };
  // The question is whether to go on with the ordinary download, so No means that the fast way
  // stays: the box is checked again and the flag is 1. Yes leaves it unchecked and starts with 0.
  const Case cases[] = {{PromptAnswer::No, true, 1}, {PromptAnswer::Yes, false, 0}};
  for (const Case& c : cases) {
    Fresh();
    OpenReady();
    prompts.answers = {c.answer};
    Click("consentCheck");
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, question);
    EXPECT_EQ(prompts.messages[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(Child<CButtonST>("consentCheck")->isChecked(), c.checkedAfter);
    Click("startStopButton");
    EXPECT_TRUE(lib.WasCalled("LibStartJob(7, " + std::to_string(c.startFlag) + ")"));
  }
  // Agreeing again asks nothing.
  Click("startStopButton");
  Click("consentCheck");
  EXPECT_TRUE(Child<CButtonST>("consentCheck")->isChecked());
  EXPECT_EQ(prompts.messages.size(), 1u);
  Click("startStopButton");
  EXPECT_TRUE(lib.WasCalled("LibStartJob(8, 1)"));
}

TEST_F(DialogTest, TheTopRowsDragTheWindow) {
  OpenReady();
  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
  const QPoint start = dlg->pos();
  QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
  // Built by hand so that it carries the left button as held down. The global position is worked
  // out before the window moves.
  QMouseEvent move(QEvent::MouseMove, QPointF(250, 40), dlg->mapToGlobal(QPointF(250, 40)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(dlg.get(), &move);
  QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 40));
  // The pointer went from (200, 10) to (250, 40), and the window follows by the same (50, 30).
  EXPECT_EQ(dlg->pos(), start + QPoint(50, 30));

  // Lower down a press does not move it.
  const QPoint here = dlg->pos();
  // Height 30 lies below the rows that drag, where 10 was inside them. The pointer moves just as
  // before, so the difference is where the press began.
  QTest::mousePress(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));
  QMouseEvent lower(QEvent::MouseMove, QPointF(260, 90), dlg->mapToGlobal(QPointF(260, 90)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(dlg.get(), &lower);
  QTest::mouseRelease(dlg.get(), Qt::LeftButton, Qt::NoModifier, QPoint(260, 90));
  EXPECT_EQ(dlg->pos(), here);
}

}  // namespace
