// The drive, folder and file lists and the two handlers that link them,
// on a tree of real folders with drives of the test's own.
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/scripted_user_interface.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The three lists on one window, linked as every dialog links them.
struct LinkedLists {
  // Builds the lists as children of window and then hands them to link. Members are initialised in
  // the order of their declaration, so window must stay declared before the lists and link after
  // them.
  LinkedLists(const DriveProvider& drives, UserInterface& ui)
      : drive(new DriveListBox(drives, &window)),
        folder(new DirListBox(drives, &window)),
        files(new FileListBox(&window)),
        link(*drive, *folder, *files, ui, window, FailureBox::kPlain) {
    drive->setGeometry(0, 0, 300, 22);
    folder->setGeometry(0, 30, 300, 200);
    files->setGeometry(310, 30, 300, 200);
    // The lambdas hold this, so the struct must stay at one address for as long as the lists can
    // emit. The tests keep it behind a unique_ptr for that reason.
    QObject::connect(drive, &DriveListBox::Change, [this] { link.DriveChange(); });
    QObject::connect(folder, &DirListBox::Change, [this] { link.FolderChange(); });
    QObject::connect(folder, &DirListBox::OpenFailed,
                     [this](int code, const QString& text) { link.ReportFailure(code, text); });
    window.resize(620, 240);
    window.show();
  }

  // The lists are plain pointers because window, their parent, deletes them. link is declared last
  // and is therefore destroyed first, while the lists it refers to still exist.
  QWidget window;
  DriveListBox* drive;
  DirListBox* folder;
  FileListBox* files;
  ListLink link;
};

}  // namespace

// Qt Test calls init before and cleanup after each test, and for each row of a table, so every run
// starts with a fresh folder tree, an empty message log and lists opened on A/sub.
class TestDialogLists : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void pickingADriveOpensItsRoot();
  void driveWithNoMediumIsReportedAndPutBack();
  void secondFailingDriveEndsWithoutLoop();
  void setOperationsRaiseChangeAtOnceAndOnlyOnChange();
  void openingAFolderRefillsTheFiles_data();
  void openingAFolderRefillsTheFiles();
  void userOpenedFolderThatVanishedIsReported();
  void folderListShowsChainAndVisibleFolders();
  void fileListMatchesPatterns_data();
  void fileListMatchesPatterns();
  void linksAreListedAsWhatTheyLeadTo();
  void listsSortAsTheLocaleDoes_data();
  void listsSortAsTheLocaleDoes();
  void rowsShowTheirFullNameAsTooltip();
  void iconsComeFromADesktopIconTheme();
  void focusedListShowsAFocusFrame_data();
  void focusedListShowsAFocusFrame();
  void driveOfAText_data();
  void driveOfAText();
  void mountInfoKeepsBrowsableVolumes();
  void mountInfoLine_data();
  void mountInfoLine();
  void systemDrivesStartAtTheRoot();

 private:
  std::unique_ptr<FileTree> tree_;
  std::unique_ptr<CurrentFolder> current_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<LinkedLists> lists_;
};

// The order matters: the tree must exist before the current folder can be moved into it, and the
// lists read that folder when they are built. They also keep using the drives and the user
// interface passed to them.
void TestDialogLists::init() {
  tree_ = std::make_unique<FileTree>();
  QVERIFY(tree_->dir.isValid());
  // The lists start on the process's current folder: A/sub.
  current_ = std::make_unique<CurrentFolder>(tree_->Path("A/sub"));
  ui_ = std::make_unique<ScriptedUserInterface>();
  lists_ = std::make_unique<LinkedLists>(tree_->drives, *ui_);
  QVERIFY(QTest::qWaitForWindowExposed(&lists_->window));
}

// Tears down in the reverse order of init, so that the lists go before the drives and user
// interface they use, and the current folder is released before the tree is removed. Leaving this
// to the next init would build each new object while its predecessor was still alive.
void TestDialogLists::cleanup() {
  lists_.reset();
  ui_.reset();
  current_.reset();
  tree_.reset();
}

void TestDialogLists::pickingADriveOpensItsRoot() {
  LinkedLists& l = *lists_;
  QCOMPARE(l.drive->DriveRoot(), tree_->Root("A"));
  QCOMPARE(l.folder->Path(), tree_->Path("A/sub"));
  // Visit a folder deep in C first: picking C later must not return there.
  QCOMPARE(l.folder->SetPath(tree_->Path("C/deep")), 0);
  QCOMPARE(l.folder->SetPath(tree_->Path("A/sub")), 0);
  QCOMPARE(Entries(*l.files), QStringList{"c.bmp"});
  // A file is made current so that the -1 checked after the change of drive shows a selection
  // being dropped, not one that was missing all along.
  QVERIFY(ClickEntry(*l.files, "c.bmp"));
  QCOMPARE(l.files->ListIndex(), 0);

  l.drive->setFocus();
  QTest::keyClick(l.drive, Qt::Key_Up);  // A -> C, as the user picks it
  QCOMPARE(l.drive->DriveRoot(), tree_->Root("C"));
  // The text of a drive is its root, two spaces and the label in brackets, or else SetDrive and
  // Drive could not be used with each other's values.
  QCOMPARE(l.drive->Drive(), tree_->Root("C") + "  [DATA]");
  QCOMPARE(l.folder->Path(), tree_->Root("C"));
  QCOMPARE(l.files->Path(), tree_->Root("C"));
  QCOMPARE(Entries(*l.files), (QStringList{"c1.bmp", "c2.ini"}));
  QCOMPARE(l.files->ListIndex(), -1);
  QVERIFY(ui_->messages.isEmpty());
}

void TestDialogLists::driveWithNoMediumIsReportedAndPutBack() {
  LinkedLists& l = *lists_;
  QSignalSpy driveChanges(l.drive, &DriveListBox::Change);
  l.drive->setFocus();
  QTest::keyClick(l.drive, Qt::Key_Down);  // A -> B, which has no medium

  // One key press sets off the whole chain: the drive list emits Change, the link tries B, B fails
  // with 123, the failure is shown, and the link selects A again. That second selection emits
  // Change too and opens A's root, not the A/sub that was open before.
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString("123 : No medium found"));
  QCOMPARE(ui_->messages[0].title, QString());
  QCOMPARE(ui_->messages[0].icon, MessageIcon::kNone);
  // Back on the drive of the folder that was open, at that drive's root.
  QCOMPARE(driveChanges.size(), 2);
  QCOMPARE(l.drive->DriveRoot(), tree_->Root("A"));
  QCOMPARE(l.folder->Path(), tree_->Root("A"));
  QCOMPARE(l.files->Path(), tree_->Root("A"));
  QCOMPARE(Entries(*l.files), (QStringList{"a.bmp", "b.txt", "C.BMP", "notes"}));
  // Going back to A must not make the link try the failed drive again.
  QCOMPARE(tree_->drives.opened.count(tree_->Root("B")), 1);
}

void TestDialogLists::secondFailingDriveEndsWithoutLoop() {
  LinkedLists& l = *lists_;
  // With A failing as well, the way back fails too. The link has to stop there, or the two drives
  // would send it back and forth forever.
  tree_->drives.Fail(tree_->Root("A"));  // A loses its medium too
  tree_->drives.opened.clear();
  QSignalSpy driveChanges(l.drive, &DriveListBox::Change);
  QSignalSpy folderChanges(l.folder, &DirListBox::Change);
  // SetDrive answers whether the text names a listed drive, so it is true here although the drive
  // then fails to open.
  QVERIFY(l.drive->SetDrive(tree_->Root("B")));

  QCOMPARE(ui_->messages.size(), 2);
  QCOMPARE(ui_->messages[0].text, QString("123 : No medium found"));
  QCOMPARE(ui_->messages[1].text, QString("123 : No medium found"));
  QCOMPARE(driveChanges.size(), 2);  // B, then back to A; no third
  QCOMPARE(folderChanges.size(), 0);
  QCOMPARE(l.drive->DriveRoot(), tree_->Root("A"));
  // No folder was opened during either attempt, so the folder and file lists still show A/sub,
  // while the drive list stands on A.
  QCOMPARE(l.folder->Path(), tree_->Path("A/sub"));
  QCOMPARE(Entries(*l.files), QStringList{"c.bmp"});
  QCOMPARE(tree_->drives.opened.count(tree_->Root("B")), 1);
  QCOMPARE(tree_->drives.opened.count(tree_->Root("A")), 1);
}

void TestDialogLists::setOperationsRaiseChangeAtOnceAndOnlyOnChange() {
  LinkedLists& l = *lists_;
  QSignalSpy driveChanges(l.drive, &DriveListBox::Change);
  QSignalSpy folderChanges(l.folder, &DirListBox::Change);

  // The drive already current, by its text or by a path on it: nothing.
  QVERIFY(l.drive->SetDrive(l.drive->Drive()));
  QVERIFY(l.drive->SetDrive(tree_->Path("A/sub")));
  // An empty text names no drive: the answer is false and the selection stays.
  QVERIFY(!l.drive->SetDrive(QString()));
  QCOMPARE(driveChanges.size(), 0);
  // A trailing slash names the same folder, so this succeeds without a Change.
  QCOMPARE(l.folder->SetPath(tree_->Path("A/sub") + "/"), 0);
  QCOMPARE(folderChanges.size(), 0);

  // A new drive: its handler has run to the end before SetDrive returns.
  QVERIFY(l.drive->SetDrive(tree_->Path("C/deep")));
  QCOMPARE(driveChanges.size(), 1);
  QCOMPARE(folderChanges.size(), 1);
  // Only the drive part of C/deep counts for the drive list, which is why the files come from C's
  // root. All three lists are already up to date here because the signals are handled inside the
  // SetDrive call.
  QCOMPARE(l.files->Path(), tree_->Root("C"));

  // A folder that does not open: the number and text, and nothing moves.
  QString text;
  // SetPath returns 0 or an error number and fills in the text. A missing folder and a plain file
  // give the system's own numbers; B gives the number and text of the drive that will not open.
  QCOMPARE(l.folder->SetPath(tree_->Path("missing"), &text), ENOENT);
  QCOMPARE(text, QString::fromLocal8Bit(strerror(ENOENT)));
  QCOMPARE(l.folder->SetPath(tree_->Path("A/a.bmp"), &text), ENOTDIR);
  QCOMPARE(l.folder->SetPath(tree_->Path("B"), &text), 123);
  QCOMPARE(text, QString("No medium found"));
  QCOMPARE(l.folder->Path(), tree_->Root("C"));
  QCOMPARE(folderChanges.size(), 1);
  // Failures of a SetPath made by the program go back to the caller only. A message appears when
  // the user opens the folder, as in userOpenedFolderThatVanishedIsReported.
  QVERIFY(ui_->messages.isEmpty());
}

void TestDialogLists::openingAFolderRefillsTheFiles_data() {
  QTest::addColumn<bool>("byDoubleClick");
  QTest::newRow("double click") << true;
  QTest::newRow("Enter") << false;
}

void TestDialogLists::openingAFolderRefillsTheFiles() {
  QFETCH(bool, byDoubleClick);
  LinkedLists& l = *lists_;
  QCOMPARE(l.folder->SetPath(tree_->Root("A")), 0);
  // Selects a file first, so that the empty FileName and the index -1 after the change show that
  // the old selection does not carry over.
  QVERIFY(ClickEntry(*l.files, "a.bmp"));
  QCOMPARE(l.files->FileName(), QString("a.bmp"));

  if (byDoubleClick) {
    QVERIFY(ClickEntry(*l.folder, "sub", true));
  } else {
    l.folder->setFocus();
    l.folder->setCurrentRow(RowOf(*l.folder, "sub"));
    // The way down uses the main Return key and the way up the keypad's Enter, which Qt reports as
    // two different keys; both must open the current row.
    QTest::keyClick(l.folder, Qt::Key_Return);
  }
  QCOMPARE(l.folder->Path(), tree_->Path("A/sub"));
  QCOMPARE(l.files->Path(), tree_->Path("A/sub"));
  QCOMPARE(Entries(*l.files), QStringList{"c.bmp"});
  QCOMPARE(l.files->ListIndex(), -1);
  QCOMPARE(l.files->FileName(), QString());

  // Up again through the folder above, shown in the chain.
  if (byDoubleClick) {
    QVERIFY(ClickEntry(*l.folder, "A", true));
  } else {
    l.folder->setCurrentRow(RowOf(*l.folder, "A"));
    QTest::keyClick(l.folder, Qt::Key_Enter, Qt::KeypadModifier);
  }
  QCOMPARE(l.folder->Path(), tree_->Root("A"));  // a drive's root keeps its "/"
  QCOMPARE(Entries(*l.files), (QStringList{"a.bmp", "b.txt", "C.BMP", "notes"}));
}

void TestDialogLists::userOpenedFolderThatVanishedIsReported() {
  LinkedLists& l = *lists_;
  QVERIFY(QDir().mkpath(tree_->Path("A/sub/gone")));
  // The lists were opened on A/sub before "gone" existed, so the path is set again to get its row.
  // Removing the folder afterwards leaves a row that leads nowhere, which the double click then
  // tries to open.
  QCOMPARE(l.folder->SetPath(tree_->Path("A/sub")), 0);
  QVERIFY(QDir().rmdir(tree_->Path("A/sub/gone")));
  QVERIFY(ClickEntry(*l.folder, "gone", true));
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString::number(ENOENT) + " : " + strerror(ENOENT));
  QCOMPARE(l.folder->Path(), tree_->Path("A/sub"));
  QCOMPARE(Entries(*l.files), QStringList{"c.bmp"});
}

void TestDialogLists::folderListShowsChainAndVisibleFolders() {
  LinkedLists& l = *lists_;
  QCOMPARE(l.folder->SetPath(tree_->Root("A")), 0);
  const QStringList entries = Entries(*l.folder);
  // The chain from "/" down to A, then A's folders: no hidden ".git".
  QCOMPARE(entries.first(), QString("/"));
  // Rows are counted from the end because the length of the chain depends on where the temporary
  // tree lies. With two visible folders below A, the open folder is the third row from the end.
  QCOMPARE(l.folder->OpenFolderRow(), entries.size() - 3);
  QCOMPARE(entries.mid(entries.size() - 3), (QStringList{"A", "folder.bmp", "sub"}));
  // A row shows only the last name of a folder; FolderAt gives the full path for it.
  QCOMPARE(l.folder->FolderAt(entries.size() - 1), tree_->Path("A/sub"));
  QCOMPARE(l.folder->FolderAt(0), QString("/"));
  // Folders never show in the file list, even when they match.
  QVERIFY(!Entries(*l.files).contains("folder.bmp"));
}

void TestDialogLists::fileListMatchesPatterns_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("*.bmp, any case") << "*.bmp" << QStringList{"a.bmp", "C.BMP"};
  QTest::newRow("*.BMP") << "*.BMP" << QStringList{"a.bmp", "C.BMP"};
  // Taken literally, "*.*" would need a dot and leave out "notes"; here it has to mean every file.
  QTest::newRow("*.* takes names without dot")
      << "*.*" << QStringList{"a.bmp", "b.txt", "C.BMP", "notes"};
  // Patterns are separated by semicolons, and the space after one must not become part of the next
  // pattern.
  QTest::newRow("several") << "*.txt; *.bmp" << QStringList{"a.bmp", "b.txt", "C.BMP"};
  QTest::newRow("question mark") << "?.txt" << QStringList{"b.txt"};
  QTest::newRow("none") << "*.ini" << QStringList{};
  QTest::newRow("empty is every file") << "" << QStringList{"a.bmp", "b.txt", "C.BMP", "notes"};
}

void TestDialogLists::fileListMatchesPatterns() {
  QFETCH(QString, pattern);
  QFETCH(QStringList, expected);
  FileListBox& files = *lists_->files;
  files.SetPath(tree_->Root("A"));
  // b.txt still matches in several rows of the table, yet the index has to be -1 in all of them:
  // setting a pattern drops the selection even when the file stays listed.
  QVERIFY(ClickEntry(files, "b.txt"));
  files.SetPattern(pattern);
  // Hidden files, the pipe and the folder named like a picture never show.
  QCOMPARE(Entries(files), expected);
  QCOMPARE(files.ListIndex(), -1);
  QCOMPARE(files.Pattern(), pattern);
}

void TestDialogLists::linksAreListedAsWhatTheyLeadTo() {
#ifndef Q_OS_UNIX
  QSKIP("symbolic links are made with the Unix calls");
#else
  const QString folder = tree_->Path("links");
  QVERIFY(QDir().mkpath(folder + "/real"));
  QFile plain(folder + "/plain.bmp");
  QVERIFY(plain.open(QIODevice::WriteOnly));
  plain.close();
  // Each pair is a link's name and its target, with relative targets counted from the folder of
  // the link. The set covers folders, files, devices, a loop of two links, targets that do not
  // exist and a hidden name.
  const QList<QPair<QString, QString> > links = {
      {"to-folder", "real"},       {"to-file.bmp", "plain.bmp"},   {"null.bmp", "/dev/null"},
      {"zero", "/dev/zero"},       {"loop-a.bmp", "loop-b.bmp"},   {"loop-b.bmp", "loop-a.bmp"},
      {"dangling.bmp", "no-such"}, {"dangling", "no-such-folder"}, {"to-up", ".."},
      {".hidden-folder", "real"}};
  for (const auto& [name, target] : links) {
    // symlink does not look at its target, so loops and dangling links can be made. The target
    // comes first and the new name second.
    QVERIFY2(::symlink(QFile::encodeName(target).constData(),
                       QFile::encodeName(folder + '/' + name).constData()) == 0,
             qPrintable(name));
  }
  LinkedLists& l = *lists_;
  QCOMPARE(l.folder->SetPath(folder), 0);
  const QStringList entries = Entries(*l.folder);
  // Folders and links to folders; no device, loop or dangling link.
  QCOMPARE(entries.mid(l.folder->OpenFolderRow() + 1), (QStringList{"real", "to-folder", "to-up"}));
  // Of the names ending in .bmp, the device, the loop and the dangling link are left out although
  // they match, because they do not lead to a regular file.
  QCOMPARE(Entries(*l.files), (QStringList{"plain.bmp", "to-file.bmp"}));

  // A link to a folder opens as that folder would.
  QVERIFY(ClickEntry(*l.folder, "to-folder", true));
  QVERIFY(ui_->messages.isEmpty());
  // The path keeps the name of the link and is not replaced by "real", so the folder above it in
  // the chain is still the one the user came from.
  QCOMPARE(l.folder->Path(), folder + "/to-folder");
  QCOMPARE(l.files->Path(), folder + "/to-folder");
#endif
}

void TestDialogLists::listsSortAsTheLocaleDoes_data() {
  QTest::addColumn<QString>("locale");
  QTest::newRow("C") << "C";
  QTest::newRow("English") << "en_US";
  QTest::newRow("German") << "de_DE";
  QTest::newRow("Swedish") << "sv_SE";  // "ä" after "z"
}

void TestDialogLists::listsSortAsTheLocaleDoes() {
  QFETCH(QString, locale);
  const QLocale saved;
  // The default locale is set before the lists are filled, and both the lists and the QDir calls
  // below have to sort under it.
  QLocale::setDefault(QLocale(locale));
  const QString folder = tree_->Path("sorted");
  QVERIFY(QDir().mkpath(folder));
  // The names mix case, digits, punctuation, spaces and accents, so that a plain comparison of
  // character codes gives another order: it would put "Z.bmp" before "a b.bmp".
  const QStringList names = {
      "b.bmp",  "A.bmp",  "a_1.bmp", "Z.bmp",     "\u00e4.bmp",        "10.bmp",
      "9.bmp",  "_x.bmp", "a b.bmp", "ab.BMP",    "\u00c9t\u00e9.bmp", "ea.bmp",
      "Ez.bmp", "z.txt",  "~t.bmp",  "IMG-2.bmp", "img_1.bmp"};
  for (const QString& name : names) {
    QFile file(folder + '/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QDir(folder).mkdir("dir " + name));
  }
  // QDir's own sorting serves as the reference, so the test needs no fixed order for each locale
  // and follows whatever collation the machine has.
  const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase | QDir::LocaleAware;
  const QStringList files = QDir(folder).entryList(QDir::Files, order);
  const QStringList folders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, order);
  LinkedLists& l = *lists_;
  QCOMPARE(l.folder->SetPath(folder), 0);
  const QStringList shownFiles = Entries(*l.files);
  const QStringList shownFolders = Entries(*l.folder).mid(l.folder->OpenFolderRow() + 1);
  // The shown entries were copied first, so the locale can be put back before the two comparisons,
  // which return from the test when they fail.
  QLocale::setDefault(saved);
  QCOMPARE(shownFiles, files);
  QCOMPARE(shownFolders, folders);
}

void TestDialogLists::rowsShowTheirFullNameAsTooltip() {
  LinkedLists& l = *lists_;
  QCOMPARE(l.folder->SetPath(tree_->Root("A")), 0);
  // Sends the tooltip event straight to the viewport at the centre of the row, in place of a mouse
  // resting there, and returns the text shown, or an empty string if no tip appeared. An earlier
  // tip is hidden first so that it cannot pass for the new one.
  const auto tipAt = [](QListWidget& list, const QString& text) {
    QToolTip::hideText();
    const QPoint at = list.visualItemRect(list.item(RowOf(list, text))).center();
    QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  QCOMPARE(tipAt(*l.files, "C.BMP"), QString("C.BMP"));
  // The tip of a file is its name, while the tip of a folder is its full path.
  QCOMPARE(tipAt(*l.folder, "sub"), tree_->Path("A/sub"));
}

void TestDialogLists::iconsComeFromADesktopIconTheme() {
  // A desktop's icon theme with red folder and drive icons.
  const QString themes = tree_->Path("icons");
  QVERIFY(QDir().mkpath(themes + "/zeltest/16x16/places"));
  QVERIFY(QDir().mkpath(themes + "/zeltest/16x16/devices"));
  QFile index(themes + "/zeltest/index.theme");
  QVERIFY(index.open(QIODevice::WriteOnly));
  index.write(
      "[Icon Theme]\nName=zeltest\nDirectories=16x16/places,16x16/devices\n"
      "[16x16/places]\nSize=16\nType=Fixed\n[16x16/devices]\nSize=16\nType=Fixed\n");
  // Closing writes the index out to disk, so that the icon loader finds it complete when the theme
  // is switched on.
  index.close();
  QImage red(16, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  for (const char* icon : {"places/folder", "places/folder-open", "devices/drive-harddisk"}) {
    QVERIFY(red.save(themes + "/zeltest/16x16/" + icon + ".png"));
  }
  const QStringList savedPaths = QIcon::themeSearchPaths();
  const QString savedTheme = QIcon::themeName();
  // Looks at the centre pixel only; the theme's icons are one solid red, so that is enough to
  // recognise them.
  const auto isRed = [](const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8) == QColor(Qt::red);
  };
  QIcon::setThemeSearchPaths({themes});
  QIcon::setThemeName("zeltest");
  // The results are kept in variables and verified after the old theme is back, since a failing
  // check returns and would leave the test theme switched on for later tests.
  bool driveRed = false;
  bool folderRed = false;
  {
    // New lists are built while the theme is active; those in lists_ were created in init under
    // the earlier theme and serve below as the case without it.
    const DriveListBox drive(tree_->drives);
    const DirListBox folder(tree_->drives);
    driveRed = isRed(drive.itemIcon(0));
    folderRed = isRed(folder.item(0)->icon());
  }
  QIcon::setThemeName(savedTheme);
  QIcon::setThemeSearchPaths(savedPaths);
  QVERIFY(driveRed);
  QVERIFY(folderRed);
  // Without a desktop theme, the style's own icons.
  QCOMPARE(isRed(lists_->folder->item(0)->icon()), false);
  QVERIFY(!lists_->folder->item(0)->icon().isNull());
  QVERIFY(!lists_->drive->itemIcon(0).isNull());
}

void TestDialogLists::focusedListShowsAFocusFrame_data() {
  QTest::addColumn<int>("list");  // 0 drive, 1 folder, 2 files
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("current");  // the file made current, if any
  QTest::newRow("drive list") << 0 << "A"
                              << "";
  QTest::newRow("folder list, on the open folder") << 1 << "A"
                                                   << "";
  QTest::newRow("file list, nothing current: first row") << 2 << "A"
                                                         << "";
  QTest::newRow("file list, on the selected file") << 2 << "A"
                                                   << "b.txt";
  // This folder is not part of the tree and is created by the test. With no row to frame, the list
  // itself has to show the focus.
  QTest::newRow("file list, empty") << 2 << "B-empty"
                                    << "";
}

void TestDialogLists::focusedListShowsAFocusFrame() {
  QFETCH(int, list);
  QFETCH(QString, folder);
  QFETCH(QString, current);
  LinkedLists& l = *lists_;
  QVERIFY(QDir().mkpath(tree_->Path(qPrintable(folder))));
  QCOMPARE(l.folder->SetPath(tree_->Path(qPrintable(folder))), 0);
  if (!current.isEmpty()) QVERIFY(ClickEntry(*l.files, current));
  // The three list types have no common type that ?: would find by itself, hence the casts.
  QWidget* const widget = list == 0   ? static_cast<QWidget*>(l.drive)
                          : list == 1 ? static_cast<QWidget*>(l.folder)
                                      : static_cast<QWidget*>(l.files);
  l.window.activateWindow();
  // A widget has the keyboard focus only while its window is active, so the test waits for that
  // before it moves the focus.
  QVERIFY(QTest::qWaitForWindowActive(&l.window));
  l.window.setFocus();  // no list has the focus
  QVERIFY(!widget->hasFocus());
  // Both pictures are taken after the window became active and the file was selected, so the focus
  // is the only thing that changes between them.
  const QImage unfocused = widget->grab().toImage();
  // Focus given by the program or a click, not by Tab: shown all the same.
  widget->setFocus(Qt::OtherFocusReason);
  QVERIFY(widget->hasFocus());
  const QImage focused = widget->grab().toImage();
  QCOMPARE(focused.size(), unfocused.size());
  // Pixels whose brightness changed clearly: a frame one sees, not a tint.
  int changed = 0;
  for (int y = 0; y < focused.height(); ++y) {
    for (int x = 0; x < focused.width(); ++x) {
      const int step =
          std::abs(focused.pixelColor(x, y).lightness() - unfocused.pixelColor(x, y).lightness());
      // Lightness runs from 0 to 255, and a pixel counts from a step of 64, a quarter of the
      // range. A faint change of the background therefore adds nothing.
      changed += step >= 64;
    }
  }
  // A frame around a row (or the list) changes at least one side's length.
  QVERIFY2(changed >= 20, qPrintable(QString::number(changed) + " pixels changed"));
}

void TestDialogLists::driveOfAText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("drive");
  QTest::newRow("path on a volume") << "/media/usb/photos/a.bmp" << 1;
  QTest::newRow("the volume's root") << "/media/usb/" << 1;
  QTest::newRow("its mount point") << "/media/usb" << 1;
  // The text a drive list shows has to lead back to its drive, label included.
  QTest::newRow("root with a label") << "/media/usb/  [STICK]" << 1;
  QTest::newRow("nested volume") << "/media/usb/inner/x" << 2;
  // This starts with "/media/usb" but not with "/media/usb/", so only the root volume holds it.
  // Comparing without the final slash would give 1.
  QTest::newRow("only a prefix of a name") << "/media/usbstick/x" << 0;
  QTest::newRow("root volume") << "/home" << 0;
  QTest::newRow("relative") << "photos" << -1;
  QTest::newRow("empty") << "" << -1;
}

void TestDialogLists::driveOfAText() {
  QFETCH(QString, text);
  QFETCH(int, drive);
  // The roots lie inside each other, so the longest match decides: "/media/usb/inner/x" begins
  // with all three and belongs to index 2. A relative path begins with none and gives -1.
  const QList<DriveEntry> drives = {{"/", {}}, {"/media/usb/", "STICK"}, {"/media/usb/inner/", {}}};
  QCOMPARE(DriveIndexOf(drives, text), drive);
}

void TestDialogLists::mountInfoKeepsBrowsableVolumes() {
  // The lines mix disks and network volumes with system mounts that must be left out. They also
  // hold a name with an escaped space (\040), /home mounted twice but listed once, and a line that
  // cannot be parsed and must be skipped without losing the others.
  const QString text = QStringLiteral(
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "29 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
      "30 28 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n"
      "31 28 8:18 / /run/media/me/CARD rw - exfat /dev/sdc1 rw\n"
      "32 28 8:19 / /run/user/1000/doc rw - fuse.portal portal rw\n"
      "33 28 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
      "34 28 0:50 / /mnt/server rw - nfs4 srv:/export rw\n"
      "35 28 0:51 / /mnt/ssh rw - fuse.sshfs me@host: rw\n"
      "36 28 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
      "37 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "38 28 0:60 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
      "39 32 0:32 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
      "40 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "broken line\n");
  // The list is static so that the lambda can reach it without a capture. It outlives the call,
  // which is why it is cleared before use.
  static QStringList asked;
  asked.clear();
  // The callback tells whether a mount point can be browsed as a folder. Its false for /etc/hosts
  // keeps that mount out although its file system is an ordinary disk.
  const QList<DriveEntry> drives = ParseMountInfo(text, [](const QString& path) {
    asked << path;
    return path != "/etc/hosts";  // a file bound into a container
  });
  QStringList roots;
  for (const DriveEntry& drive : drives) roots << drive.root;
  // The drives come sorted by root and not in the order of the lines: "/home/" is read after
  // "/media/usb stick/" but listed before it.
  QCOMPARE(roots, (QStringList{"/", "/home/", "/media/usb stick/", "/mnt/server/", "/mnt/ssh/",
                               "/run/media/me/CARD/"}));
  // Network volumes are never touched while listing.
  QVERIFY(!asked.contains("/mnt/server"));
  QVERIFY(!asked.contains("/mnt/ssh"));
  QVERIFY(asked.contains("/etc/hosts"));
}

void TestDialogLists::mountInfoLine_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("listed");  // the drive's root, empty when left out
  QTest::addColumn<bool>("asked");      // whether listing may touch the mount point
  QTest::newRow("escaped backslash, tab, line feed")
      << "30 28 8:17 / /mnt/a\\134b\\011c\\012d rw - ext4 /dev/sdb1 rw"
      << "/mnt/a\\b\tc\nd/" << true;
  // An escape needs three octal digits. "\04" has only two before the end of the name, so the
  // backslash and digits stay as they are.
  QTest::newRow("cut escape kept as it is") << "30 28 8:17 / /mnt/a\\04 rw - ext4 /dev/sdb1 rw"
                                            << "/mnt/a\\04/" << true;
  // Mounts served by a user-space driver or shared in a cluster are listed but not asked about,
  // since touching one could block while its server does not answer.
  QTest::newRow("user-space driver without subtype") << "30 28 0:40 / /mnt/plain rw - fuse dev rw"
                                                     << "/mnt/plain/" << false;
  QTest::newRow("user-space block driver") << "30 28 8:33 / /media/ntfs rw - fuseblk /dev/sdc1 rw"
                                           << "/media/ntfs/" << false;
  QTest::newRow("user-space block driver with subtype")
      << "30 28 8:33 / /media/ntfs rw - fuseblk.ntfs-3g /dev/sdc1 rw"
      << "/media/ntfs/" << false;
  QTest::newRow("cluster volume") << "30 28 8:34 / /srv/shared rw - gfs2 /dev/sdd1 rw"
                                  << "/srv/shared/" << false;
  QTest::newRow("container's proc view") << "30 28 0:41 / /var/lib/lxcfs rw - fuse.lxcfs lxcfs rw"
                                         << "" << false;
  // The number of fields before the lone "-" varies, so the file system type has to be found from
  // that dash and not by a fixed position.
  QTest::newRow("optional fields") << "30 28 8:17 / /data rw shared:5 master:2 - xfs /dev/sdb1 rw"
                                   << "/data/" << true;
}

void TestDialogLists::mountInfoLine() {
  QFETCH(QString, line);
  QFETCH(QString, listed);
  QFETCH(bool, asked);
  static QStringList touched;
  touched.clear();
  // A root volume is put in front of the tested line, so "/" is expected in every row of the
  // table. The callback accepts everything and only records what it was asked.
  const QList<DriveEntry> drives = ParseMountInfo(
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n" + line + '\n', [](const QString& path) {
        touched << path;
        return true;
      });
  QStringList roots;
  for (const DriveEntry& drive : drives) roots << drive.root;
  const QStringList expected = listed.isEmpty() ? QStringList{"/"} : QStringList{"/", listed};
  QCOMPARE(roots, expected);
  // In the rows that expect no access, nothing at all may have been asked, which means that "/" is
  // listed without a call as well.
  QCOMPARE(!touched.isEmpty(), asked);
}

void TestDialogLists::systemDrivesStartAtTheRoot() {
  // Runs on the real mounts of the machine, so only what holds on any of them is checked: "/"
  // comes first and each root ends in a slash, which the prefix match on drive roots relies on.
  const SystemDriveProvider system;
  const QList<DriveEntry> drives = system.Drives();
  QVERIFY(!drives.isEmpty());
  QCOMPARE(drives.first().root, QString("/"));
  for (const DriveEntry& drive : drives) QVERIFY2(drive.root.endsWith('/'), qPrintable(drive.root));
  QString text;
  QCOMPARE(system.Open("/", &text), 0);
  // Open reports failures as SetPath does, with the system's error number and its text.
  QCOMPARE(system.Open(tree_->Path("no-such-volume") + "/", &text), ENOENT);
  QCOMPARE(text, QString::fromLocal8Bit(strerror(ENOENT)));
}

// The lists are widgets and need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestDialogLists)
#include "test_dialog_lists.moc"
