/*
 * Checks how the banner view loads pictures from file addresses and how the banner address is
 * chosen from the settings. The fixture tests write small pictures into a temporary folder,
 * navigate a view to them through load, which waits for the Loaded signal, and then look at the
 * view's state. The address test needs neither a view nor files.
 */
#include "app/CBannerView.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/CAppSettings.h"
#include "tests/support/TempDir.h"

namespace {

// A GIF of two 1 x 1 frames, 100 ms each, looping: the smallest animated banner.
std::string twoFrameGif() {
  // The lengths are given because the pieces contain zero bytes, at which a plain C string would
  // end. A changed piece needs its length changed too.
  std::string gif("GIF89a", 6);
  gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);          // 1 x 1, two-colour table
  gif += std::string("\xd5\xba\x11\x0a\x10\x1a", 6);              // the colour table
  gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
  for (int frame = 0; frame < 2; ++frame) {
    gif += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 100 ms
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif += std::string(frame == 0 ? "\x02\x02\x44\x01\x00" : "\x02\x02\x4c\x01\x00", 5);
  }
  gif += ';';
  return gif;
}

std::string pngOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // The buffer writes into bytes without owning it, so bytes must be declared first and outlive
  // it.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Navigates to the address and waits for the picture (or its failure).
bool load(CBannerView& view, const QString& address) {
  // The spy must exist before Navigate, or a signal sent during that call would be missed.
  QSignalSpy loaded(&view, &CBannerView::Loaded);
  view.Navigate(address);
  // wait only sees signals that come after it starts, so one that has already arrived is checked
  // for first. Ten seconds without a signal also counts as failure.
  if (loaded.isEmpty() && !loaded.wait(10000)) return false;
  return loaded.takeFirst().at(0).toBool();
}

class BannerTest : public ::testing::Test {
 protected:
  QString url(const std::string& name) { return QUrl::fromLocalFile(QString::fromStdString(dir.file(name))).toString(); }
  testsupport::TempDir dir;
};

TEST_F(BannerTest, AnAnimatedGifPlaysAndAStillPictureIsShownFitted) {
  testsupport::writeAll(dir.file("banner.gif"), twoFrameGif());
  testsupport::writeAll(dir.file("small.png"), pngOf({100, 50}));
  testsupport::writeAll(dir.file("large.png"), pngOf({684, 790}));

  CBannerView view;
  // The view is larger than its visible area, so the sizes below show which of the two limits the
  // picture.
  view.resize(383, 442);
  view.SetVisibleArea(QRect(12, 18, 342, 395));
  EXPECT_TRUE(load(view, url("banner.gif")));
  EXPECT_TRUE(view.IsAnimated());

  EXPECT_TRUE(load(view, url("small.png")));
  EXPECT_FALSE(view.IsAnimated());
  // A picture smaller than the visible area keeps its size and is not scaled up.
  EXPECT_EQ(view.pixmap().size(), QSize(100, 50));

  EXPECT_TRUE(load(view, url("large.png")));
  // 684 x 790 is exactly twice 342 x 395, so both sides halve without rounding.
  EXPECT_EQ(view.pixmap().size(), QSize(342, 395)) << "scaled down into the visible part";
}

TEST_F(BannerTest, WhatGivesNoPictureLeavesTheAreaBlank) {
  testsupport::writeAll(dir.file("page.html"), "<html>not a picture</html>");
  CBannerView view;
  // One view takes all three addresses in turn: a missing file, a file that is no picture, and an
  // empty address.
  for (const QString& address : {url("missing.gif"), url("page.html"), QString()}) {
    EXPECT_FALSE(load(view, address)) << address.toStdString();
    EXPECT_FALSE(view.HasPicture()) << address.toStdString();
  }
}

TEST(BannerAddress, TheFallbackPatternIsFilledWithTheChannelNameThenItsId) {
  CAppSettings settings;
  EXPECT_EQ(BannerAddressOf(settings), settings.bannerAddress);
  settings.bannerAddress.clear();
  EXPECT_EQ(BannerAddressOf(settings),
            QStringLiteral("https://cdn.tavrel.example/tavrel/qdxdownload/banner/brenmoor/brenmoor_orbeth_tw.gif"));
  // The pattern is text: other directives and a third %s stay as they are.
  settings.bannerFallbackPattern = QStringLiteral("file:///b/%d%n/%s/%s/%s.gif");
  // The name itself holds a %s. It must come out untouched: filling the pattern by repeated
  // replacement would put the id inside the name instead of in the second place.
  settings.channelName = QStringLiteral("n%s");
  settings.channelId = QStringLiteral("id");
  EXPECT_EQ(BannerAddressOf(settings), QStringLiteral("file:///b/%d%n/n%s/id/%s.gif"));
}

}  // namespace
