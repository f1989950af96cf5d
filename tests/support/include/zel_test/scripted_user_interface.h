// A UserInterface for tests: prompts take scripted answers, messages are
// recorded, and each modal dialog is handed to a scripted step that drives it
// with real events.
#pragma once

#include <QDialog>
#include <QQueue>
#include <QString>
#include <QTest>
#include <functional>

#include <zel/zel_user_interface.h>

struct RecordedMessage {
  QString text;
  QString title;
  MessageIcon icon;
  QString details;
};

class ScriptedUserInterface : public UserInterface {
 public:
  using DialogStep = std::function<void(QDialog&)>;

  void ShowMessage(QWidget*, const QString& text, const QString& title, MessageIcon icon) override {
    messages.push_back({text, title, icon, QString()});
  }
  void ShowDetailedMessage(QWidget*, const QString& text, const QString& title, MessageIcon icon,
                           const QString& details) override {
    messages.push_back({text, title, icon, details});
  }
  QString Prompt(QWidget*, const QString& prompt) override {
    prompts.push_back(prompt);
    return answers.isEmpty() ? QString() : answers.dequeue();
  }
  // Shows the dialog and runs the next scripted step on it; without one, the
  // dialog is closed through its frame.
  void ShowModal(QDialog& dialog) override {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("dialog not exposed");
    if (dialogSteps.isEmpty()) {
      dialog.close();
    } else {
      dialogSteps.dequeue()(dialog);
    }
    if (dialog.isVisible()) dialog.close();
  }

  void SetAnswers(const QStringList& list) {
    answers.clear();
    for (const QString& answer : list) answers.enqueue(answer);
  }

  QQueue<QString> answers;
  QQueue<DialogStep> dialogSteps;
  QStringList prompts;
  QList<RecordedMessage> messages;
};
