// The BMP test pictures' sizes as Qt Test rows.
#pragma once

#include <QTest>

#include <zel_test/image_compare.h>

// Rows (colorMode, width, height), one a picture of BmpSizes().
inline void AddBmpSizeRows() {
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  for (const BmpSize& size : BmpSizes()) {
    QTest::addRow("%s %dx%d", size.colorMode ? "colour" : "gray", size.width, size.height)
        << size.colorMode << size.width << size.height;
  }
}
