/*
 * Renders labels into images and compares them whole, so an elided label must look exactly like
 * one given the shortened text directly. The stored text has to stay complete, since eliding
 * concerns the drawing alone.
 */
#include "app/controls/CTransparentStatic2.h"

#include <QFontMetrics>
#include <QImage>

#include <memory>

#include <gtest/gtest.h>

namespace {

QImage drawn(CTransparentStatic2& label) {
  QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  // DrawChildren without the window background flag keeps the black fill beneath the white text.
  label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(CTransparentStatic2, ALongTextIsDrawnShortenedAsAskedAndKeptWhole) {
  const QString path = QStringLiteral("/home/player/a/rather/long/folder/name/vexmo42/Orbeth/");
  const auto make = [](const QString& text) {
    auto label = std::make_unique<CTransparentStatic2>();
    label->resize(120, 16);
    label->SetTextColor(Qt::white);
    label->setText(text);
    return label;
  };
  auto elided = make(path);
  elided->SetElideMode(Qt::ElideMiddle);
  EXPECT_EQ(elided->text(), path);

  const QString shortened = QFontMetrics(elided->font()).elidedText(path, Qt::ElideMiddle, 120);
  // If the path fitted into 120 pixels in this font, the comparisons below would say nothing about
  // eliding, so the test stops here.
  ASSERT_NE(shortened, path);
  auto expected = make(shortened);
  auto cut = make(path);
  EXPECT_EQ(drawn(*elided), drawn(*expected)) << "the text is drawn with its middle left out";
  EXPECT_NE(drawn(*elided), drawn(*cut));

  // A text that fits is drawn as it is.
  elided->setText(QStringLiteral("/srv/"));
  auto fits = make(QStringLiteral("/srv/"));
  EXPECT_EQ(drawn(*elided), drawn(*fits));
}

}  // namespace
