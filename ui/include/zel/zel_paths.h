/// @file
/// Paths between Qt's strings and the standard library's form, and the form
/// of a path fit to show.
///
/// On Unix a file name is a string of bytes that need not be UTF-8. A path as
/// a QString keeps every byte: valid UTF-8 is decoded, and each byte that is
/// not part of valid UTF-8 is held as the lone surrogate U+DC80 + (byte - 0x80)
/// (U+DC80 to U+DCFF), which ToFsPath turns back into that byte. Such a string
/// names exactly the file the folder listed; it is not for showing, which is
/// DisplayName's job. On Windows names are UTF-16 and QString holds them as
/// they are.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>

namespace zel {

/// A path as the standard library takes it: the file system's own encoding
/// (UTF-16 on Windows). On Unix, text is encoded as UTF-8 and each of the
/// surrogates U+DC80 to U+DCFF gives back the byte it holds; any other lone
/// surrogate becomes U+FFFD.
std::filesystem::path ToFsPath(const QString& path);

/// The bytes of a name or path as given by the file system, held losslessly
/// (see the file's summary): ToFsPath(FromFsName(b)) names `b` again.
QString FromFsName(const QByteArray& bytes);

/// A path of the standard library, held losslessly.
QString FromFsPath(const std::filesystem::path& path);

/// Text typed by the user, as a name: encoded as UTF-8 whatever it holds, so a
/// lone surrogate among it becomes U+FFFD rather than a byte.
QString TypedName(const QString& text);

/// A name or path fit to show, that neither hides nor reorders anything: a
/// byte that is not text as "\xFF"; a character that would be invisible or
/// change the direction of the text (controls, direction marks, embeddings,
/// overrides and isolates, other format characters, line and paragraph
/// separators) as "\x0A" below U+0080 and "\u202E" above; on Unix, where it
/// may be part of a name, "\" as "\\". Names of plain text come back as they
/// are.
QString DisplayName(const QString& path);

}  // namespace zel
