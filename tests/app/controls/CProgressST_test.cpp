/*
 * Checks that CProgressST limits its position to the range, shows it as a percentage and fills a
 * matching part of its track with the picture it was given.
 */
#include "app/controls/CProgressST.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(CProgressST, TextIsThePercentageOfTheRangeAndThePositionIsClamped) {
  CProgressST bar;
  struct Case {
    int set;
    int pos;
    const char* text;
  };
  const Case cases[] = {{0, 0, "0%"}, {42, 42, "42%"}, {100, 100, "100%"}, {150, 100, "100%"},
                        {-3, 0, "0%"}};
  for (const Case& c : cases) {
    bar.SetPos(c.set);
    EXPECT_EQ(bar.GetPos(), c.pos) << c.set;
    EXPECT_EQ(bar.Text(), QString::fromLatin1(c.text)) << c.set;
  }
  // With a range of 200 the position 50 is a quarter, so text that merely repeated the position
  // would fail here.
  bar.SetRange(0, 200);
  bar.SetPos(50);
  EXPECT_EQ(bar.Text(), QStringLiteral("25%"));
}

TEST(CProgressST, FillsThePositionsShareOfTheTrackWithItsPicture) {
  CProgressST bar;
  bar.resize(286, 18);
  QImage fill(286, 18, QImage::Format_RGB32);
  fill.fill(qRgb(200, 0, 0));
  bar.SetBitmap(QPixmap::fromImage(fill));
  bar.SetPos(50);
  const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The inner 284 columns start at 1; half of them are filled. Row 2 is clear of
  // the centred text.
  EXPECT_EQ(image.pixel(1, 2), qRgb(200, 0, 0));
  // Half of 284 is 142, so the fill covers columns 1 to 142, and 143 is the first one without it.
  EXPECT_EQ(image.pixel(142, 2), qRgb(200, 0, 0));
  EXPECT_NE(image.pixel(143, 2), qRgb(200, 0, 0));
  EXPECT_NE(image.pixel(280, 2), qRgb(200, 0, 0));
}

}  // namespace
