/// @file
/// The drive list: a combo box of the machine's drives that tells when its
/// current drive changes.
#pragma once

#include <QComboBox>
#include <QList>
#include <QString>

#include <zel/drive_provider.h>

/// The drive list of the dialogs.
class DriveListBox : public QComboBox {
  Q_OBJECT

 public:
  /// Lists the provider's drives and starts on the drive of the process's
  /// current folder.
  explicit DriveListBox(const DriveProvider& drives, QWidget* parent = nullptr);

  /// The current drive's text: its root, followed by its label when it has one.
  QString Drive() const;
  /// The current drive's root folder (empty when there is no drive at all).
  QString DriveRoot() const;
  /// Selects the drive that holds `text` (the longest root that begins it).
  /// A change raises Change before this returns; the drive already current
  /// raises nothing. False when no drive holds the text: nothing changes.
  bool SetDrive(const QString& text);

  /// The drives listed, in order.
  const QList<DriveEntry>& Drives() const { return drives_; }

 signals:
  /// The current drive changed, picked by the user or set by the program.
  void Change();

 protected:
  /// Draws the style's focus frame whenever the list has the focus, however
  /// it came there (the style alone shows it only after a Tab).
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<DriveEntry> drives_;
};
