/*
 * Runs each box, prompt and dialog in a nested Qt event loop, so the caller resumes only after it
 * closes while other events keep being handled.
 */
#include <zel/zel_user_interface.h>

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

void QtUserInterface::ShowMessage(QWidget* parent, const QString& text, const QString& title,
                                  MessageIcon icon) {
  // Empty details leave the informative text unset, so both kinds of box share one path.
  ShowDetailedMessage(parent, text, title, icon, QString());
}

void QtUserInterface::ShowDetailedMessage(QWidget* parent, const QString& text,
                                          const QString& title, MessageIcon icon,
                                          const QString& details) {
  // Texts break their lines with CR LF; the box wants a plain line feed.
  QString shown = text;
  // Only the pair is replaced, in the local copy: a lone CR or LF stays.
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box(icon == MessageIcon::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  title.isEmpty() ? QString::fromLatin1(kApplicationTitle) : title, shown,
                  QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setInformativeText(details);
  box.exec();
}

QString QtUserInterface::Prompt(QWidget* parent, const QString& prompt) {
  bool accepted = false;
  const QString answer = QInputDialog::getText(parent, QString::fromLatin1(kApplicationTitle),
                                               prompt, QLineEdit::Normal, QString(), &accepted);
  // Accepting an empty line gives the same result as cancelling, so callers cannot tell them
  // apart.
  return accepted ? answer : QString();
}

void QtUserInterface::ShowModal(QDialog& dialog) { dialog.exec(); }
