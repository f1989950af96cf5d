/// @file
/// The two ways the main window reads a typed number.
#pragma once

#include <QLocale>
#include <QStringView>

/// How reading a number went.
enum class NumberStatus {
  kOk,          ///< a number was read
  kNotANumber,  ///< the text does not form a number
  kOutOfRange,  ///< the number is beyond the range of a double
};

/// A number read from text and how the reading went.
struct NumberReading {
  /// The number read (0 when none was).
  double value = 0.0;
  /// Whether the text gave a number.
  NumberStatus status = NumberStatus::kOk;
};

/// Reads the number at the start of `text`, leniently: blanks, tabs and line
/// feeds are skipped wherever they stand; then an optional sign, digits, a
/// fraction after a period (whatever the locale) and an optional exponent; or
/// "&H" / "&O" and a hexadecimal / octal whole number. Reading stops at the
/// first character that cannot continue the number. Text without a number
/// reads 0 (status kOk); only a number beyond a double is kOutOfRange.
NumberReading ReadLeadingNumber(QStringView text);

/// Converts the whole of `text` to a double in `locale`'s notation (its decimal
/// and group separators); surrounding blanks are allowed.
NumberReading ConvertNumber(QStringView text, const QLocale& locale = QLocale());
