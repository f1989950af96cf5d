// Every button caption of the main window and of the three dialogs fits its
// button whole, at 8.25 pt, once a narrow stand-in face is installed.
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPushButton>
#include <QTest>
#include <memory>

#include <zel/frm_file_load.h>
#include <zel/frm_file_save.h>
#include <zel/frm_main.h>
#include <zel/frm_select_video_conf_file.h>
#include <zel/zel_ui_font.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/scripted_user_interface.h>

namespace {

// The captions of `window`'s buttons that do not fit whole at 8.25 pt, each
// with the face it was drawn in and the reason.
QStringList Misfits(const QWidget& window) {
  // A caption passes if its font is exactly 8.25 pt, has no stretch set and is no wider than the
  // room in the button; an equal width still fits. Checking size and stretch keeps a shrunken font
  // from passing as a fit.
  QStringList misfits;
  for (const QPushButton* button : window.findChildren<QPushButton*>()) {
    const QFont font = button->font();
    const double width = QFontMetricsF(font).horizontalAdvance(button->text());
    const double room = zel::CaptionRoom(*button);
    if (font.pointSizeF() != 8.25 || font.stretch() != QFont::AnyStretch || width > room) {
      // Caption and family go into one arg() call, so a percent sign in a caption is not taken for
      // a placeholder. QFontInfo names the face really used, which can differ from the one
      // requested.
      misfits << QStringLiteral("%1 in %2 %3 pt stretch %4: %5 px for %6 px")
                     .arg(button->text(), QFontInfo(font).family())
                     .arg(font.pointSizeF())
                     .arg(font.stretch())
                     .arg(width)
                     .arg(room);
    }
  }
  return misfits;
}

}  // namespace

class TestUiFont : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void mainWindowCaptionsFitUnshrunk();
  void dialogCaptionsFitUnshrunk_data();
  void dialogCaptionsFitUnshrunk();
};

// Runs before each test and row. A skip here also skips the test itself, since without a narrow
// face the measured widths would say nothing about the layout. One installed family is enough.
void TestUiFont::init() {
  bool narrow = false;
  for (const QString& family : zel::NarrowFamilies()) {
    narrow = narrow || QFontDatabase::hasFamily(family);
  }
  if (!narrow) {
    QSKIP(qPrintable("no narrow stand-in face (" + zel::NarrowFamilies().join(", ") +
                     ") is installed: install Debian's fonts-liberation"));
  }
}

void TestUiFont::mainWindowCaptionsFitUnshrunk() {
  ScriptedUserInterface ui;
  FileTree tree;
  frmMainEnvironment environment;
  // The environment holds plain pointers, so `ui` and `tree` are declared before the window and
  // outlive it.
  environment.ui = &ui;
  environment.drives = &tree.drives;
  environment.videoConfFolder = tree.Path("C");
  frmMain window(environment);
  // Also guards the next check, which would pass on a window without buttons.
  QCOMPARE(window.findChildren<QPushButton*>().size(), 8);
  QCOMPARE(Misfits(window), QStringList());
}

void TestUiFont::dialogCaptionsFitUnshrunk_data() {
  QTest::addColumn<int>("dialog");
  QTest::newRow("frmFileLoad") << 0;
  QTest::newRow("frmFileSave") << 1;
  QTest::newRow("frmSelectVideoConfFile") << 2;
}

void TestUiFont::dialogCaptionsFitUnshrunk() {
  QFETCH(int, dialog);
  ScriptedUserInterface ui;
  FileTree tree;
  QStringList misfits;
  int buttons = 0;
  // Measured while the dialog is showing and copied to locals, because the comparisons come after
  // Show.
  ui.dialogSteps.enqueue([&](QDialog& window) {
    buttons = static_cast<int>(window.findChildren<QPushButton*>().size());
    misfits = Misfits(window);
  });
  if (dialog == 0) {
    frmFileLoad(ui, tree.drives, tree.Path("A")).Show(ui, nullptr);
  } else if (dialog == 1) {
    frmFileSave(ui, tree.drives, tree.Path("A")).Show(ui, nullptr);
  } else {
    frmSelectVideoConfFile(ui, tree.drives, tree.Path("C")).Show(ui, nullptr);
  }
  // Stays 0 if the step never ran, in which case the empty misfit list would prove nothing.
  QVERIFY(buttons > 0);
  QCOMPARE(misfits, QStringList());
}

QTEST_MAIN(TestUiFont)
#include "test_ui_font.moc"
