/// @file
/// The drives the dialogs offer and whether a drive opens. On Windows a drive
/// is a drive letter; elsewhere it is a mounted volume a user browses, given by
/// its root folder ("/" first). The dialogs receive a provider, so tests can
/// offer drives of their own, such as one with no medium.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

/// One drive: its root folder, which always ends in "/", and an optional label.
struct DriveEntry {
  /// The root folder, ending in "/".
  QString root;
  /// A label shown after the root; may be empty.
  QString label;
};

/// Lists the drives and opens them; the dialogs receive one.
class DriveProvider {
 public:
  virtual ~DriveProvider() = default;

  /// The drives of the machine, in the order the drive list shows them.
  virtual QList<DriveEntry> Drives() const = 0;
  /// Opens the drive's root folder: 0 when it opens, otherwise the operating
  /// system's error number, with its description in `errorText`.
  virtual int Open(const QString& root, QString* errorText) const = 0;
};

/// The machine's own drives: QDir::drives() on Windows, the mounted volumes
/// of /proc/self/mountinfo elsewhere. Listing never touches a network,
/// cluster or user-space (FUSE) volume, so a dead server or driver cannot
/// block the drive list.
class SystemDriveProvider final : public DriveProvider {
 public:
  QList<DriveEntry> Drives() const override;
  int Open(const QString& root, QString* errorText) const override;
};

/// The volumes a user browses, from the text of /proc/self/mountinfo: the root
/// "/" first, then the others sorted by root; pseudo file systems, snaps,
/// container internals and the system folders (/proc, /sys, /dev, /run but
/// /run/media) left out. `isFolder` is asked only about local volumes and may
/// drop those whose mount point is no folder (a file bound into a container).
QList<DriveEntry> ParseMountInfo(QStringView mountInfo,
                                 bool (*isFolder)(const QString& path) = nullptr);

/// Whether paths compare without regard to case (Windows) or not.
Qt::CaseSensitivity PathCase();

/// The index of the drive whose root is the longest that begins `text` (the
/// volume that holds a path), or -1 when none does. A root matches a text
/// that names it without its closing "/", too.
int DriveIndexOf(const QList<DriveEntry>& drives, const QString& text);

/// Opens `folder` for listing: 0 when it opens, otherwise the operating
/// system's error number, with its description in `errorText`.
int OpenFolder(const QString& folder, QString* errorText);

/// `folder` followed by `name`, with a "/" between them only when the folder
/// does not already end in one (so a drive's root gives no doubled "/").
QString JoinFolderAndName(const QString& folder, const QString& name);
