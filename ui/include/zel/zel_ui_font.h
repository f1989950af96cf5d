/// @file
/// The font every window asks for, and captions kept whole on small buttons.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QFontMetricsF>
#include <QStringList>
#include <QStyle>

namespace zel {

/// "MS Sans Serif" 8.25 pt, normal weight. Where that face is missing, a
/// sans-serif of similar width stands in before the system's wider default.
inline QFont ClassicFont() {
  static const bool substituted = [] {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
         QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    return true;
  }();
  (void)substituted;
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  font.setWeight(QFont::Normal);
  return font;
}

/// Makes the caption of a fixed-size button fit inside it: where the stand-in
/// font is wider than the designed one, the button's font narrows, then shrinks
/// in quarter points down to 6 pt, rather than clipping the text.
inline void FitCaption(QAbstractButton& button) {
  const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
  const double room = button.width() - margin - 4;
  QFont font = button.font();
  const auto fits = [&] { return QFontMetricsF(font).horizontalAdvance(button.text()) <= room; };
  if (fits()) return;
  font.setStretch(QFont::SemiCondensed);
  while (!fits() && font.pointSizeF() > 6.0) font.setPointSizeF(font.pointSizeF() - 0.25);
  button.setFont(font);
}

}  // namespace zel
