#include <zel/zel_paths.h>

#include <string>

namespace zel {

namespace {

constexpr char16_t kFirstByteEscape = 0xDC80;  // holds the byte 0x80
constexpr char16_t kLastByteEscape = 0xDCFF;   // holds the byte 0xFF
constexpr char16_t kReplacement = 0xFFFD;

bool IsByteEscape(char16_t unit) { return unit >= kFirstByteEscape && unit <= kLastByteEscape; }

// Characters that show as nothing or change how the text around them runs.
bool HidesOrReorders(char32_t code) {
  switch (QChar::category(code)) {
    case QChar::Other_Control:        // C0 and C1 controls, among them newlines
    case QChar::Other_Format:         // direction marks, embeddings, overrides, isolates, ...
    case QChar::Separator_Line:       // U+2028
    case QChar::Separator_Paragraph:  // U+2029
      return true;
    default:
      return false;
  }
}

QString Hex(char32_t value, int digits) {
  return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

#ifndef Q_OS_WIN
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length of the valid UTF-8 sequence at `p` (of `left` bytes) and its
// code point, or 0 when the bytes there are no valid UTF-8: shortest form
// only, no surrogates, nothing above U+10FFFF.
int DecodeUtf8(const unsigned char* p, qsizetype left, char32_t& code) {
  const unsigned char lead = p[0];
  int length = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (int k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}
#endif

}  // namespace

std::filesystem::path ToFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  std::string bytes;
  bytes.reserve(static_cast<size_t>(path.size()));
  const qsizetype size = path.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = path[i].unicode();
    if (unit < 0x80) {
      bytes += static_cast<char>(unit);
    } else if (QChar::isHighSurrogate(unit) && i + 1 < size && path[i + 1].isLowSurrogate()) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
      ++i;
    } else if (IsByteEscape(unit)) {
      bytes += static_cast<char>(unit - 0xDC00);
    } else {
      AppendUtf8(bytes, QChar::isSurrogate(unit) ? kReplacement : unit);
    }
  }
  return std::filesystem::path(std::move(bytes));
#endif
}

QString FromFsName(const QByteArray& bytes) {
#ifdef Q_OS_WIN
  return QString::fromUtf8(bytes);
#else
  // Nearly every name is valid UTF-8: Qt's decoder then gives no U+FFFD but
  // those the name holds itself. It drops a byte order mark at the start.
  if (!bytes.startsWith("\xef\xbb\xbf")) {
    QString quick = QString::fromUtf8(bytes);
    if (!quick.contains(QChar(kReplacement))) return quick;
  }
  QString text;
  text.reserve(bytes.size());
  const auto* const p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype size = bytes.size();
  for (qsizetype i = 0; i < size;) {
    if (p[i] < 0x80) {
      text += QChar(p[i++]);
      continue;
    }
    char32_t code = 0;
    const int length = DecodeUtf8(p + i, size - i, code);
    if (length == 0) {
      // Not text: the byte is kept as it is, for ToFsPath to give back.
      text += QChar(static_cast<char16_t>(0xDC00 + p[i++]));
    } else if (code >= 0x10000) {
      text += QChar(QChar::highSurrogate(code));
      text += QChar(QChar::lowSurrogate(code));
      i += length;
    } else {
      text += QChar(static_cast<char16_t>(code));
      i += length;
    }
  }
  return text;
#endif
}

QString FromFsPath(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(path.native());
#else
  return FromFsName(QByteArray::fromStdString(path.native()));
#endif
}

QString TypedName(const QString& text) {
  QString name = text;
  const qsizetype size = name.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar unit = name[i];
    if (unit.isHighSurrogate() && i + 1 < size && name[i + 1].isLowSurrogate()) {
      ++i;
    } else if (unit.isSurrogate()) {
      name[i] = QChar(kReplacement);
    }
  }
  return name;
}

namespace {

// Whether DisplayName keeps `path` as it is; false may also mean "look closer".
bool PlainAtFirstSight(const QString& path) {
  for (const QChar c : path) {
    const char16_t unit = c.unicode();
    if (unit < 0x20 || unit == u'\\' || unit == 0x7F) return false;
    if (unit >= 0x80 && (QChar::isSurrogate(unit) || HidesOrReorders(unit))) return false;
  }
  return true;
}

}  // namespace

QString DisplayName(const QString& path) {
  if (PlainAtFirstSight(path)) return path;
  QString shown;
  shown.reserve(path.size());
  const qsizetype size = path.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = path[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < size && path[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(unit, path[i + 1].unicode());
      if (HidesOrReorders(code)) {
        shown += QStringLiteral("\\U") + Hex(code, 8);
      } else {
        shown += path[i];
        shown += path[i + 1];
      }
      ++i;
      continue;
    }
#ifndef Q_OS_WIN
    if (IsByteEscape(unit)) {
      shown += QStringLiteral("\\x") + Hex(unit - 0xDC00, 2);
      continue;
    }
    if (unit == u'\\') {
      shown += QStringLiteral("\\\\");
      continue;
    }
#endif
    if (QChar::isSurrogate(unit)) {
      shown += QStringLiteral("\\u") + Hex(unit, 4);
    } else if (HidesOrReorders(unit)) {
      shown +=
          unit < 0x80 ? QStringLiteral("\\x") + Hex(unit, 2) : QStringLiteral("\\u") + Hex(unit, 4);
    } else {
      shown += path[i];
    }
  }
  return shown;
}

}  // namespace zel
