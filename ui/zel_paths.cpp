/*
 * Converts per platform: wide characters on Windows, elsewhere the bytes QFile uses for names.
 */
#include <zel/zel_paths.h>

#include <QFile>

namespace zel {

std::filesystem::path ToFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace zel
