/*
 * Checks the built-in pictures, fonts and icon that the skin functions hand out. Pictures are
 * fetched by number and compared by size, by key colour at two corners and between button states;
 * the font test asks which family is really used and whether it has the caption characters. An
 * unknown number must give a null picture or icon.
 */
#include "app/skin/Skin.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

#include <map>

namespace {

const QRgb kKey = qRgb(255, 0, 255);

TEST(Skin, EveryPictureHasTheSizeItsPlaceInTheDialogNeeds) {
  const std::map<int, QSize> sizes = {
      {164, {67, 22}},   {165, {67, 22}},   {166, {67, 22}},   {168, {22, 22}},
      {169, {22, 22}},   {170, {22, 22}},   {171, {110, 24}},  {172, {110, 24}},
      {173, {110, 24}},  {174, {110, 24}},  {175, {110, 24}},  {176, {110, 24}},
      {177, {16, 16}},   {178, {16, 16}},   {179, {286, 18}},  {180, {286, 18}},
      {181, {748, 21}},  {182, {748, 21}},  {183, {21, 396}},  {184, {385, 396}},
      {191, {110, 24}},  {192, {110, 24}},  {193, {110, 24}},  {197, {110, 24}},
      {198, {110, 24}},  {199, {110, 24}},  {200, {342, 69}},
  };
  // std::map walks its keys in ascending order, so SkinBitmapIds() must return exactly these
  // numbers, sorted. A new picture therefore needs an entry in the table above.
  QList<int> expectedIds;
  for (const auto& [id, size] : sizes) {
    expectedIds << id;
    EXPECT_EQ(LoadSkinBitmap(id).size(), size) << id;
  }
  EXPECT_EQ(SkinBitmapIds(), expectedIds);
  for (int unknown : {127, 163, 167, 190, 201}) EXPECT_TRUE(LoadSkinBitmap(unknown).isNull()) << unknown;
}

TEST(Skin, ButtonPicturesAreKeyedAtTheCornersAndDifferByState) {
  // Each row is ordered hover, normal, disabled, which is not always the order of the numbers: in
  // the third row, 176 is the hover picture and 174 the normal one.
  const int buttons[][3] = {{164, 165, 166}, {168, 169, 170}, {176, 174, 175},
                            {191, 192, 193}, {197, 199, 198}, {173, 171, 172}};
  for (const auto& states : buttons) {
    QImage images[3];
    for (int s = 0; s < 3; ++s) {
      images[s] = LoadSkinBitmap(states[s]).toImage().convertToFormat(QImage::Format_RGB32);
      const QImage& image = images[s];
      const int right = image.width() - 1;
      const int bottom = image.height() - 1;
      EXPECT_EQ(image.pixel(0, 0), kKey) << states[s];
      EXPECT_EQ(image.pixel(right, bottom), kKey) << states[s];
      EXPECT_NE(image.pixel(right / 2, 2), kKey) << states[s];
    }
    EXPECT_NE(images[0], images[1]) << "hover and normal of " << states[1];
    EXPECT_NE(images[1], images[2]) << "normal and disabled of " << states[1];
  }
}

TEST(Skin, CaptionsAreDrawnInAFontWithTraditionalChineseForms) {
  QFont font;
  font.setFamilies(SkinFontFamilies());
  font.setPixelSize(12);
  // QFontInfo reports the font that was matched, not the one asked for, so a silent fallback to
  // another family shows up here.
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK TC"))
      << "install fonts-noto-cjk";
  const QFontMetrics metrics(font);
  const QString captions = QStringLiteral(
      "檔案名接收大小檔案大小經過時間剩餘時間下載速度目前進度整體進度儲存位置"
      "開始下載中止下載執行關閉變更資料夾");
  // inFont() takes one UTF-16 unit at a time. That works because these characters each fit into a
  // single unit.
  for (QChar c : captions) EXPECT_TRUE(metrics.inFont(c)) << static_cast<int>(c.unicode());
}

TEST(Skin, TheIconComesInTheDesktopSizes) {
  const QIcon icon = LoadSkinIcon(kSkinIcon);
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
  // 200 is a valid picture number, but icons are looked up apart from pictures.
  EXPECT_TRUE(LoadSkinIcon(200).isNull());
}

}  // namespace
