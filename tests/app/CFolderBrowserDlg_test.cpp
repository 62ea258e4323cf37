/*
 * Checks the folder dialog's selection, its labels and its result. Each test passes statusFor as
 * the callback that words the status line, so the label's text reveals which folder the dialog
 * asked about. Real folders in a temporary directory serve as selections.
 */
#include "app/CFolderBrowserDlg.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

QString statusFor(const QString& folder) { return QStringLiteral("剩餘容量：") + folder; }

TEST(CFolderBrowserDlg, ShowsTheTitleAndTheStatusOfEachSelectedFolder) {
  testsupport::TempDir dir;
  QDir(QString::fromStdString(dir.str())).mkpath(QStringLiteral("a/b"));
  const QString root = QString::fromStdString(dir.str());

  CFolderBrowserDlg browser(QStringLiteral("至少需要 1.50 GB 容量。\n"), root + "/a", statusFor);
  EXPECT_EQ(browser.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("至少需要 1.50 GB 容量。\n"));
  EXPECT_EQ(browser.SelectedFolder(), root + "/a");
  auto* status = browser.findChild<QLabel*>(QStringLiteral("statusLabel"));
  EXPECT_EQ(status->text(), statusFor(root + "/a"));

  // The status pointer from before is used again below, so the same label has to be updated in
  // place.
  browser.Select(root + "/a/b");
  EXPECT_EQ(browser.SelectedFolder(), root + "/a/b");
  EXPECT_EQ(status->text(), statusFor(root + "/a/b"));
}

TEST(CFolderBrowserDlg, AMissingFolderSelectsItsNearestExistingParent) {
  testsupport::TempDir dir;
  const QString root = QString::fromStdString(dir.str());
  // None of the three levels exists, so the selection climbs from yet past there and not to root;
  // the trailing slash must not matter.
  CFolderBrowserDlg browser(QString(), root + "/not/there/yet/", statusFor);
  EXPECT_EQ(browser.SelectedFolder(), root);
  // With no parent but the root, the home folder.
  browser.Select(QStringLiteral("/qdx-no-such-top-folder/games/"));
  EXPECT_EQ(browser.SelectedFolder(), QDir::cleanPath(QDir::homePath()));
}

TEST(CFolderBrowserDlg, OkAnswersTheSelectionAndCancelNothing) {
  testsupport::TempDir dir;
  const QString root = QString::fromStdString(dir.str());
  for (const char* button : {"okButton", "cancelButton"}) {
    CFolderBrowserDlg browser(QString(), root, statusFor);
    // Queued before exec, which blocks in its own event loop; the click runs once that loop turns.
    // With the dialog as context, the timer cannot fire after the dialog is gone.
    QTimer::singleShot(0, &browser, [&browser, button] {
      browser.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    });
    const int result = browser.exec();
    EXPECT_EQ(result, QString::fromLatin1(button) == "okButton" ? QDialog::Accepted : QDialog::Rejected) << button;
    // The selection is the same after either button, so only the result of exec tells a caller
    // whether to use it.
    EXPECT_EQ(browser.SelectedFolder(), root);
  }
}

}  // namespace
