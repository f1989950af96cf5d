/// @file
/// The modal parts of the user interface behind one small seam: message boxes,
/// the one-line text prompt and the modal showing of dialogs. Windows receive
/// it, so tests script the answers and read the messages.
#pragma once

#include <QString>

class QDialog;
class QWidget;

/// The icon of a message box.
enum class MessageIcon {
  kNone,     ///< no icon
  kWarning,  ///< the exclamation icon
};

/// Message boxes, prompts and modal showing, as the windows use them.
class UserInterface {
 public:
  virtual ~UserInterface() = default;

  /// A modal box with an OK button. An empty title gives the application's title.
  virtual void ShowMessage(QWidget* parent, const QString& text, const QString& title,
                           MessageIcon icon) = 0;
  /// The same box with a further, smaller line of details under the text (the
  /// file's name and the reason in words). By default the details are dropped.
  virtual void ShowDetailedMessage(QWidget* parent, const QString& text, const QString& title,
                                   MessageIcon icon, const QString& details) {
    (void)details;
    ShowMessage(parent, text, title, icon);
  }
  /// A one-line text prompt with the application's title and no default answer;
  /// returns the typed text, or an empty text when the user cancels.
  virtual QString Prompt(QWidget* parent, const QString& prompt) = 0;
  /// Shows `dialog` modally and returns when it has closed.
  virtual void ShowModal(QDialog& dialog) = 0;
};

/// The program's own implementation: QMessageBox, QInputDialog and QDialog::exec.
class QtUserInterface final : public UserInterface {
 public:
  void ShowMessage(QWidget* parent, const QString& text, const QString& title,
                   MessageIcon icon) override;
  void ShowDetailedMessage(QWidget* parent, const QString& text, const QString& title,
                           MessageIcon icon, const QString& details) override;
  QString Prompt(QWidget* parent, const QString& prompt) override;
  void ShowModal(QDialog& dialog) override;
};

/// The title shown on boxes and prompts that have none of their own.
inline constexpr char kApplicationTitle[] = "ZelSample";
