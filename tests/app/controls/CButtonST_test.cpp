/*
 * Paints a CButtonST on a panel of known colour and reads single pixels back to see which picture
 * it shows. The fixture builds panel and button, the tests set the pictures and change the state
 * by events or setters, and shownAt() then renders the result. Since every picture has one flat
 * colour apart from its key pixel, one pixel is enough to tell the states apart.
 */
#include "app/controls/CButtonST.h"

#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

const QRgb kPanel = qRgb(0x40, 0x40, 0x40);
const QRgb kHover = qRgb(200, 0, 0);
const QRgb kNormal = qRgb(0, 200, 0);
const QRgb kDisabled = qRgb(0, 0, 200);

// A 20 x 10 picture in one colour whose top-left pixel is the transparent key.
QPixmap picture(QRgb color) {
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(color);
  image.setPixel(0, 0, qRgb(255, 0, 255));
  return QPixmap::fromImage(image);
}

// A panel in a known colour with the button at 10, 10.
class ButtonOnPanel : public ::testing::Test {
 protected:
  ButtonOnPanel() {
    panel.resize(60, 40);
    panel.setAutoFillBackground(true);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kPanel));
    panel.setPalette(palette);
    // The panel is the parent and deletes the button, so the raw pointer must not be deleted here.
    button = new CButtonST(&panel);
    button->setObjectName(QStringLiteral("button"));
    button->move(10, 10);
  }

  // grab() paints the panel with its children into a pixmap, so the window need not be on screen.
  // The coordinates are the button's own; adding 10 turns them into the panel's.
  QRgb shownAt(int x, int y) {
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(10 + x, 10 + y);
  }

  void hover(bool over) {
    if (over) {
      // The button stands at 10, 10, so its local point 5, 5 is 15, 15 in the panel. sendEvent()
      // delivers at once, and the new state can be read without running the event loop.
      QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
      QCoreApplication::sendEvent(button, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(button, &leave);
    }
  }

  QWidget panel;
  CButtonST* button = nullptr;
};

TEST_F(ButtonOnPanel, ShowsTheHoverNormalAndDisabledPictures) {
  button->SetBitmaps(picture(kHover), picture(kNormal), picture(kDisabled));
  EXPECT_EQ(button->size(), QSize(20, 10));
  EXPECT_EQ(shownAt(10, 5), kNormal);

  hover(true);
  EXPECT_TRUE(button->IsHovering());
  EXPECT_EQ(shownAt(10, 5), kHover);

  button->setEnabled(false);
  EXPECT_EQ(shownAt(10, 5), kDisabled) << "disabled wins over hover";

  button->setEnabled(true);
  hover(false);
  EXPECT_EQ(shownAt(10, 5), kNormal);
}

TEST_F(ButtonOnPanel, MagentaShowsThePanelThrough) {
  button->SetBitmaps(picture(kHover), picture(kNormal), picture(kDisabled));
  EXPECT_EQ(shownAt(0, 0), kPanel);
  EXPECT_EQ(shownAt(1, 0), kNormal);
  button->setEnabled(false);
  EXPECT_EQ(shownAt(0, 0), kPanel);
}

TEST_F(ButtonOnPanel, PressingShiftsTheHoverPictureOnePixel) {
  button->SetBitmaps(picture(kHover), picture(kNormal), picture(kDisabled));
  button->setDown(true);
  // The picture moves right by one, which leaves the button's column 0 to the panel. No enter
  // event was sent: being down is enough to bring up the hover picture.
  EXPECT_EQ(shownAt(0, 5), kPanel);
  EXPECT_EQ(shownAt(1, 5), kHover);
}

TEST_F(ButtonOnPanel, AsACheckBoxAClickTogglesBetweenItsTwoPictures) {
  button->SetCheckBitmaps(picture(kHover), picture(kNormal));
  EXPECT_EQ(shownAt(10, 5), kNormal);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(shownAt(10, 5), kHover);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(shownAt(10, 5), kNormal);
}

}  // namespace
