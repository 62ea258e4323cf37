/*
 * Drives the dialog through its real widgets, found by object name, and reads the two answers back
 * through Resume() and ApplyToAll(). The first test looks at a dialog that is not shown, the
 * second sends mouse clicks and keys to a shown one, and the third does so inside exec(). Each
 * case builds its own dialog, so nothing carries over from one set of actions to the next.
 */
#include "app/CResumeDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// findChild gives null when no child has both this type and this object name, so the helpers
// depend on the names set in the dialog.
QCheckBox* checkOf(CResumeDlg& dlg) {
  return dlg.findChild<QCheckBox*>(QStringLiteral("applyToAllCheck"));
}
QPushButton* buttonOf(CResumeDlg& dlg, const char* name) {
  return dlg.findChild<QPushButton*>(QString::fromLatin1(name));
}

TEST(CResumeDlg, ShowsItsTextsWithTheBoxChecked) {
  CResumeDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("이어받기 "));
  ASSERT_NE(checkOf(dlg), nullptr);
  EXPECT_EQ(checkOf(dlg)->text(), QStringLiteral("適用整體檔案"));
  EXPECT_TRUE(checkOf(dlg)->isChecked());
  EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("existsText"))->text(),
            QStringLiteral("下載的檔案已存在。"));
  EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("resumeText"))->text(),
            QStringLiteral("是否繼續上次的下載？"));
  EXPECT_EQ(buttonOf(dlg, "confirmButton")->text(), QStringLiteral("確認"));
  EXPECT_EQ(buttonOf(dlg, "cancelButton")->text(), QStringLiteral("取消"));
  EXPECT_EQ(dlg.Resume(), 1);
  EXPECT_EQ(dlg.ApplyToAll(), 1);
  // 154 x 80 dialog units of the 8-point dialog font.
  EXPECT_EQ(dlg.size(), QSize(231, 130));
}

TEST(CResumeDlg, OnlyTheButtonsChangeTheAnswers) {
  using Action = std::function<void(CResumeDlg&)>;
  // The box starts checked, so one click leaves it unchecked.
  const Action uncheck = [](CResumeDlg& dlg) { QTest::mouseClick(checkOf(dlg), Qt::LeftButton); };
  // The key goes to whichever widget has the focus, so Enter can meet the check box or, after
  // focusCancel, the cancel button.
  const Action enter = [](CResumeDlg& dlg) { QTest::keyClick(dlg.focusWidget(), Qt::Key_Return); };
  const Action escape = [](CResumeDlg& dlg) { QTest::keyClick(dlg.focusWidget(), Qt::Key_Escape); };
  const Action confirm = [](CResumeDlg& dlg) {
    QTest::mouseClick(buttonOf(dlg, "confirmButton"), Qt::LeftButton);
  };
  const Action cancel = [](CResumeDlg& dlg) {
    QTest::mouseClick(buttonOf(dlg, "cancelButton"), Qt::LeftButton);
  };
  const Action focusCancel = [](CResumeDlg& dlg) { buttonOf(dlg, "cancelButton")->setFocus(); };

  struct Case {
    const char* what;
    std::vector<Action> actions;
    int resume;
    int applyToAll;
  };
  // The box counts only when a button ends the dialog: {uncheck, confirm} gives 1, 0, while
  // {uncheck, enter} still gives the initial 1, 1.
  const Case cases[] = {
      {"Enter keeps the initial answers", {enter}, 1, 1},
      {"Escape keeps the initial answers", {escape}, 1, 1},
      {"Enter after unchecking still applies to all", {uncheck, enter}, 1, 1},
      {"Escape after unchecking still applies to all", {uncheck, escape}, 1, 1},
      {"confirm resumes for all files", {confirm}, 1, 1},
      {"confirm unchecked resumes this file only", {uncheck, confirm}, 1, 0},
      {"cancel restarts all files", {cancel}, 0, 1},
      {"cancel unchecked restarts this file only", {uncheck, cancel}, 0, 0},
      {"Enter on the focused cancel button presses it", {focusCancel, enter}, 0, 1},
  };
  for (const Case& c : cases) {
    CResumeDlg dlg;
    dlg.show();
    // The key actions are sent to focusWidget(), so the window has to be up and its focus settled
    // before the first action runs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg)) << c.what;
    ASSERT_EQ(dlg.focusWidget(), checkOf(dlg)) << "the check box has the first focus";
    for (const Action& action : c.actions) action(dlg);
    EXPECT_FALSE(dlg.isVisible()) << c.what << ": the dialog has ended";
    EXPECT_EQ(dlg.Resume(), c.resume) << c.what;
    EXPECT_EQ(dlg.ApplyToAll(), c.applyToAll) << c.what;
  }
}

TEST(CResumeDlg, RunModallyTheAnswersAreThereAfterItEnds) {
  CResumeDlg dlg;
  // exec() returns only when the dialog ends, so the clicks are queued beforehand and run from its
  // event loop.
  QTimer::singleShot(0, &dlg, [&dlg] {
    QTest::mouseClick(checkOf(dlg), Qt::LeftButton);
    QTest::mouseClick(buttonOf(dlg, "cancelButton"), Qt::LeftButton);
  });
  dlg.exec();
  EXPECT_EQ(dlg.Resume(), 0);
  EXPECT_EQ(dlg.ApplyToAll(), 0);
}

}  // namespace
