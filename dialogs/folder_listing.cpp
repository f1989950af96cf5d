#include "folder_listing.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <zel/zel_paths.h>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether the entry `name` of the open folder is of `kind`. The entry's type
// comes from the listing itself where the file system gives it; only links
// and entries of unknown type cost a stat, which follows the link.
bool IsOfKind(int folderFd, const dirent& entry, EntryKind kind) {
  unsigned char type = entry.d_type;
  if (type == DT_LNK || type == DT_UNKNOWN) {
    struct stat info {};
    // Fails for dangling and looping links: neither is listed.
    if (::fstatat(folderFd, entry.d_name, &info, 0) != 0) return false;
    type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
  }
  return type == (kind == EntryKind::kFile ? DT_REG : DT_DIR);
}

}  // namespace

QStringList ReadFolder(const QString& folder, EntryKind kind) {
  QStringList names;
  if (folder.isEmpty()) return names;
  const int fd = ::open(zel::ToFsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* const entry = ::readdir(dir.get())) {
    // Hidden entries, "." and ".." among them.
    if (entry->d_name[0] == '.') continue;
    if (IsOfKind(fd, *entry, kind)) names.push_back(zel::FromFsName(QByteArray(entry->d_name)));
  }
  return names;
}

#else

QStringList ReadFolder(const QString& folder, EntryKind kind) {
  QStringList names;
  if (folder.isEmpty()) return names;
  const QDir::Filters filter =
      kind == EntryKind::kFile ? QDir::Files : QDir::Dirs | QDir::NoDotAndDotDot;
  QDirIterator entries(folder, filter);
  while (entries.hasNext()) {
    entries.next();
    // The listing takes a link for a folder and a file alike: keep what it leads to.
    const QFileInfo target(entries.fileInfo().canonicalFilePath());
    if (kind == EntryKind::kFile ? target.isFile() : target.isDir()) {
      names.push_back(entries.fileName());
    }
  }
  return names;
}

#endif

QString CurrentFolderPath() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? QDir::currentPath() : zel::FromFsPath(current);
}

void SortForListing(QStringList& names) {
  QCollator collator;  // the user's locale
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto byteOrder = [](const QString& a, const QString& b) { return a < b; };
  if (collator.locale().language() == QLocale::C) {
    // The C locale compares code points; its sort keys would keep the case.
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
      const int order = a.compare(b, Qt::CaseInsensitive);
      return order != 0 ? order < 0 : byteOrder(a, b);
    });
    return;
  }
  // One key a name, compared as bytes: far cheaper than collating each pair.
  struct Keyed {
    QCollatorSortKey key;
    QString name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(static_cast<size_t>(names.size()));
  for (const QString& name : names) keyed.push_back({collator.sortKey(name), name});
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : byteOrder(a.name, b.name);
  });
  for (size_t i = 0; i < keyed.size(); ++i) names[static_cast<qsizetype>(i)] = keyed[i].name;
}
