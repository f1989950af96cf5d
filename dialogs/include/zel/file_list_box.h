/// @file
/// The file list: the files of one folder whose names match a pattern, never
/// folders, hidden or system files; at most one selected, and nothing selected
/// after every refill. Each entry keeps its name as the folder gave it, bytes
/// that are no text among it (see zel_paths.h), and shows it as
/// zel::DisplayName does.
#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

/// The file list of the dialogs.
class FileListBox : public QListWidget {
  Q_OBJECT

 public:
  /// Starts on the process's current folder with the pattern "*.*".
  explicit FileListBox(QWidget* parent = nullptr);

  /// The folder listed, as given to SetPath.
  QString Path() const { return path_; }
  /// Refills the list from `path`, kept as given. A folder that cannot be read
  /// lists nothing.
  void SetPath(const QString& path);
  /// The pattern the names match.
  QString Pattern() const { return pattern_; }
  /// Refills the list with `pattern`: wildcards ("*", "?", "[...]"), several
  /// patterns separated by ";", letters compared without regard to case on
  /// every system (so "*.bmp" finds "PHOTO.BMP" too), and "*.*" (or an empty
  /// pattern) taking every name, with or without a dot.
  void SetPattern(const QString& pattern);

  /// The selected row, -1 when nothing is selected.
  int ListIndex() const;
  /// The selected file's name without its folder, as the folder gave it (for
  /// ToFsPath, not for showing); empty when none.
  QString FileName() const;
  /// The selected file's name as the list shows it; empty when none.
  QString ShownName() const;

 signals:
  /// The user selected an entry (or clicked the one selected).
  void Click();
  /// The user double-clicked an entry (which the first click selected).
  void DblClick();

 protected:
  /// A click on the entry already selected raises Click again.
  void mousePressEvent(QMouseEvent* event) override;
  /// A double click on an entry raises DblClick.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  /// An empty list with the focus shows a focus frame all the same.
  void paintEvent(QPaintEvent* event) override;

 private:
  void Refill();

  QString path_;
  QString pattern_;
  QStringList names_;  ///< the names of the rows, in order
  bool refilling_ = false;
};
