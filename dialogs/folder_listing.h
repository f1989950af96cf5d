// Reading a folder for the folder and file lists: the visible entries of one
// kind, and the order the lists show them in.
#pragma once

#include <QString>
#include <QStringList>

enum class EntryKind {
  kFile,    // regular files, and links to them
  kFolder,  // folders, and links to them
};

// The names of the entries of `folder` that are of `kind`, in no particular
// order, each holding the bytes the folder gave (zel::FromFsName), which may
// be no text: show them through zel::DisplayName. Hidden entries (a leading
// "." on Unix), devices, pipes, sockets and links that lead nowhere (dangling
// or looping) are left out; a link is taken for what it leads to. A folder
// that cannot be read gives no names.
QStringList ReadFolder(const QString& folder, EntryKind kind);

// The process's current folder, its bytes kept (zel::FromFsName); Qt's own
// reading when the system cannot tell it (it was removed).
QString CurrentFolderPath();

// Sorts `names` as the lists show them: by the user's locale, without regard
// to case; names that compare equal so keep their byte order.
void SortForListing(QStringList& names);
