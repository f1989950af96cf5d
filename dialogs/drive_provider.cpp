/*
 * Supplies the list of drives and the path helpers that the drive and folder lists share. On
 * Windows the drives come from Qt; elsewhere the mount table is parsed, and system mounts,
 * duplicates and mounts that are not folders are dropped. Every root ends in "/", which
 * DriveIndexOf relies on when it matches a path to its drive. OpenFolder tests a folder by
 * starting to list it and returns 0 or the system's error code.
 */
#include <zel/drive_provider.h>
#include <zel/zel_paths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// File systems that hold no user's files, or only a system's own parts.
bool IsPseudoFileSystem(QStringView type) {
  static const QSet<QString> kPseudo = {
      QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("devtmpfs"),
      QStringLiteral("devpts"),     QStringLiteral("tmpfs"),       QStringLiteral("ramfs"),
      QStringLiteral("securityfs"), QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
      QStringLiteral("pstore"),     QStringLiteral("bpf"),         QStringLiteral("mqueue"),
      QStringLiteral("hugetlbfs"),  QStringLiteral("autofs"),      QStringLiteral("configfs"),
      QStringLiteral("fusectl"),    QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
      QStringLiteral("nsfs"),       QStringLiteral("rpc_pipefs"),  QStringLiteral("nfsd"),
      QStringLiteral("selinuxfs"),  QStringLiteral("squashfs"),    QStringLiteral("fuse.snapfuse"),
      QStringLiteral("overlay"),    QStringLiteral("devfs"),       QStringLiteral("cgroup"),
      QStringLiteral("cgroup2"),    QStringLiteral("fuse.lxcfs"),
  };
  return kPseudo.contains(type.toString()) || type.startsWith(u"cgroup");
}

// Volumes reached over a network, shared by a cluster or served by a
// user-space driver (FUSE, with or without a subtype): any access may block
// for as long as the server, the cluster or the driver does not answer.
bool IsRemoteFileSystem(QStringView type) {
  static const QSet<QString> kRemote = {
      QStringLiteral("nfs"),      QStringLiteral("nfs4"),  QStringLiteral("cifs"),
      QStringLiteral("smb3"),     QStringLiteral("smbfs"), QStringLiteral("ncpfs"),
      QStringLiteral("afs"),      QStringLiteral("ceph"),  QStringLiteral("9p"),
      QStringLiteral("coda"),     QStringLiteral("davfs"), QStringLiteral("glusterfs"),
      QStringLiteral("lustre"),   QStringLiteral("sshfs"), QStringLiteral("gfs2"),
      QStringLiteral("ocfs2"),    QStringLiteral("gpfs"),  QStringLiteral("beegfs"),
      QStringLiteral("orangefs"), QStringLiteral("pvfs2"), QStringLiteral("vboxsf"),
      QStringLiteral("virtiofs"), QStringLiteral("fuse"),  QStringLiteral("fuseblk"),
  };
  // The prefix also fits "fuse.lxcfs" and "fuse.snapfuse", but ParseMountInfo has already dropped
  // those as pseudo file systems.
  return kRemote.contains(type.toString()) || type.startsWith(u"fuse.") ||
         type.startsWith(u"fuseblk.");
}

bool UnderFolder(const QString& path, QStringView folder) {
  // The slash check keeps "/device" from counting as inside "/dev".
  return path == folder ||
         (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == u'/');
}

// System folders; removable media that desktops mount under /run/media stay.
bool IsSystemMountPoint(const QString& mountPoint) {
  // This must come first, since "/run/media" is itself under "/run".
  if (UnderFolder(mountPoint, u"/run/media")) return false;
  for (const QStringView folder : {u"/proc", u"/sys", u"/dev", u"/run"}) {
    if (UnderFolder(mountPoint, folder)) return true;
  }
  return false;
}

// Mount points escape space, tab, line feed and backslash as "\ooo" (octal).
QString UnescapeMountField(QStringView field) {
  const auto octal = [](QChar c) { return c >= u'0' && c <= u'7'; };
  QString out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == u'\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
      // after it is copied as it stands.
      out += QChar((field[i + 1].unicode() - u'0') * 64 + (field[i + 2].unicode() - u'0') * 8 +
                   (field[i + 3].unicode() - u'0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

QString WithClosingSlash(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

}  // namespace

QList<DriveEntry> ParseMountInfo(QStringView mountInfo, bool (*isFolder)(const QString& path)) {
  QList<DriveEntry> others;
  // The root is marked as seen because it is added at the end in any case, so the result is never
  // empty, even for empty input.
  QSet<QString> seen{QStringLiteral("/")};
  for (const QStringView line : mountInfo.split(u'\n', Qt::SkipEmptyParts)) {
    const QList<QStringView> fields = line.split(u' ', Qt::SkipEmptyParts);
    // id, parent, device, root, mount point, options, optional fields..., "-", type, ...
    if (fields.size() < 8) continue;
    // The number of optional fields varies, so the type can only be found from the "-". In "36 25
    // 8:17 / /mnt/data rw shared:1 - ext4 /dev/sdb1 rw" the separator is field 7 and the type
    // field 8; without "shared:1" they are 6 and 7.
    qsizetype separator = -1;
    for (qsizetype i = 6; i < fields.size(); ++i) {
      if (fields[i] == u"-") {
        separator = i;
        break;
      }
    }
    if (separator < 0 || separator + 1 >= fields.size()) continue;
    const QString mountPoint = QDir::cleanPath(UnescapeMountField(fields[4]));
    const QStringView type = fields[separator + 1];
    if (!mountPoint.startsWith(u'/') || seen.contains(mountPoint)) continue;
    if (IsPseudoFileSystem(type) || IsSystemMountPoint(mountPoint)) continue;
    // Remote volumes skip the folder test because it could block on a server that does not answer.
    // For the others it drops files that are mounted on their own. A null isFolder accepts them
    // all.
    if (!IsRemoteFileSystem(type) && isFolder != nullptr && !isFolder(mountPoint)) continue;
    // Marked only after every filter has passed, so an autofs line does not hide the real volume
    // mounted later on the same point.
    seen.insert(mountPoint);
    others.push_back({WithClosingSlash(mountPoint), QString()});
  }
  std::sort(others.begin(), others.end(),
            [](const DriveEntry& a, const DriveEntry& b) { return a.root < b.root; });
  // Added after the sort, so index 0 is the root whatever the other names are.
  QList<DriveEntry> drives{{QStringLiteral("/"), QString()}};
  drives.append(others);
  return drives;
}

QList<DriveEntry> SystemDriveProvider::Drives() const {
#ifdef Q_OS_WIN
  QList<DriveEntry> drives;
  for (const QFileInfo& info : QDir::drives()) {
    drives.push_back(
        {WithClosingSlash(QDir::fromNativeSeparators(info.absoluteFilePath())), QString()});
  }
  return drives;
#else
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  // A system without the file still has its root.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {{QStringLiteral("/"), {}}};
  const QString text = QString::fromLocal8Bit(file.readAll());
  // The lambda must stay without captures to convert to the plain function pointer.
  return ParseMountInfo(text, [](const QString& path) { return QFileInfo(path).isDir(); });
#endif
}

int SystemDriveProvider::Open(const QString& root, QString* errorText) const {
  return OpenFolder(root, errorText);
}

Qt::CaseSensitivity PathCase() {
#ifdef Q_OS_WIN
  return Qt::CaseInsensitive;
#else
  return Qt::CaseSensitive;
#endif
}

// Returns the drive with the longest root that contains the path, or -1. With roots "/" and
// "/mnt/usb/", both "/mnt/usb/photos" and "/mnt/usb" give the second, while "/mnt/usb2" gives "/".
// The size check keeps an empty text from matching "/", whose shortened form is empty too.
int DriveIndexOf(const QList<DriveEntry>& drives, const QString& text) {
#ifdef Q_OS_WIN
  const QString path = QDir::fromNativeSeparators(text);
#else
  const QString& path = text;
#endif
  int best = -1;
  for (int i = 0; i < drives.size(); ++i) {
    const QString& root = drives[i].root;
    const bool names = path.startsWith(root, PathCase()) ||
                       (root.size() > 1 && path.compare(root.chopped(1), PathCase()) == 0);
    if (names && (best < 0 || root.size() > drives[best].root.size())) best = i;
  }
  return best;
}

int OpenFolder(const QString& folder, QString* errorText) {
  std::error_code error;
  // Constructing the iterator opens the folder for reading, so a missing folder, a plain file or a
  // lack of permission shows up in error rather than as an exception.
  const std::filesystem::directory_iterator listing(zel::ToFsPath(folder), error);
  // An empty path has to fail even if the iterator reported nothing, since SetPath takes 0 as
  // success.
  if (!error && folder.isEmpty())
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!error) return 0;
  if (errorText != nullptr) *errorText = QString::fromLocal8Bit(error.message());
  return error.value();
}

QString JoinFolderAndName(const QString& folder, const QString& name) {
#ifdef Q_OS_WIN
  const bool closed = folder.endsWith(u'/') || folder.endsWith(u'\\');
#else
  // Drive roots already end in a slash and other folders do not: "/" and "etc" give "/etc", "/srv"
  // and "data" give "/srv/data".
  const bool closed = folder.endsWith(u'/');
#endif
  return closed ? folder + name : folder + u'/' + name;
}
