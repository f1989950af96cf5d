#include <zel/number_readers.h>

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsSkipped(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// The text with blanks, tabs and line feeds removed, as far as it is ASCII;
// the first other character ends it, since it cannot continue a number.
std::string CompactAscii(QStringView text) {
  std::string compact;
  compact.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar c : text) {
    if (IsSkipped(c)) continue;
    if (c.unicode() > 0x7f) break;
    compact.push_back(static_cast<char>(c.unicode()));
  }
  return compact;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

NumberReading ReadWholeNumber(const std::string& digits, std::size_t start, int base) {
  double value = 0.0;
  for (std::size_t i = start; i < digits.size() && DigitValue(digits[i]) < base; ++i) {
    value = value * base + DigitValue(digits[i]);
  }
  if (!std::isfinite(value)) return {0.0, NumberStatus::kOutOfRange};
  return {value, NumberStatus::kOk};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

NumberReading ReadLeadingNumber(QStringView text) {
  const std::string s = CompactAscii(text);
  if (s.size() >= 2 && s[0] == '&') {
    if (s[1] == 'H' || s[1] == 'h') return ReadWholeNumber(s, 2, 16);
    if (s[1] == 'O' || s[1] == 'o') return ReadWholeNumber(s, 2, 8);
    return {};
  }

  // The longest prefix of the form [sign] digits [. digits] [e [sign] digits].
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int integer_digits = 0;  // significant digits before the period
  bool any_digit = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    any_digit = true;
    if (integer_digits > 0 || s[i] != '0') ++integer_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && IsDigit(s[i]); ++i) any_digit = true;
  }
  if (!any_digit) return {};
  std::size_t end = i;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
    if (j < s.size() && IsDigit(s[j])) {
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
      }
      if (negative) exponent = -exponent;
      end = j;
    }
  }

  // from_chars takes no leading '+' and is independent of the C locale.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  double value = 0.0;
  const auto [ptr, error] = std::from_chars(first, s.data() + end, value);
  if (error == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is out of range.
    if (integer_digits + exponent > 0) return {0.0, NumberStatus::kOutOfRange};
    return {s[0] == '-' ? -0.0 : 0.0, NumberStatus::kOk};
  }
  if (error != std::errc() || ptr != s.data() + end) return {};
  return {value, NumberStatus::kOk};
}

NumberReading ConvertNumber(QStringView text, const QLocale& locale) {
  const QString trimmed = text.trimmed().toString();
  bool ok = false;
  const double value = locale.toDouble(trimmed, &ok);
  if (ok) {
    // "inf" and "nan" convert, but no transform can use them.
    if (std::isfinite(value)) return {value, NumberStatus::kOk};
    return {0.0, NumberStatus::kNotANumber};
  }
  // QLocale gives infinity for a number too large for a double and 0 for one
  // too small; the latter is a plain 0 when the text has the form of a number.
  if (std::isinf(value)) return {0.0, NumberStatus::kOutOfRange};
  const qsizetype e = trimmed.lastIndexOf(locale.exponential(), -1, Qt::CaseInsensitive);
  if (e > 0) {
    bool mantissa_ok = false;
    bool exponent_ok = false;
    locale.toDouble(QStringView(trimmed).left(e), &mantissa_ok);
    trimmed.mid(e + 1).toLongLong(&exponent_ok);
    if (mantissa_ok && exponent_ok) return {0.0, NumberStatus::kOk};
  }
  return {0.0, NumberStatus::kNotANumber};
}
