/// @file
/// The folder list: the open folder with the folders above it, indented, and
/// the folders inside it (links to folders among them; hidden ones left out).
/// A double click or Enter opens the folder under it. Paths keep the bytes of
/// the folders' names (see zel_paths.h); rows and tooltips show them as
/// zel::DisplayName does.
#pragma once

#include <QList>
#include <QListWidget>
#include <QString>

#include <zel/drive_provider.h>

/// The folder list of the dialogs.
class DirListBox : public QListWidget {
  Q_OBJECT

 public:
  /// Starts on the process's current folder. `drives` must outlive the list.
  explicit DirListBox(const DriveProvider& drives, QWidget* parent = nullptr);

  /// The full path of the open folder; a drive's root ends in "/", other
  /// folders do not.
  QString Path() const { return path_; }
  /// Opens `path` (relative paths start at the process's current folder).
  /// Returns 0, or the operating system's error number with its description in
  /// `errorText` when the folder or its drive cannot be opened; then nothing
  /// changes. A new path raises Change before this returns; the path already
  /// open raises nothing and only reads the folder again.
  int SetPath(const QString& path, QString* errorText = nullptr);

  /// The full path of the folder shown in `row`, empty for no such row.
  QString FolderAt(int row) const;
  /// The row of the open folder.
  int OpenFolderRow() const { return open_row_; }

 signals:
  /// The open folder changed, opened by the user or set by the program.
  void Change();
  /// A folder the user tried to open could not be opened; the list stays.
  void OpenFailed(int code, const QString& text);

 protected:
  /// Enter opens the folder of the current row.
  void keyPressEvent(QKeyEvent* event) override;
  /// A double click opens the folder under the cursor.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString Normalized(const QString& path) const;
  void Fill();
  void OpenRow(int row);

  const DriveProvider& provider_;
  const QList<DriveEntry> drives_;
  QString path_;
  int open_row_ = -1;
};
