/*
 * Pushes values into a CGraphCtrl, grabs the widget as an image and counts bar-coloured pixels
 * column by column. The control keeps a history of kValueCount values, newest at the back, and
 * draws one bar for each position from left to right. The expected columns and heights follow from
 * the control's size, 342 x 69 by default. The last test leaves the pixels aside and counts paint
 * events instead.
 */
#include "app/controls/CGraphCtrl.h"

#include "app/skin/Skin.h"

#include <QEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pixels are matched against this exact colour, so the counts hold only while bars are painted in
// it without blending and the background is free of it.
const QRgb kBar = qRgb(213, 186, 17);

QImage grabbed(CGraphCtrl& graph) {
  return graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels of column x carry the bar colour, and whether they form one run
// that ends at the bottom row.
struct Column {
  int barPixels = 0;
  bool fromBottom = true;
};

// Scans from the bottom row upward; a bar pixel met after a gap clears fromBottom. A column with
// no bar pixel keeps fromBottom true, so the flag means something only together with the count.
Column columnAt(const QImage& image, int x) {
  Column column;
  bool inRun = true;
  for (int y = image.height() - 1; y >= 0; --y) {
    const bool bar = image.pixel(x, y) == kBar;
    if (bar) {
      ++column.barPixels;
      if (!inRun) column.fromBottom = false;
    } else {
      inRun = false;
    }
  }
  return column;
}

TEST(CGraphCtrl, StartsEmptyOverTheGraphBackgroundAtItsSize) {
  CGraphCtrl graph;
  EXPECT_EQ(graph.size(), QSize(342, 69));
  const QImage image = grabbed(graph);
  EXPECT_EQ(image, LoadSkinBitmap(kSkinGraphBackground).toImage().convertToFormat(QImage::Format_RGB32));
  // Besides showing that nothing is drawn yet, this proves that the background picture never uses
  // the bar colour, which the pixel counts in the other tests rely on.
  for (int x = 0; x < image.width(); ++x) EXPECT_EQ(columnAt(image, x).barPixels, 0) << "column " << x;
}

TEST(CGraphCtrl, SixtyEightPushesFillEveryBarThreeColumnsWideTwoPastEachFifthColumn) {
  CGraphCtrl graph;
  graph.Push(100);  // pushed out again by the 68 below
  std::vector<int> heights;
  for (int i = 0; i < CGraphCtrl::kValueCount; ++i) {
    const int value = 100 - i;  // distinct heights, the oldest the tallest
    graph.Push(value);
    // The same truncation as in the control is expected: 100 gives 69 rows, and the last value,
    // 33, gives 22.77 and so 22.
    heights.push_back(static_cast<int>(value / 100.0 * 69));
  }
  const QImage image = grabbed(graph);
  for (int i = 0; i < CGraphCtrl::kValueCount; ++i) {
    EXPECT_EQ(columnAt(image, 5 * i).barPixels, 0) << "gap before bar " << i;
    EXPECT_EQ(columnAt(image, 5 * i + 1).barPixels, 0) << "gap before bar " << i;
    for (int x = 5 * i + 2; x <= 5 * i + 4; ++x) {
      const Column column = columnAt(image, x);
      EXPECT_EQ(column.barPixels, heights[i]) << "bar " << i << " column " << x;
      EXPECT_TRUE(column.fromBottom) << "bar " << i << " column " << x;
    }
  }
  // 68 bars of 5 columns take up 340 of the 342, so the last two columns stay empty.
  EXPECT_EQ(columnAt(image, 340).barPixels, 0);
  EXPECT_EQ(columnAt(image, 341).barPixels, 0);
}

TEST(CGraphCtrl, NewestValueIsTheRightmostBarAndOldestTheLeftmost) {
  CGraphCtrl graph;
  graph.Push(100);
  QImage image = grabbed(graph);
  for (int x : {337, 338, 339}) EXPECT_EQ(columnAt(image, x).barPixels, 69) << x;
  EXPECT_EQ(columnAt(image, 336).barPixels, 0);
  EXPECT_EQ(columnAt(image, 2).barPixels, 0);

  // One push fewer than the history holds moves the 100 to the leftmost place; one more would drop
  // it.
  for (int i = 0; i < CGraphCtrl::kValueCount - 1; ++i) graph.Push(0);
  image = grabbed(graph);
  for (int x : {2, 3, 4}) EXPECT_EQ(columnAt(image, x).barPixels, 69) << x;
  EXPECT_EQ(columnAt(image, 1).barPixels, 0);
  EXPECT_EQ(columnAt(image, 5).barPixels, 0);
  EXPECT_EQ(columnAt(image, 338).barPixels, 0);
}

TEST(CGraphCtrl, HeightIsTheValueAsAPercentOfTheHeightTruncated) {
  struct Case {
    int pushed;
    int stored;
    int rows;  // of 69
  };
  // Only the upper end is clamped. The rows are cut, not rounded: 50 gives 34.5 and so 34, and 99
  // gives 68.31 and so 68.
  const Case cases[] = {
      {0, 0, 0},      {1, 1, 0},  // 0.69 rows truncate to none
      {2, 2, 1},      {50, 50, 34}, {99, 99, 68}, {100, 100, 69},
      {101, 100, 69},  // clamped on push
      {5000, 100, 69}, {-1, -1, 0},  // a negative value is kept but draws nothing
      {-100, -100, 0},
  };
  for (const Case& c : cases) {
    CGraphCtrl graph;
    graph.Push(c.pushed);
    EXPECT_EQ(graph.History().back(), c.stored) << c.pushed;
    const QImage image = grabbed(graph);
    EXPECT_EQ(columnAt(image, 338).barPixels, c.rows) << c.pushed;
  }
}

TEST(CGraphCtrl, BarSpacingAndHeightFollowTheControlsSize) {
  CGraphCtrl graph;
  graph.resize(680, 100);  // bars every 10 columns, heights in hundredths
  graph.Push(37);
  const QImage image = grabbed(graph);
  // The newest bar's slot starts at 67 * 10 = 670, and the bar fills columns 672 to 674. It stays
  // three columns wide although the spacing has doubled.
  EXPECT_EQ(columnAt(image, 672).barPixels, 37);
  EXPECT_EQ(columnAt(image, 674).barPixels, 37);
  EXPECT_EQ(columnAt(image, 675).barPixels, 0);
  EXPECT_EQ(columnAt(image, 671).barPixels, 0);
}

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  // Returning false lets the event go on to the graph, which still has to paint itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(CGraphCtrl, RedrawPaintsBeforeItReturns) {
  CGraphCtrl graph;
  graph.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
  PaintCounter counter;
  // Installed after the window is exposed, so the first paint is not counted. No events are
  // processed from here to the check, so a counted paint must come from a direct call.
  graph.installEventFilter(&counter);
  graph.Push(80);
  graph.Redraw();
  EXPECT_GE(counter.paints, 1) << "the paint must not wait for the event loop";
}

}  // namespace
