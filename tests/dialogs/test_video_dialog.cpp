// frmSelectVideoConfFile: layout, the load step with and without the
// configuration folder, the check box's enabling rule, the OK rule and a close
// through the frame, driven with real mouse and key events.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <memory>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/frm_select_video_conf_file.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/widget_find.h>

#include "window_frame.h"

namespace {

void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

// A check box takes its click on the box, not anywhere on its text.
void Tick(QCheckBox* box) {
  // The default click position is the widget's centre, which for a check box 337 pixels wide lies
  // about 168 pixels in, hence the point near the left edge.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

}  // namespace

// Qt Test calls init and cleanup around each test function and each data row, so the folder tree,
// the current folder and the scripted answers are new every time. A test builds its dialog on
// them, hands ShowOn a step to run on the open window, and then reads the path from the dialog
// object, which outlives its window.
class TestVideoDialog : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void layout_data();
  void layout();
  void focusOrderAndPlacement();
  void loadStepOpensTheConfigurationFolder();
  void loadStepWithoutTheFolderStaysOnTheCurrentOne();
  void tickingGreysTheListsAndUntickingRestoresThem();
  void okWithNothingSelectedWarnsAndStays();
  void fileInADrivesRootFolder();
  void frameCloseLeavesThePathAsItWas();
  void driveFailureIsAWarningTitledError();
  void namesAreKeptAsTheFolderGivesThem_data();
  void namesAreKeptAsTheFolderGivesThem();
  void centredByTheOuterFrame_data();
  void centredByTheOuterFrame();

 private:
  // Shows a new dialog on `folder` and runs `step` on it.
  void ShowOn(frmSelectVideoConfFile& dialog, std::function<void(QDialog&)> step) {
    // The step is queued first because Show takes it from the queue while the window is open. A
    // queue that is empty afterwards proves that the step was taken. A check that fails inside a
    // step returns from the lambda alone, so the lines after ShowOn still run.
    ui_->dialogSteps.enqueue(std::move(step));
    dialog.Show(*ui_, nullptr);
    QVERIFY(ui_->dialogSteps.isEmpty());
  }

  std::unique_ptr<FileTree> tree_;
  std::unique_ptr<CurrentFolder> current_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  // The configuration folder on drive A. It lies inside tree_, so init sets it again for each new
  // tree.
  QString conf_;
};

void TestVideoDialog::init() {
  tree_ = std::make_unique<FileTree>();
  QVERIFY(tree_->dir.isValid());
  conf_ = tree_->Path("A/Video_IniFiles");
  QVERIFY(QDir().mkpath(conf_));
  // Two names match *.ini, one of them in capitals, one has another extension and one is hidden.
  // The load step's test expects just the first two in the list.
  for (const char* name : {"test.ini", "Webcam.INI", "readme.txt", ".hidden.ini"}) {
    QFile file(conf_ + '/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  // The lists start on the process's current folder: drive C's root.
  current_ = std::make_unique<CurrentFolder>(tree_->Path("C"));
  ui_ = std::make_unique<ScriptedUserInterface>();
}

void TestVideoDialog::cleanup() {
  // Released in the reverse order of init, so that the tree's folders outlast the objects made
  // after it.
  ui_.reset();
  current_.reset();
  tree_.reset();
}

void TestVideoDialog::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  // There are 1440 twips to an inch, hence 15 to a pixel: QRect(8, 64, 257, 21) stands for 120,
  // 960, 3855 and 315 twips.
  QTest::addColumn<QRect>("geometry");  // pixels at 96 dpi: twips / 15
  QTest::newRow("drvConfFile") << "drvConfFile"
                               << "" << QRect(8, 64, 257, 21);
  QTest::newRow("dirConfFile") << "dirConfFile"
                               << "" << QRect(8, 88, 257, 216);
  QTest::newRow("filConfFile") << "filConfFile"
                               << "" << QRect(272, 88, 257, 214);
  QTest::newRow("cmdOK") << "cmdOK"
                         << "OK" << QRect(392, 320, 137, 25);
  QTest::newRow("Label1") << "Label1"
                          << "Please select the video configuration file - TAMO/QBR01/QBR02."
                          << QRect(16, 8, 401, 17);
  // The empty caption marks a label whose text is checked by its shape instead of word for word.
  QTest::newRow("Label2") << "Label2"
                          << "" << QRect(16, 32, 305, 17);
  QTest::newRow("chkNotUseCamera")
      << "chkNotUseCamera"
      << "Camera input is not required.(Will read directly from file)" << QRect(16, 320, 337, 25);
}

void TestVideoDialog::layout() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, geometry);
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    // The expected pixels hold at 96 dpi alone, so another resolution fails here first, with a
    // clear cause.
    QCOMPARE(window.logicalDpiX(), 96);
    QCOMPARE(window.windowTitle(), QString("Selection Of The Video Configuration"));
    QCOMPARE(window.size(), QSize(538, 360));
    QCOMPARE(window.minimumSize(), window.maximumSize());  // not sizable
    QVERIFY(!(window.windowFlags() & Qt::WindowMinMaxButtonsHint));
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(window.font().family(), QString("MS Sans Serif"));
    QCOMPARE(window.font().pointSizeF(), 8.25);
    QWidget* const element = Find<QWidget>(window, name);
    QVERIFY(element);
    QCOMPARE(element->geometry(), geometry);
    // The casts give null for other classes, so each row runs just the checks that fit its
    // element. The three list boxes are checked by geometry alone, and their empty captions are
    // not compared.
    if (auto* const label = qobject_cast<QLabel*>(element)) {
      if (caption.isEmpty()) {
        // The note: one line in parentheses that fits its label.
        QVERIFY(label->text().startsWith('(') && label->text().endsWith(')'));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
      } else {
        QCOMPARE(label->text(), caption);
      }
    }
    if (auto* const button = qobject_cast<QPushButton*>(element)) {
      QCOMPARE(button->text(), caption);
      // Both properties matter: an auto-default button in a dialog would be clicked by Enter once
      // it has the focus.
      QVERIFY(!button->isDefault() && !button->autoDefault());
    }
    if (auto* const box = qobject_cast<QCheckBox*>(element)) {
      QCOMPARE(box->text(), caption);
      QVERIFY(!box->isChecked());
    }
    QCOMPARE(dialog.Window(), &window);
    // A plain QDialog closes on Escape, so the window still being visible shows that this one does
    // not.
    QTest::keyClick(&window, Qt::Key_Escape);  // no Escape button
    QVERIFY(window.isVisible());
    window.close();
  });
  // The dialog object lives on after its window, and Window() must then give null, not a dangling
  // pointer.
  QCOMPARE(dialog.Window(), nullptr);  // destroyed when it closed
}

void TestVideoDialog::focusOrderAndPlacement() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    // Without an active window focusWidget() can be null, and the lines below use its result
    // unchecked.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Six names for five elements: the last repeats the first to show that Tab wraps round.
    const QStringList order = {"drvConfFile", "dirConfFile",     "filConfFile",
                               "cmdOK",       "chkNotUseCamera", "drvConfFile"};
    QStringList seen{QApplication::focusWidget()->objectName()};
    // Starts at 1 because the list already holds the element that had the focus on opening. Each
    // Tab goes to whichever element has the focus at that moment.
    for (int i = 1; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, order);
    // Centred on the screen, frame included.
    const QPoint offset =
        window.frameGeometry().center() - window.screen()->availableGeometry().center();
    // Allows one pixel on each axis, since the centre of a rectangle is rounded to whole pixels.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QString("%1, %2").arg(offset.x()).arg(offset.y())));
    // Enter on OK clicks nothing.
    Find<QPushButton>(window, "cmdOK")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // No file is selected, so a click on OK would have added a warning. An empty list proves that
    // Return did not click.
    QVERIFY(ui_->messages.isEmpty());
    window.close();
  });
}

void TestVideoDialog::loadStepOpensTheConfigurationFolder() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    // The process starts on drive C, so drive A here shows that the load step changed the drive as
    // well as the folder.
    QCOMPARE(Find<DriveListBox>(window, "drvConfFile")->DriveRoot(), tree_->Root("A"));
    QCOMPARE(Find<DirListBox>(window, "dirConfFile")->Path(), conf_);
    auto* const files = Find<FileListBox>(window, "filConfFile");
    QCOMPARE(files->Path(), conf_);
    QCOMPARE(files->Pattern(), QString("*.ini"));
    // The pattern ignores case and passes over the hidden file. The order ignores case too: by
    // byte value "W" would come before "t".
    QCOMPARE(Entries(*files), (QStringList{"test.ini", "Webcam.INI"}));
    // -1 means no selection: the load step must not pick a file for the user.
    QCOMPARE(files->ListIndex(), -1);
    QVERIFY(!Find<QCheckBox>(window, "chkNotUseCamera")->isChecked());
    window.close();
  });
  QVERIFY(ui_->messages.isEmpty());
}

void TestVideoDialog::loadStepWithoutTheFolderStaysOnTheCurrentOne() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, tree_->Path("missing/Video_IniFiles"));
  ShowOn(dialog, [&](QDialog& window) {
    // With no such folder the three lists stay together on the current one, drive C's root, and
    // keep showing its .ini files.
    QCOMPARE(Find<DriveListBox>(window, "drvConfFile")->DriveRoot(), tree_->Root("C"));
    QCOMPARE(Find<DirListBox>(window, "dirConfFile")->Path(), tree_->Root("C"));
    auto* const files = Find<FileListBox>(window, "filConfFile");
    QCOMPARE(Entries(*files), QStringList{"c2.ini"});
    QCOMPARE(files->ListIndex(), -1);
    window.close();
  });
  // Closed without OK, the dialog leaves the path empty.
  QCOMPARE(dialog.strVideoConfFilePath(), QString());
}

void TestVideoDialog::tickingGreysTheListsAndUntickingRestoresThem() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    auto* const drive = Find<DriveListBox>(window, "drvConfFile");
    auto* const folder = Find<DirListBox>(window, "dirConfFile");
    auto* const files = Find<FileListBox>(window, "filConfFile");
    auto* const box = Find<QCheckBox>(window, "chkNotUseCamera");
    auto* const ok = Find<QPushButton>(window, "cmdOK");
    // A file is selected before the box is ticked, so the test can tell a selection that is kept
    // from one that is cleared.
    QVERIFY(ClickEntry(*files, "Webcam.INI"));
    const int selected = files->ListIndex();
    QVERIFY(selected >= 0);

    Tick(box);
    QVERIFY(box->isChecked());
    QVERIFY(!drive->isEnabled() && !folder->isEnabled() && !files->isEnabled());
    // OK stays enabled because a ticked box is a complete answer without a file.
    QVERIFY(ok->isEnabled());
    // Greyed lists take no input.
    QVERIFY(ClickEntry(*folder, "A", true));
    QCOMPARE(folder->Path(), conf_);
    // ClickEntry must return true on a greyed list as well, so its result does not tell whether
    // the list took the click. The comparison after it does: the index stays on Webcam.INI.
    QVERIFY(ClickEntry(*files, "test.ini"));
    QCOMPARE(files->ListIndex(), selected);

    Tick(box);
    QVERIFY(!box->isChecked());
    QVERIFY(drive->isEnabled() && folder->isEnabled() && files->isEnabled());
    // Unticking must bring back the same drive, folder and selection, not load the lists again
    // from the start.
    QCOMPARE(drive->DriveRoot(), tree_->Root("A"));
    QCOMPARE(folder->Path(), conf_);
    QCOMPARE(files->ListIndex(), selected);

    // Ticked, OK gives no camera, even with a file selected.
    Tick(box);
    Click(ok);
    QVERIFY(!window.isVisible());
  });
  // The box wins over the selection: Webcam.INI was still selected, yet the path is empty and no
  // warning was given.
  QCOMPARE(dialog.strVideoConfFilePath(), QString());
  QVERIFY(ui_->messages.isEmpty());
}

void TestVideoDialog::okWithNothingSelectedWarnsAndStays() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    Click(Find<QPushButton>(window, "cmdOK"));
    // ui_ is new for each test, so the one message must come from this click.
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("The video setting file is not chosen."));
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
    QVERIFY(window.isVisible());
    // The warning must leave the dialog usable: the same window now takes a selection and closes
    // on the second OK.
    QVERIFY(ClickEntry(*Find<FileListBox>(window, "filConfFile"), "test.ini"));
    Click(Find<QPushButton>(window, "cmdOK"));
    QVERIFY(!window.isVisible());
  });
  QCOMPARE(dialog.strVideoConfFilePath(), conf_ + "/test.ini");
}

void TestVideoDialog::fileInADrivesRootFolder() {
  // The configuration folder here is the drive's root itself, the case where joining folder and
  // file name needs care.
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, tree_->Path("C"));
  ShowOn(dialog, [&](QDialog& window) {
    QVERIFY(ClickEntry(*Find<FileListBox>(window, "filConfFile"), "c2.ini"));
    Click(Find<QPushButton>(window, "cmdOK"));
  });
  QCOMPARE(dialog.strVideoConfFilePath(), tree_->Path("C/c2.ini"));
  // A root path that ends in a slash, joined with another slash, would give "C//c2.ini".
  QVERIFY(!dialog.strVideoConfFilePath().contains("//"));
}

void TestVideoDialog::frameCloseLeavesThePathAsItWas() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  QCOMPARE(dialog.strVideoConfFilePath(), QString());
  // Without a step the scripted interface closes the window through its frame.
  dialog.Show(*ui_, nullptr);
  // An empty path here means that closing through the frame is not taken for a choice.
  QCOMPARE(dialog.strVideoConfFilePath(), QString());
  // The property's write touches no element and survives such a close.
  dialog.SetstrVideoConfFilePath("kept as written");
  // The write must not create the window as a side effect.
  QCOMPARE(dialog.Window(), nullptr);
  ShowOn(dialog, [&](QDialog& window) {
    QVERIFY(ClickEntry(*Find<FileListBox>(window, "filConfFile"), "test.ini"));
    window.close();
  });
  // Selecting a file does not write the path by itself, so a close without OK keeps the earlier
  // value even though test.ini was selected.
  QCOMPARE(dialog.strVideoConfFilePath(), QString("kept as written"));
}

void TestVideoDialog::driveFailureIsAWarningTitledError() {
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf_);
  ShowOn(dialog, [&](QDialog& window) {
    auto* const drive = Find<DriveListBox>(window, "drvConfFile");
    drive->setFocus();
    // Moves the drive list by keyboard from A to B, the drive that cannot be read.
    QTest::keyClick(drive, Qt::Key_Down);  // A -> B, no medium
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("123 : No medium found"));
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
    // After the failure the drive list is back on A, but the folder list goes to A's root and not
    // to the configuration folder it showed before. The file list follows and is empty, because
    // the .ini files lie deeper, in Video_IniFiles.
    QCOMPARE(drive->DriveRoot(), tree_->Root("A"));
    QCOMPARE(Find<DirListBox>(window, "dirConfFile")->Path(), tree_->Root("A"));
    QCOMPARE(Entries(*Find<FileListBox>(window, "filConfFile")), QStringList{});
    window.close();
  });
}

void TestVideoDialog::namesAreKeptAsTheFolderGivesThem_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("shown");
  QTest::newRow("no UTF-8") << QByteArray("\xff\xfe cam.ini") << QString("\\xFF\\xFE cam.ini");
  QTest::newRow("decodes to the same text") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd cam.ini")
                                            << QString::fromUtf8("\uFFFD\uFFFD cam.ini");
  QTest::newRow("right-to-left override")
      << QByteArray("evil\xe2\x80\xaeini.exe.ini") << QString("evil\\u202Eini.exe.ini");
}

void TestVideoDialog::namesAreKeptAsTheFolderGivesThem() {
  QFETCH(QByteArray, name);
  QFETCH(QString, shown);
#ifndef Q_OS_UNIX
  // Skips this test alone, since the others in the class do not depend on names made of raw bytes.
  // The code after #else is not even compiled on such platforms.
  QSKIP("names of bytes are a Unix matter");
#else
  // The configuration folder's own name is no UTF-8 either; each file holds its name.
  const QString conf = zel::FromFsPath(bytes_names::In(tree_->Path("A"), "\xff conf"));
  QVERIFY(std::filesystem::create_directory(zel::ToFsPath(conf)));
  // All three files exist in every row. The first two decode to the same text in Qt, so a dialog
  // that lost the bytes could open the wrong one, which shows only when both are there.
  for (const QByteArray& each :
       {QByteArray("\xff\xfe cam.ini"), QByteArray("\xef\xbf\xbd\xef\xbf\xbd cam.ini"),
        QByteArray("evil\xe2\x80\xaeini.exe.ini")}) {
    QVERIFY(bytes_names::MakeFile(conf, each, each));
  }
  frmSelectVideoConfFile dialog(*ui_, tree_->drives, conf);
  ShowOn(dialog, [&](QDialog& window) {
    auto* const files = Find<FileListBox>(window, "filConfFile");
    QCOMPARE(Find<DirListBox>(window, "dirConfFile")->Path(), conf);
    const QStringList entries = Entries(*files);
    QCOMPARE(entries.size(), 3);
    // The shown form must occur once, so that the click by its text below can hit no other file.
    QCOMPARE(entries.count(shown), 1);
    QVERIFY(ClickEntry(*files, shown));
    Click(Find<QPushButton>(window, "cmdOK"));
    QVERIFY(!window.isVisible());
  });
  // Compared as bytes, including the folder's own FF, because two different names can look alike
  // as decoded text.
  QCOMPARE(bytes_names::Bytes(dialog.strVideoConfFilePath()),
           bytes_names::Bytes(tree_->Path("A")) + "/\xff conf/" + name);
  // Each file contains its own name, so reading it through the returned path proves that the right
  // file is reached.
  QCOMPARE(bytes_names::Contents(dialog.strVideoConfFilePath()), name);
#endif
}

void TestVideoDialog::centredByTheOuterFrame_data() {
  QTest::addColumn<QRect>("available");
  QTest::addColumn<QSize>("client");
  QTest::addColumn<QMargins>("frame");  // left, top, right, bottom
  QTest::addColumn<QRect>("expected");  // the client area
  const QSize dialog(538, 360);
  // Half of the spare room on each axis: (1280 - 538) / 2 = 371 and (1024 - 360) / 2 = 332.
  QTest::newRow("no frame") << QRect(0, 0, 1280, 1024) << dialog << QMargins()
                            << QRect(371, 332, 538, 360);
  // A title bar of 20 and borders of 1: the client area sits 9 lower than
  // without, the title bar 11 higher.
  QTest::newRow("title bar") << QRect(0, 0, 1280, 1024) << dialog << QMargins(1, 20, 1, 1)
                             << QRect(371, 341, 538, 360);
  // The outer size is 548 by 392, so the frame starts at 366, 316. Adding the left margin 4 and
  // the top margin 30 gives 370, 346.
  QTest::newRow("uneven sides") << QRect(0, 0, 1280, 1024) << dialog << QMargins(4, 30, 6, 2)
                                << QRect(370, 346, 538, 360);
  // The area's own origin is added last. Within it the outer 540 by 381 starts at 690, 335, with
  // 335.5 rounded down, and the margins bring the client area to 691, 355.
  QTest::newRow("work area off the origin")
      << QRect(1280, 28, 1920, 1052) << dialog << QMargins(1, 20, 1, 1)
      << QRect(1280 + 691, 28 + 355, 538, 360);
  // The spare width is 901, so the half pixel is dropped and the left edge is 450. The height with
  // the title bar is 101, which gives 350 + 1 = 351.
  QTest::newRow("odd room") << QRect(0, 0, 1001, 801) << QSize(100, 100) << QMargins(0, 1, 0, 0)
                            << QRect(450, 351, 100, 100);
  // Larger than the area: the frame's top left corner, and so the title bar, stays in it.
  QTest::newRow("too large") << QRect(0, 20, 400, 300) << dialog << QMargins(1, 20, 1, 1)
                             << QRect(1, 40, 538, 360);
}

void TestVideoDialog::centredByTheOuterFrame() {
  QFETCH(QRect, available);
  QFETCH(QSize, client);
  QFETCH(QMargins, frame);
  QFETCH(QRect, expected);
  const QRect placed = CentredClientGeometry(available, client, frame);
  QCOMPARE(placed, expected);
  // The outer rectangle's centre is the area's, to the pixel, when it fits.
  const QRect outer = placed.marginsAdded(frame);
  // The too large row is left out here, as its outer 540 by 381 cannot fit in 400 by 300. One
  // pixel of difference is allowed for rounding: in the odd room the outer centre is at x 499 and
  // the area's at 500.
  if (available.contains(outer)) {
    const QPoint offset = outer.center() - available.center();
    QVERIFY(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1);
  }
}

// The macro's main creates the QApplication that the widgets need before any slot runs.
QTEST_MAIN(TestVideoDialog)
#include "test_video_dialog.moc"
