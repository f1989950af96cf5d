// frmFileLoad and frmFileSave: layout, focus, the load step at the program
// folder, the OK rules, Cancel and a close through the frame, driven with
// real mouse and key events on a tree of real files.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/frm_file_load.h>
#include <zel/frm_file_save.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/widget_find.h>

namespace {

// The click goes to the middle of the button as a real press and release, so the dialog's own
// handlers run before this returns and the window may already be hidden by then. The name is the
// object name, and it must belong to a push button because the result of Find is used unchecked.
void Click(QDialog& dialog, const char* button) {
  QTest::mouseClick(Find<QPushButton>(dialog, button), Qt::LeftButton);
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data for its rows. The tests share one pattern: queue a step in ui_->dialogSteps, call Show,
// which runs the step on the open window, then read strFilePath() and the recorded messages once
// Show is back.
class TestFileDialogs : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void layout_data();
  void layout();
  void focusOrderAndNoEnterOrEscapeButton_data();
  void focusOrderAndNoEnterOrEscapeButton();
  void loadJoinsFolderAndName_data();
  void loadJoinsFolderAndName();
  void loadOkWithNothingChosenWarnsAndStays();
  void emptyPathAfterCancelOrFrameClose_data();
  void emptyPathAfterCancelOrFrameClose();
  void secondShowingStartsAfresh();
  void patternWriteMakesTheWindowExtensionWriteDoesNot();
  void saveAddsDefaultExtension_data();
  void saveAddsDefaultExtension();
  void saveSelectedFileFillsTheName();
  void saveWithoutNameWarnsAndStays();
  void driveFailureIsAPlainBox();
  void namesAreKeptAsTheFolderGivesThem_data();
  void namesAreKeptAsTheFolderGivesThem();
  void saveTakesTypedPathsAsTheyAre_data();
  void saveTakesTypedPathsAsTheyAre();
  void loadDoubleClickOnAFileActsAsOk();

 private:
  // Owns the real files and the drives object that both dialogs are built on, so it must outlive
  // them.
  std::unique_ptr<FileTree> tree_;
  // Stands in for the user: it runs the queued dialog steps and records message boxes in a list,
  // so a warning does not block a step.
  std::unique_ptr<ScriptedUserInterface> ui_;
  // Built without a window. The window comes with the first pattern write or with Show, and is
  // gone again after closing.
  std::unique_ptr<frmFileLoad> load_;
  std::unique_ptr<frmFileSave> save_;
};

// Runs before every test function and again for every data row, so files, recorded messages and
// dialogs start new each time. Both dialogs take A/sub as the program folder, where "*.bmp" lists
// just c.bmp.
void TestFileDialogs::init() {
  tree_ = std::make_unique<FileTree>();
  QVERIFY(tree_->dir.isValid());
  ui_ = std::make_unique<ScriptedUserInterface>();
  load_ = std::make_unique<frmFileLoad>(*ui_, tree_->drives, tree_->Path("A/sub"));
  save_ = std::make_unique<frmFileSave>(*ui_, tree_->drives, tree_->Path("A/sub"));
}

// The dialogs were given references to the interface and the tree's drives, so they go first and
// the tree goes last.
void TestFileDialogs::cleanup() {
  load_.reset();
  save_.reset();
  ui_.reset();
  tree_.reset();
}

// One row for each control checked. The caption column is compared for buttons and labels only and
// stays empty for the boxes.
void TestFileDialogs::layout_data() {
  QTest::addColumn<bool>("saving");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("geometry");  // pixels at 96 dpi: twips / 15
  QTest::newRow("load drvFile") << false << "drvFile"
                                << "" << QRect(8, 24, 225, 21);
  QTest::newRow("load dirFile") << false << "dirFile"
                                << "" << QRect(8, 72, 225, 126);
  QTest::newRow("load filFile") << false << "filFile"
                                << "" << QRect(240, 72, 225, 123);
  QTest::newRow("load cmdOK") << false << "cmdOK"
                              << "OK" << QRect(264, 204, 97, 25);
  QTest::newRow("load cmdCancel") << false << "cmdCancel"
                                  << "Cancel" << QRect(368, 204, 97, 25);
  QTest::newRow("load Label2") << false << "Label2"
                               << "Drive" << QRect(8, 8, 49, 17);
  QTest::newRow("load Label3") << false << "Label3"
                               << "Folder" << QRect(8, 56, 49, 13);
  QTest::newRow("load Label1") << false << "Label1"
                               << "File" << QRect(240, 56, 49, 17);
  // The two buttons of the save window sit 8 pixels further left than those of the load window:
  // Cancel at 360 against 368, OK at 256 against 264.
  QTest::newRow("save cmdCancel") << true << "cmdCancel"
                                  << "Cancel" << QRect(360, 204, 97, 25);
  QTest::newRow("save cmdOK") << true << "cmdOK"
                              << "OK" << QRect(256, 204, 97, 25);
  QTest::newRow("save filFile") << true << "filFile"
                                << "" << QRect(240, 72, 225, 123);
  QTest::newRow("save dirFile") << true << "dirFile"
                                << "" << QRect(8, 72, 225, 126);
  QTest::newRow("save drvFile") << true << "drvFile"
                                << "" << QRect(8, 24, 225, 21);
  QTest::newRow("save txtFilename") << true << "txtFilename"
                                    << "" << QRect(240, 24, 225, 22);
  QTest::newRow("save Label1") << true << "Label1"
                               << "Save file" << QRect(240, 8, 89, 17);
  QTest::newRow("save Label2") << true << "Label2"
                               << "Drive" << QRect(8, 8, 49, 17);
  QTest::newRow("save Label3") << true << "Label3"
                               << "Folder" << QRect(8, 56, 49, 13);
}

void TestFileDialogs::layout() {
  QFETCH(bool, saving);
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, geometry);
  if (saving) {
    // Writing a pattern creates the window without showing it, so the layout can be read with no
    // dialog step. Without this write Window() would be null and the dereference below would fail.
    save_->SetstrPattern("*.bmp");
  } else {
    load_->SetstrPattern("*.bmp");
  }
  QDialog& window = saving ? *save_->Window() : *load_->Window();
  // Checked first because the expected rectangles are pixels at this resolution. A row width of
  // 225, for instance, is 3375 twips / 15.
  QCOMPARE(window.logicalDpiX(), 96);
  QCOMPARE(window.windowTitle(), QString(saving ? "Save file" : "Load file"));
  QCOMPARE(window.size(), saving ? QSize(468, 234) : QSize(468, 233));
  QVERIFY(window.windowFlags() & Qt::WindowMinMaxButtonsHint);
  QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
  QCOMPARE(window.font().family(), QString("MS Sans Serif"));
  QCOMPARE(window.font().pointSizeF(), 8.25);
  QWidget* const element = Find<QWidget>(window, name);
  QVERIFY(element);
  QCOMPARE(element->geometry(), geometry);
  // A cast to the wrong type gives null, so each block applies only to its own kind of control,
  // and list boxes are checked for geometry alone.
  if (auto* const button = qobject_cast<QPushButton*>(element)) {
    QCOMPARE(button->text(), caption);
    // Qt turns autoDefault on for push buttons inside a dialog, which would let Enter press them.
    // Both properties have to be off for Enter to do nothing.
    QVERIFY(!button->isDefault() && !button->autoDefault());
  }
  if (auto* const label = qobject_cast<QLabel*>(element)) QCOMPARE(label->text(), caption);
  if (auto* const text = qobject_cast<QLineEdit*>(element)) QCOMPARE(text->text(), QString());
}

// The load window is walked from the drive box to Cancel, while the save window starts at Cancel
// and ends in the name field.
void TestFileDialogs::focusOrderAndNoEnterOrEscapeButton_data() {
  QTest::addColumn<bool>("saving");
  QTest::addColumn<QStringList>("order");
  QTest::newRow("load") << false
                        << QStringList{"drvFile", "dirFile", "filFile", "cmdOK", "cmdCancel"};
  QTest::newRow("save") << true << QStringList{"cmdCancel", "cmdOK",   "filFile",
                                               "dirFile",   "drvFile", "txtFilename"};
}

void TestFileDialogs::focusOrderAndNoEnterOrEscapeButton() {
  QFETCH(bool, saving);
  QFETCH(QStringList, order);
  // The step captures locals by reference, which works because it runs inside Show below, before
  // this function returns. A failing QVERIFY in the step leaves only the step, not the test
  // function.
  ui_->dialogSteps.enqueue([&](QDialog& dialog) {
    // Until the window is active there may be no focus widget, and the calls below use it without
    // a null check.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QStringList seen{QApplication::focusWidget()->objectName()};
    // As many Tabs as there are controls, with the starting control already noted, give one name
    // more than the list. For load, 5 Tabs give 6 names.
    for (int i = 0; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      seen << QApplication::focusWidget()->objectName();
    }
    // The extra name must be the first control again, which shows that the order is a closed ring
    // with no unlisted stop in it.
    QCOMPARE(seen, order + QStringList{order.first()});
    // Enter on OK and Escape anywhere close nothing: no default, no cancel button.
    Find<QPushButton>(dialog, "cmdOK")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QVERIFY(ui_->messages.isEmpty());
    // The window is still open after both keys, so Cancel ends the showing and lets Show return.
    Click(dialog, "cmdCancel");
  });
  if (saving) {
    save_->Show(*ui_, nullptr);
  } else {
    load_->Show(*ui_, nullptr);
  }
  // An empty queue proves that the step was taken. Without this check a Show that never ran it
  // would pass unnoticed.
  QVERIFY(ui_->dialogSteps.isEmpty());
}

void TestFileDialogs::loadJoinsFolderAndName_data() {
  QTest::addColumn<QString>("programFolder");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("expected");
  // Relative to the tree; A is a drive's root.
  QTest::newRow("drive root") << "A"
                              << "a.bmp"
                              << "A/a.bmp";
  QTest::newRow("folder") << "A/sub"
                          << "c.bmp"
                          << "A/sub/c.bmp";
}

void TestFileDialogs::loadJoinsFolderAndName() {
  QFETCH(QString, programFolder);
  QFETCH(QString, file);
  QFETCH(QString, expected);
  // A dialog of its own, since the program folder is fixed at construction and differs by row.
  frmFileLoad dialog(*ui_, tree_->drives, tree_->Path(programFolder.toLatin1()));
  dialog.SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    QVERIFY(ClickEntry(*Find<FileListBox>(window, "filFile"), file));
    Click(window, "cmdOK");
    // OK has hidden the window, yet the object still exists while the step runs, so it can be
    // asked. It is gone once Show has returned.
    QVERIFY(!window.isVisible());
  });
  dialog.Show(*ui_, nullptr);
  // The path is kept by the dialog object, not by its window, and so can be read after the window
  // is destroyed.
  QCOMPARE(dialog.strFilePath(), tree_->Path(expected.toLatin1()));
  // A drive root is where a join that puts a slash after a path already ending in one would show a
  // double slash.
  QVERIFY(!dialog.strFilePath().contains("//"));
  QVERIFY(ui_->messages.isEmpty());
  QCOMPARE(dialog.Window(), nullptr);  // destroyed when it closed
}

// One showing goes through three presses of OK: nothing chosen, a selection lost by changing the
// folder, and a valid choice. The messages add up, so their count goes from 1 to 2 and stays
// there.
void TestFileDialogs::loadOkWithNothingChosenWarnsAndStays() {
  load_->SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    Click(window, "cmdOK");
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("The file is not chosen."));
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
    QVERIFY(window.isVisible());
    // Opening another folder clears the selection: OK warns again.
    auto* const files = Find<FileListBox>(window, "filFile");
    QVERIFY(ClickEntry(*files, "c.bmp"));
    QVERIFY(ClickEntry(*Find<DirListBox>(window, "dirFile"), "A", true));
    QCOMPARE(files->ListIndex(), -1);
    Click(window, "cmdOK");
    QCOMPARE(ui_->messages.size(), 2);
    QVERIFY(window.isVisible());
    // The file in A is spelled C.BMP and is still listed under "*.bmp", so the pattern ignores
    // case, while the returned path keeps the file's own spelling.
    QVERIFY(ClickEntry(*files, "C.BMP"));
    Click(window, "cmdOK");
    QVERIFY(!window.isVisible());
  });
  load_->Show(*ui_, nullptr);
  QCOMPARE(load_->strFilePath(), tree_->Path("A/C.BMP"));
}

// The "frame" rows queue no step for the second showing, and the other two ways queue one that
// closes the window itself.
void TestFileDialogs::emptyPathAfterCancelOrFrameClose_data() {
  QTest::addColumn<bool>("saving");
  QTest::addColumn<QString>("how");
  QTest::newRow("load, Cancel") << false << "Cancel";
  QTest::newRow("load, frame") << false << "frame";
  QTest::newRow("load, the toolkit's own cancel") << false << "reject";
  QTest::newRow("save, Cancel") << true << "Cancel";
  QTest::newRow("save, frame") << true << "frame";
  QTest::newRow("save, the toolkit's own cancel") << true << "reject";
}

void TestFileDialogs::emptyPathAfterCancelOrFrameClose() {
  QFETCH(bool, saving);
  QFETCH(QString, how);
  // The two dialogs are different classes, so one side is cast to their common base to give the
  // conditional expression a type. The rest of the test then runs the same for both.
  FileDialog& dialog = saving ? static_cast<FileDialog&>(*save_) : *load_;
  // A first showing returns a path.
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    // The path has to be filled once. Otherwise the empty path after the second showing would
    // prove nothing, as it could simply never have been set.
    QVERIFY(ClickEntry(*Find<FileListBox>(window, "filFile"), "c.bmp"));
    Click(window, "cmdOK");
  });
  dialog.Show(*ui_, nullptr);
  QCOMPARE(dialog.strFilePath(), tree_->Path("A/sub/c.bmp"));
  // Without a step the scripted interface closes the window through its frame.
  if (how == "Cancel")
    ui_->dialogSteps.enqueue([](QDialog& window) { Click(window, "cmdCancel"); });
  // A close that is neither the close box nor Cancel, such as the cancel key
  // of another system: the toolkit rejects the dialog.
  if (how == "reject") ui_->dialogSteps.enqueue([](QDialog& window) { window.reject(); });
  dialog.Show(*ui_, nullptr);
  // The path of the first showing must not survive, or a caller would take a cancelled dialog for
  // a choice of c.bmp.
  QCOMPARE(dialog.strFilePath(), QString());
  QCOMPARE(dialog.Window(), nullptr);
  QVERIFY(ui_->messages.isEmpty());
}

// The first showing changes the folder and the typed name and then cancels. The second checks that
// both are back at their start and that only the pattern carries over.
void TestFileDialogs::secondShowingStartsAfresh() {
  save_->SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    QVERIFY(ClickEntry(*Find<DirListBox>(window, "dirFile"), "A", true));
    QTest::keyClicks(Find<QLineEdit>(window, "txtFilename"), "typed");
    Click(window, "cmdCancel");
  });
  save_->Show(*ui_, nullptr);
  // The next showing writes no pattern: the last one written still holds.
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    QCOMPARE(Find<DirListBox>(window, "dirFile")->Path(), tree_->Path("A/sub"));
    QCOMPARE(Find<DriveListBox>(window, "drvFile")->DriveRoot(), tree_->Root("A"));
    QCOMPARE(Find<QLineEdit>(window, "txtFilename")->text(), QString());
    auto* const files = Find<FileListBox>(window, "filFile");
    QCOMPARE(files->Pattern(), QString("*.bmp"));
    // A/sub holds this one bitmap. A list still filled from A would show other names, such as
    // a.bmp.
    QCOMPARE(Entries(*files), QStringList{"c.bmp"});
    QCOMPARE(files->ListIndex(), -1);
    Click(window, "cmdCancel");
  });
  save_->Show(*ui_, nullptr);
  QVERIFY(ui_->dialogSteps.isEmpty());
}

void TestFileDialogs::patternWriteMakesTheWindowExtensionWriteDoesNot() {
  // The extension is only stored for the next OK, so neither dialog has a window yet.
  save_->SetstrDefaultExtension("bmp");
  QCOMPARE(save_->Window(), nullptr);
  QCOMPARE(load_->Window(), nullptr);

  // The first load step already lists with the new pattern, at the program folder.
  load_->SetstrPattern("*.txt");
  DialogWindow* const window = load_->Window();
  QVERIFY(window);
  auto* const files = Find<FileListBox>(*window, "filFile");
  QCOMPARE(files->Pattern(), QString("*.txt"));
  QCOMPARE(files->Path(), tree_->Path("A/sub"));
  // A/sub has no text file, so the list is empty, which shows that the new pattern was in force at
  // the first listing.
  QCOMPARE(Entries(*files), QStringList{});
  load_->SetstrPattern("*.*");
  QCOMPARE(load_->Window(), window);  // the same window, refilled
  QCOMPARE(Entries(*files), QStringList{"c.bmp"});

  // Showing uses that window.
  ui_->dialogSteps.enqueue([&](QDialog& shown) {
    QCOMPARE(&shown, window);
    Click(shown, "cmdCancel");
  });
  load_->Show(*ui_, nullptr);
  // Closing destroyed the window, so the pointers window and files taken above must not be used
  // from here on.
  QCOMPARE(load_->Window(), nullptr);
}

// The rule behind the rows: the default extension is added when the joined path, folder included,
// holds no dot at all. A dot anywhere, even at the end as in "picture.", leaves the text as typed.
void TestFileDialogs::saveAddsDefaultExtension_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("expected");  // after the folder
  QTest::newRow("name without dot") << "A/sub"
                                    << "picture"
                                    << "/picture.bmp";
  QTest::newRow("name with dot") << "A/sub"
                                 << "picture.png"
                                 << "/picture.png";
  QTest::newRow("dot inside") << "A/sub"
                              << "a.b c"
                              << "/a.b c";
  QTest::newRow("trailing dot") << "A/sub"
                                << "picture."
                                << "/picture.";
  // A single space counts as a name and is not trimmed. Only an empty field gives the warning.
  QTest::newRow("one space") << "A/sub"
                             << " "
                             << "/ .bmp";
  // The name has no dot but its folder V1.2 does, so the result is V1.2/picture without .bmp.
  QTest::newRow("dot in the folder") << "V1.2"
                                     << "picture"
                                     << "/picture";
  QTest::newRow("drive root") << "A"
                              << "picture"
                              << "/picture.bmp";
}

void TestFileDialogs::saveAddsDefaultExtension() {
  QFETCH(QString, folder);
  QFETCH(QString, typed);
  QFETCH(QString, expected);
  // A dot in the temporary folder's own path would suppress the extension in every row and make
  // those expecting .bmp fail.
  if (tree_->dir.path().contains('.')) QSKIP("the temporary folder's path holds a dot");
  frmFileSave dialog(*ui_, tree_->drives, tree_->Path(folder.toLatin1()));
  dialog.SetstrDefaultExtension("bmp");
  dialog.SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    auto* const name = Find<QLineEdit>(window, "txtFilename");
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, typed);
    Click(window, "cmdOK");
    QVERIFY(!window.isVisible());
  });
  dialog.Show(*ui_, nullptr);
  QCOMPARE(dialog.strFilePath(), tree_->Path(folder.toLatin1()) + expected);
  QVERIFY(ui_->messages.isEmpty());
}

void TestFileDialogs::saveSelectedFileFillsTheName() {
  save_->SetstrDefaultExtension("bmp");
  save_->SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    auto* const files = Find<FileListBox>(window, "filFile");
    auto* const name = Find<QLineEdit>(window, "txtFilename");
    QVERIFY(ClickEntry(*files, "c.bmp"));
    QCOMPARE(name->text(), QString("c.bmp"));
    // Edited, then the same entry clicked again: its name comes back.
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(name->text(), QString("c.bm"));
    // The entry is already selected, so this click changes no selection. The name must therefore
    // be filled in on the click itself and not only when the selection changes.
    QVERIFY(ClickEntry(*files, "c.bmp"));
    QCOMPARE(name->text(), QString("c.bmp"));
    Click(window, "cmdOK");
  });
  save_->Show(*ui_, nullptr);
  // An existing file: returned without any question.
  QCOMPARE(save_->strFilePath(), tree_->Path("A/sub/c.bmp"));
  QVERIFY(ui_->messages.isEmpty());
}

void TestFileDialogs::saveWithoutNameWarnsAndStays() {
  save_->SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    Click(window, "cmdOK");
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("Please input a file name."));
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
    QVERIFY(window.isVisible());
  });
  save_->Show(*ui_, nullptr);
  // The step ends with the window still open, so the scripted interface closes it, and a close
  // without OK leaves the path empty.
  QCOMPARE(save_->strFilePath(), QString());
}

void TestFileDialogs::driveFailureIsAPlainBox() {
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    auto* const drive = Find<DriveListBox>(window, "drvFile");
    drive->setFocus();
    QTest::keyClick(drive, Qt::Key_Down);  // A -> B, no medium
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("123 : No medium found"));
    QCOMPARE(ui_->messages[0].title, QString());
    // No title and no icon set this box apart from the warnings of the OK button, which have the
    // title "Error" and a warning icon.
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kNone);
    QCOMPARE(drive->DriveRoot(), tree_->Root("A"));
    // The drive box falls back to A, and the file list ends at the root of A rather than in A/sub,
    // where the dialog opened.
    QCOMPARE(Find<FileListBox>(window, "filFile")->Path(), tree_->Root("A"));
    Click(window, "cmdCancel");
  });
  load_->Show(*ui_, nullptr);
}

void TestFileDialogs::namesAreKeptAsTheFolderGivesThem_data() {
  QTest::addColumn<bool>("saving");
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("shown");
  // Three files side by side in a folder whose own name is no UTF-8; each
  // holds its row's name, to tell which one a path reaches.
  for (const bool saving : {false, true}) {
    const char* const dialog = saving ? "save: " : "load: ";
    // The first two names are the hard pair: a plain UTF-8 decoding turns each invalid byte of the
    // first into U+FFFD, which is exactly the text of the second. Escaping the invalid bytes as
    // \xFF\xFE keeps the two rows apart.
    QTest::addRow("%sno UTF-8", dialog)
        << saving << QByteArray("\xff\xfe bad.bmp") << QString("\\xFF\\xFE bad.bmp");
    QTest::addRow("%sdecodes to the same text", dialog)
        << saving << QByteArray("\xef\xbf\xbd\xef\xbf\xbd bad.bmp")
        << QString::fromUtf8("\uFFFD\uFFFD bad.bmp");
    QTest::addRow("%sright-to-left override", dialog)
        << saving << QByteArray("evil\xe2\x80\xaepmb.exe.bmp") << QString("evil\\u202Epmb.exe.bmp");
  }
}

void TestFileDialogs::namesAreKeptAsTheFolderGivesThem() {
  QFETCH(bool, saving);
  QFETCH(QByteArray, name);
  QFETCH(QString, shown);
#ifndef Q_OS_UNIX
  QSKIP("names of bytes are a Unix matter");
#else
  const QString names = tree_->Path("names");
  QVERIFY(QDir().mkpath(names));
  const QByteArray folder = "\xfe folder";
  // The folder is made from raw bytes through std::filesystem. create_directory returns false when
  // the folder already exists, so this also checks that it is new.
  QVERIFY(std::filesystem::create_directory(bytes_names::In(names, folder)));
  const QString inside = zel::FromFsPath(bytes_names::In(names, folder));
  const QList<QByteArray> all = {"\xff\xfe bad.bmp", "\xef\xbf\xbd\xef\xbf\xbd bad.bmp",
                                 "evil\xe2\x80\xaepmb.exe.bmp"};
  // The file's name is also its content, so reading a file tells which of the three was reached.
  for (const QByteArray& each : all) QVERIFY(bytes_names::MakeFile(inside, each, each));

  std::unique_ptr<FileDialog> dialog;
  // The default extension belongs to the save dialog, so each dialog is set up under its own type
  // and then moved into the base pointer.
  if (saving) {
    auto save = std::make_unique<frmFileSave>(*ui_, tree_->drives, names);
    save->SetstrDefaultExtension("bmp");
    save->SetstrPattern("*.bmp");
    dialog = std::move(save);
  } else {
    auto load = std::make_unique<frmFileLoad>(*ui_, tree_->drives, names);
    load->SetstrPattern("*.bmp");
    dialog = std::move(load);
  }
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    QVERIFY(ClickEntry(*Find<DirListBox>(window, "dirFile"), "\\xFE folder", true));
    auto* const files = Find<FileListBox>(window, "filFile");
    // Each name shown apart, in its own row.
    const QStringList entries = Entries(*files);
    QCOMPARE(entries.size(), 3);
    // Exactly one row may carry this text. Two equal rows would leave it open which file a click
    // selects.
    QCOMPARE(entries.count(shown), 1);
    QVERIFY(ClickEntry(*files, shown));
    if (saving) QCOMPARE(Find<QLineEdit>(window, "txtFilename")->text(), shown);
    Click(window, "cmdOK");
    QVERIFY(!window.isVisible());
  });
  dialog->Show(*ui_, nullptr);
  // Compared as bytes, since two different names could look alike as text. The expected value is
  // the parent folder, the raw folder name and the raw file name joined by slashes.
  QCOMPARE(bytes_names::Bytes(dialog->strFilePath()),
           bytes_names::Bytes(names) + '/' + folder + '/' + name);
  // Opening the returned path must reach the file of this row and not a neighbour with a similar
  // name.
  QCOMPARE(bytes_names::Contents(dialog->strFilePath()), name);
  QVERIFY(ui_->messages.isEmpty());
#endif
}

// A leading slash makes the text a full path and a leading "~/" means the home folder; other text
// is joined to the current folder. The extension rule is then the same as for plain names. Folders
// such as /srv/pictures are not created here, as the dialog only returns a path.
void TestFileDialogs::saveTakesTypedPathsAsTheyAre_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("expected");  // "<folder>" and "<home>" stand for those folders
  QTest::newRow("absolute") << "/srv/pictures/out1"
                            << "/srv/pictures/out1.bmp";
  QTest::newRow("absolute, a dot in its folder") << "/srv/v1.2/out1"
                                                 << "/srv/v1.2/out1";
  QTest::newRow("absolute with its extension") << "/srv/out1.png"
                                               << "/srv/out1.png";
  QTest::newRow("home") << "~/out1"
                        << "<home>/out1.bmp";
  QTest::newRow("home, deeper") << "~/pictures/out1.png"
                                << "<home>/pictures/out1.png";
  // Only a tilde followed by a slash means home, so this one is an ordinary character of the name.
  QTest::newRow("a name that starts with a tilde") << "~out1"
                                                   << "<folder>/~out1.bmp";
  // The leading space is kept, so the text does not begin with a slash and is relative: a folder
  // named by one space inside the current folder.
  QTest::newRow("a space before the slash") << " /out1"
                                            << "<folder>/ /out1.bmp";
  QTest::newRow("relative with a folder") << "sub/out1"
                                          << "<folder>/sub/out1.bmp";
  // Text typed like a name the list shows escaped is a name of its own.
  QTest::newRow("typed like a shown name") << "\\xFF\\xFE bad"
                                           << "<folder>/\\xFF\\xFE bad.bmp";
}

void TestFileDialogs::saveTakesTypedPathsAsTheyAre() {
  QFETCH(QString, typed);
  QFETCH(QString, expected);
  if (tree_->dir.path().contains('.')) QSKIP("the temporary folder's path holds a dot");
  const QString home = tree_->Path("home");
  const QByteArray savedHome = qgetenv("HOME");
  // HOME gets a trailing slash on purpose, while the expected path has a single one, so "~/out1"
  // must not become home//out1.bmp. It is set before Show because the text is typed and accepted
  // in there.
  qputenv("HOME", QFile::encodeName(home + '/'));
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    auto* const name = Find<QLineEdit>(window, "txtFilename");
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, typed);
    Click(window, "cmdOK");
  });
  save_->SetstrDefaultExtension("bmp");
  save_->SetstrPattern("*.bmp");
  save_->Show(*ui_, nullptr);
  // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
  // the changed HOME to the tests that follow.
  qputenv("HOME", savedHome);
  expected.replace("<folder>", tree_->Path("A/sub")).replace("<home>", home);
  QCOMPARE(save_->strFilePath(), expected);
  QVERIFY(ui_->messages.isEmpty());
}

void TestFileDialogs::loadDoubleClickOnAFileActsAsOk() {
  load_->SetstrPattern("*.bmp");
  ui_->dialogSteps.enqueue([&](QDialog& window) {
    // With "*.bmp" the list has one entry, so a point 5 pixels above the lower edge of the
    // viewport lies on empty space.
    auto* const files = Find<FileListBox>(window, "filFile");
    // Below the last entry: nothing chosen, nothing happens.
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {},
                       QPoint(10, files->viewport()->height() - 5));
    QVERIFY(window.isVisible());
    // The same double click selects the entry and accepts it, with no earlier single click and no
    // press of OK.
    QVERIFY(ClickEntry(*files, "c.bmp", true));
    QVERIFY(!window.isVisible());
  });
  load_->Show(*ui_, nullptr);
  QCOMPARE(load_->strFilePath(), tree_->Path("A/sub/c.bmp"));
  QVERIFY(ui_->messages.isEmpty());
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below it
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
