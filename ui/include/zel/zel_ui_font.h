/// @file
/// The font every window asks for, and captions kept whole on small buttons.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QFontDatabase>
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

/// The narrow faces that stand in, at the same size, for a caption too wide
/// for its button in the stand-in font: "Arial Narrow" and the metric-equal
/// "Liberation Sans Narrow" (Debian's fonts-liberation).
inline QStringList NarrowFamilies() {
  return {QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow")};
}

/// The room a caption has on `button`: its width less the style's margins.
inline double CaptionRoom(const QAbstractButton& button) {
  const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
  return button.width() - margin - 4;
}

/// Makes the caption of a fixed-size button fit inside it: where the stand-in
/// font is wider than the designed one, a narrow face of the same size takes
/// its place; only where none is installed does the font narrow, then shrink
/// in quarter points down to 6 pt, rather than clipping the text.
inline void FitCaption(QAbstractButton& button) {
  const double room = CaptionRoom(button);
  QFont font = button.font();
  const auto fits = [&] { return QFontMetricsF(font).horizontalAdvance(button.text()) <= room; };
  if (fits()) return;
  for (const QString& family : NarrowFamilies()) {
    // Asking for a missing family would start the costly search for a
    // fallback face.
    if (!QFontDatabase::hasFamily(family)) continue;
    font.setFamilies({family});
    if (fits()) {
      button.setFont(font);
      return;
    }
  }
  font = button.font();
  font.setStretch(QFont::SemiCondensed);
  while (!fits() && font.pointSizeF() > 6.0) font.setPointSizeF(font.pointSizeF() - 0.25);
  button.setFont(font);
}

}  // namespace zel
