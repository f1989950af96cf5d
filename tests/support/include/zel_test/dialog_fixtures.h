// What the dialog tests share: drives of the test's own (one with no medium,
// temporary folders as drive roots), a small tree of real files, and helpers
// that read and drive the lists with real events.
#pragma once

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <zel/drive_provider.h>
#include <zel/zel_paths.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Offers the drives a test lists; a drive in `failing` does not open.
class TestDrives final : public DriveProvider {
 public:
  QList<DriveEntry> Drives() const override { return drives; }
  int Open(const QString& root, QString* errorText) const override {
    opened.push_back(root);
    const auto failure = failing.constFind(root);
    if (failure != failing.constEnd()) {
      *errorText = failure->second;
      return failure->first;
    }
    return OpenFolder(root, errorText);
  }
  void Fail(const QString& root) { failing[root] = {123, QStringLiteral("No medium found")}; }

  QList<DriveEntry> drives;
  QMap<QString, QPair<int, QString>> failing;
  mutable QStringList opened;
};

// A tree of real files under a temporary folder:
//   A/  a.bmp b.txt C.BMP notes .hidden.bmp fifo(unix) folder.bmp/ .git/ sub/c.bmp
//   B/  (a drive with no medium)
//   C/  c1.bmp c2.ini deep/
// The drives: "/", C, A, B, in that order; C has a label.
struct FileTree {
  FileTree() {
    const QDir base(dir.path());
    for (const char* folder : {"A/sub", "A/folder.bmp", "A/.git", "B", "C/deep", "V1.2"}) {
      base.mkpath(QString::fromLatin1(folder));
    }
    for (const char* file : {"A/a.bmp", "A/b.txt", "A/C.BMP", "A/notes", "A/.hidden.bmp",
                             "A/sub/c.bmp", "C/c1.bmp", "C/c2.ini", "C/deep/d.bmp"}) {
      QFile out(base.filePath(QString::fromLatin1(file)));
      if (out.open(QIODevice::WriteOnly)) out.write("BM");
    }
#ifdef Q_OS_UNIX
    ::mkfifo(QFile::encodeName(base.filePath(QStringLiteral("A/fifo"))).constData(), 0600);
#endif
    drives.drives = {{QStringLiteral("/"), {}},
                     {Root("C"), QStringLiteral("DATA")},
                     {Root("A"), {}},
                     {Root("B"), {}}};
    drives.Fail(Root("B"));
  }
  // Removed by the standard library, which takes names that are no UTF-8 too.
  ~FileTree() {
    std::error_code error;
    std::filesystem::remove_all(zel::ToFsPath(dir.path()), error);
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;
  // A folder of the tree, without a closing "/".
  QString Path(const char* relative) const {
    return QDir::cleanPath(dir.path() + u'/' + QString::fromLatin1(relative));
  }
  // A drive root of the tree, with its closing "/".
  QString Root(const char* name) const { return Path(name) + u'/'; }

  QTemporaryDir dir;
  TestDrives drives;
};

// Sets the process's current folder for one test and puts it back.
class CurrentFolder {
 public:
  explicit CurrentFolder(const QString& folder) : saved_(QDir::currentPath()) {
    QDir::setCurrent(folder);
  }
  ~CurrentFolder() { QDir::setCurrent(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  QString saved_;
};

// Names of entries as bytes, which need not be UTF-8 (Unix), for the tests of
// names the lists must keep as the folder gives them.
namespace bytes_names {

// The path of `name` (bytes) in `folder` (a path as the lists hold it).
inline std::filesystem::path In(const QString& folder, const QByteArray& name) {
  return zel::ToFsPath(folder) / std::string(name.constData(), static_cast<size_t>(name.size()));
}

// Makes the file `name` in `folder`, holding `contents`.
inline bool MakeFile(const QString& folder, const QByteArray& name, const QByteArray& contents) {
  std::ofstream out(In(folder, name), std::ios::binary);
  out.write(contents.constData(), contents.size());
  return static_cast<bool>(out);
}

// What the file at `path` (as a dialog returns it) holds; empty when it cannot be read.
inline QByteArray Contents(const QString& path) {
  std::ifstream in(zel::ToFsPath(path), std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return QByteArray::fromStdString(all);
}

// The bytes of `path` as the file system takes them.
inline QByteArray Bytes(const QString& path) {
  return QByteArray::fromStdString(zel::ToFsPath(path).string());
}

}  // namespace bytes_names

inline QStringList Entries(const QListWidget& list) {
  QStringList texts;
  for (int row = 0; row < list.count(); ++row) texts << list.item(row)->text();
  return texts;
}

inline int RowOf(const QListWidget& list, const QString& text) {
  for (int row = 0; row < list.count(); ++row) {
    if (list.item(row)->text() == text) return row;
  }
  return -1;
}

// A click or double click on the entry `text`, as the user gives it.
inline bool ClickEntry(QListWidget& list, const QString& text, bool twice = false) {
  const int row = RowOf(list, text);
  if (row < 0) return false;
  const QPoint centre = list.visualItemRect(list.item(row)).center();
  if (twice) {
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre);
  } else {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
  }
  return true;
}
