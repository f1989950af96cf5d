#include <zel/dialog_window.h>

#include <QKeyEvent>

#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/zel_twips.h>
#include <zel/zel_ui_font.h>

#include "window_frame.h"

DialogWindow::DialogWindow(QWidget* parent) : QDialog(parent) { setFont(zel::ClassicFont()); }

void DialogWindow::CloseFromHandler() {
  closing_from_handler_ = true;
  done(QDialog::Accepted);
  closing_from_handler_ = false;
}

void DialogWindow::reject() {
  // A close through the frame ends here too (QDialog::closeEvent rejects).
  if (!closing_from_handler_ && isVisible()) emit FrameClosed();
  QDialog::reject();
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // The dialogs have no Escape button: the system's cancel key closes nothing.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::CentreOnScreen(const QScreen* screen) {
  centre_on_ = screen;
  if (frame_ != nullptr) return;
  // The window manager frames the window after it is shown: centred again
  // then, with the frame it has drawn.
  frame_ = new WindowFrame(*this, [this] {
    if (isVisible() && geometry().topLeft() == placed_at_) MoveToCentre();
  });
}

void DialogWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  MoveToCentre();
}

void DialogWindow::MoveToCentre() {
  if (centre_on_ == nullptr || frame_ == nullptr) return;
  // The client area placed, not the frame: the window system keeps a client
  // position as it is, whatever frame it adds.
  const QRect client =
      CentredClientGeometry(centre_on_->availableGeometry(), size(), frame_->Margins());
  placed_at_ = client.topLeft();
  setGeometry(client);
}

void PlaceInTwips(QWidget& element, const QWidget& window, int left, int top, int width,
                  int height) {
  element.setGeometry(zel::TwipsRect(window, left, top, width, height));
}

ListLink::ListLink(DriveListBox& drive, DirListBox& folder, FileListBox& files, UserInterface& ui,
                   QWidget& window, FailureBox box)
    : drive_(drive), folder_(folder), files_(files), ui_(ui), window_(window), box_(box) {}

void ListLink::DriveChange() {
  QString text;
  const int code = folder_.SetPath(drive_.DriveRoot(), &text);
  if (code == 0) return;
  ReportFailure(code, text);
  // The folder list has not moved: this is the drive shown before. Setting it
  // runs this handler again, nested, for that drive.
  drive_.SetDrive(folder_.Path());
}

void ListLink::FolderChange() { files_.SetPath(folder_.Path()); }

void ListLink::ReportFailure(int code, const QString& text) {
  const QString message = QString::number(code) + QStringLiteral(" : ") + text;
  if (box_ == FailureBox::kWarning) {
    ui_.ShowMessage(&window_, message, QStringLiteral("Error"), MessageIcon::kWarning);
  } else {
    ui_.ShowMessage(&window_, message, QString(), MessageIcon::kNone);
  }
}
