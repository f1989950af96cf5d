// Load Image and Save Image as the user drives them: the main window, its real
// open and save dialogs on real files in a temporary program folder.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>

#include <zel/file_list_box.h>
#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_file_access.h>
#include <zel/zel_formats.h>
#include <zel/zel_paths.h>
#include <zel/zel_roi.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/image_compare.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/test_files.h>
#include <zel_test/widget_find.h>

namespace {

// Lowers the file size limit for its lifetime: a full disk for this process.
class FullDisk {
 public:
  // The signal has to be ignored before the limit is lowered: SIGXFSZ ends the process by default,
  // while an ignored one lets the write fail with an error, as on a full disk.
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered, because an ordinary process may raise it again up to the
    // hard limit. At 100 bytes, a picture of 300 x 300 pixels cannot be written whole.
    limit.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the signal handler, so no write meets the low limit with the
  // default action in force.
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  // A copy would put back the limit and the handler a second time, perhaps while another object
  // relies on them.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
};

// Makes `folder` read-only for its lifetime (and its parent `base` open to
// all). As root, permissions do not stop writes, so the process also takes
// an unprivileged effective user meanwhile.
class ReadOnlyFolder {
 public:
  // The rights are changed before the user is, since only the owner or root may change them. The
  // parent has to be opened because a temporary folder admits its owner only, and the unprivileged
  // user could not even reach the folder inside it.
  ReadOnlyFolder(const QString& base, const QString& folder) : folder_(QFile::encodeName(folder)) {
    ::chmod(QFile::encodeName(base).constData(), 0755);
    ::chmod(folder_.constData(), 0555);
    // Stays false for an ordinary user and after a failed change, so the destructor takes root
    // back only if it was given up.
    if (::geteuid() == 0) dropped_ = ::seteuid(65534) == 0;  // nobody
  }
  ~ReadOnlyFolder() {
    // Root has to be taken back first, as the next line needs the owner's rights. A failure stops
    // the program, because all later tests would run as the wrong user.
    if (dropped_ && ::seteuid(0) != 0) qFatal("cannot take back the effective user");
    ::chmod(folder_.constData(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  QByteArray folder_;
  bool dropped_ = false;
};

}  // namespace

// Each data row starts with a loaded, visible window without a camera. The tests queue what the
// user does in a dialog, then press the button; the dialog runs inside that press, so the results
// can be checked as soon as it returns.
class TestFileCommands : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void loadGrayShowsItUnchanged_data();
  void loadGrayShowsItUnchanged();
  void loadColourReformats();
  void loadFailureReportsCode_data();
  void loadFailureReportsCode();
  void cancelledDialogsChangeNothing_data();
  void cancelledDialogsChangeNothing();
  void saveWritesTheWorkingImage();
  void saveFailureKeepsExistingFile_data();
  void saveFailureKeepsExistingFile();
  void droppedFileLoads();
  void droppedPictureFile_data();
  void droppedPictureFile();
  void droppedNameKeepsItsBytes();
  void openedFileLoads_data();
  void openedFileLoads();
  void openedBadFileWarnsAsADrop_data();
  void openedBadFileWarnsAsADrop();
  void openedFileWaitsForNoSelection();
  void busyCursorByPixels_data();
  void busyCursorByPixels();

 private:
  // Queues a showing of the open dialog that picks `name` and presses OK.
  void PickFile(const QString& name);
  // Queues a showing of the save dialog that types `name` and presses OK.
  void TypeFileName(const QString& name);
  QString ProgramFile(const QString& name) const { return tree_->Path("A") + u'/' + name; }
  // Drops the file of `url` onto the window.
  void Drop(const QUrl& url);

  // The window holds a pointer to the drives in this tree and uses its folder as program folder,
  // so the tree must outlive it.
  std::unique_ptr<FileTree> tree_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<frmMain> window_;
};

void TestFileCommands::init() {
  tree_ = std::make_unique<FileTree>();
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.drives = &tree_->drives;
  environment.programFolder = tree_->Path("A");
  // The folder does not exist and no dialog step is queued for the start-up, so the window comes
  // up without a camera and its messages start empty.
  environment.videoConfFolder = tree_->Path("no-such-folder");
  window_ = std::make_unique<frmMain>(environment);
  window_->Load();
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestFileCommands::cleanup() {
  // The window goes first, since it points into both of the others.
  window_.reset();
  ui_.reset();
  tree_.reset();
}

void TestFileCommands::PickFile(const QString& name) {
  // The name is captured by value, because the step runs only when a later click opens the dialog.
  ui_->dialogSteps.enqueue([name](QDialog& dialog) {
    auto* files = Find<FileListBox>(dialog, "filFile");
    QVERIFY(files);
    QVERIFY2(ClickEntry(*files, name), qPrintable(Entries(*files).join(u',')));
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
}

void TestFileCommands::TypeFileName(const QString& name) {
  ui_->dialogSteps.enqueue([name](QDialog& dialog) {
    auto* text = Find<QLineEdit>(dialog, "txtFilename");
    QVERIFY(text);
    QTest::keyClicks(text, name);
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
}

void TestFileCommands::loadGrayShowsItUnchanged_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  // BMP rows are padded to a multiple of four bytes, here from 37 to 40, so an error in the
  // padding would shift the rows.
  QTest::newRow("odd size") << 37 << 23;
  // The display must report the size of the picture, not of the part that fits into the window.
  QTest::newRow("larger than the window") << 1500 << 1100;
}

void TestFileCommands::loadGrayShowsItUnchanged() {
  QFETCH(int, width);
  QFETCH(int, height);
  const ZelImage picture = DistinctPicture(width, height, ZelImage::kGray);
  ZelFileAccess writer;
  writer.SetFileName(ProgramFile("gray.bmp").toStdString());
  writer.SaveImage(picture);
  PickFile(QStringLiteral("gray.bmp"));
  QTest::mouseClick(window_->cmdLoadImage, Qt::LeftButton);
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, picture));
  QCOMPARE(window_->ZelDisplayEx1->PictureSize(), QSize(width, height));
}

void TestFileCommands::loadColourReformats() {
  ZelFileAccess writer;
  writer.SetFileName(ProgramFile("colour.bmp").toStdString());
  writer.SaveImage(DistinctPicture(40, 30, ZelImage::kColor));
  // Taken before the load, so the later check shows that the replacement image is drawn exactly
  // once.
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  PickFile(QStringLiteral("colour.bmp"));
  QTest::mouseClick(window_->cmdLoadImage, Qt::LeftButton);
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString("It is not the image of a 8-bit gray."));
  QCOMPARE(ui_->messages[0].title, QString("error"));
  QCOMPARE(ui_->messages[0].icon, MessageIcon::kNone);
  const ZelImage& image = window_->ZelImage1;
  QCOMPARE(image.BitDepth(), 8);
  QCOMPARE(image.ColorMode(), 0);
  // The colour picture of 40 x 30 is not converted: the working image becomes an 8-bit gray one of
  // 512 x 480.
  QCOMPARE(image.Width(), 512);
  QCOMPARE(image.Height(), 480);
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
  QCOMPARE(window_->ZelDisplayEx1->PictureSize(), QSize(512, 480));
}

void TestFileCommands::loadFailureReportsCode_data() {
  QTest::addColumn<QByteArray>("content");  // empty: the file is gone before OK
  // The length is given because the text holds zero bytes: six bytes of header start and seven of
  // "garbage" make 13. Without it the array would end at the first zero.
  QTest::newRow("damaged") << QByteArray("BM\x10\0\0\0garbage", 13);
  QTest::newRow("not a BMP") << QByteArray("GIF89a and so on");
  QTest::newRow("missing") << QByteArray();
}

void TestFileCommands::loadFailureReportsCode() {
  QFETCH(QByteArray, content);
  const QString path = ProgramFile("bad.bmp");
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // The row for a missing file still needs a file at first, or the list box would have no entry to
  // click.
  file.write(content.isEmpty() ? QByteArray("BM") : content);
  file.close();
  ui_->dialogSteps.enqueue([path, content](QDialog& dialog) {
    auto* files = Find<FileListBox>(dialog, "filFile");
    QVERIFY(ClickEntry(*files, QStringLiteral("bad.bmp")));
    // Removed between the choice and OK, so the dialog returns a path whose file has gone by the
    // time it is read.
    if (content.isEmpty()) QVERIFY(QFile::remove(path));
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  const ZelImage before = window_->ZelImage1;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  QTest::mouseClick(window_->cmdLoadImage, Qt::LeftButton);

  // The expected code and detail come from reading the same file directly, so the test holds for
  // each row without a table of codes. The check that the code is not 0 keeps a successful read
  // from passing as a failure.
  ZelFileAccess reader;
  ZelImage scratch;
  reader.SetFileName(path.toStdString());
  reader.LoadImage(scratch);
  int32_t code = 0;
  reader.GetLastError(code);
  QVERIFY(code != 0);
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString("Reading went wrong(ErrCode=%1)").arg(code));
  QCOMPARE(ui_->messages[0].title, QString("Reading failure"));
  QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
  QVERIFY(ui_->messages[0].details.contains(path));
  QVERIFY(ui_->messages[0].details.contains(QString::fromStdString(reader.LastErrorDetail())));
  // The working image stays valid and is shown again.
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
}

void TestFileCommands::cancelledDialogsChangeNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("throughFrame");
  QTest::newRow("load: Cancel") << "cmdLoadImage" << false;
  QTest::newRow("load: frame") << "cmdLoadImage" << true;
  QTest::newRow("save: Cancel") << "cmdSaveImage" << false;
  QTest::newRow("save: frame") << "cmdSaveImage" << true;
}

void TestFileCommands::cancelledDialogsChangeNothing() {
  QFETCH(QString, button);
  QFETCH(bool, throughFrame);
  // An earlier showing returned a path; the cancelled one must not reuse it.
  ZelFileAccess writer;
  // The load test needs this file in the list, and the save test writes over it under the same
  // name.
  writer.SetFileName(ProgramFile("earlier.bmp").toStdString());
  writer.SaveImage(DistinctPicture(8, 8, ZelImage::kGray));
  if (button == "cmdLoadImage") {
    PickFile(QStringLiteral("earlier.bmp"));
  } else {
    TypeFileName(QStringLiteral("earlier.bmp"));
  }
  Find<QPushButton>(*window_, button)->click();
  QVERIFY(ui_->messages.isEmpty());
  const QByteArray saved = ReadAll(ProgramFile("earlier.bmp"));
  // The image now differs from the 8 x 8 one in earlier.bmp. A cancelled load that used the old
  // path would change the image, and a cancelled save would change the file.
  window_->ZelImage1 = DistinctPicture(20, 10, ZelImage::kGray);
  window_->ZelDisplayEx1->ShowImage(window_->ZelImage1);
  const ZelImage before = window_->ZelImage1;
  const QStringList files = QDir(tree_->Path("A")).entryList(QDir::Files);
  // Counted after the test's own ShowImage(), so that any further showing comes from the cancelled
  // command.
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();

  ui_->dialogSteps.enqueue([throughFrame](QDialog& dialog) {
    if (throughFrame) {
      dialog.close();
    } else {
      QTest::mouseClick(Find<QPushButton>(dialog, "cmdCancel"), Qt::LeftButton);
    }
  });
  Find<QPushButton>(*window_, button)->click();
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
  QCOMPARE(QDir(tree_->Path("A")).entryList(QDir::Files), files);
  // The list of names alone would miss a file that was written over, hence the comparison of the
  // bytes.
  QCOMPARE(ReadAll(ProgramFile("earlier.bmp")), saved);
}

void TestFileCommands::saveWritesTheWorkingImage() {
  // With 641 pixels, each row takes three bytes of padding to reach 644, which must not turn up in
  // the image when it is read back.
  window_->ZelImage1 = DistinctPicture(641, 3, ZelImage::kGray);
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  TypeFileName(QStringLiteral("result"));  // the default extension is added
  QTest::mouseClick(window_->cmdSaveImage, Qt::LeftButton);
  QVERIFY(ui_->messages.isEmpty());
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
  ZelFileAccess reader;
  ZelImage loaded;
  reader.SetFileName(ProgramFile("result.bmp").toStdString());
  reader.LoadImage(loaded);
  // Starts at -1, so a 0 can only come from GetLastError().
  int32_t code = -1;
  reader.GetLastError(code);
  QCOMPARE(code, 0);
  QVERIFY(SamePicture(loaded, window_->ZelImage1));
}

void TestFileCommands::saveFailureKeepsExistingFile_data() {
  QTest::addColumn<bool>("fullDisk");  // else neither the file nor its folder can be written
  QTest::newRow("full disk") << true;
  QTest::newRow("file and folder that cannot be written") << false;
}

void TestFileCommands::saveFailureKeepsExistingFile() {
  QFETCH(bool, fullDisk);
  const QString path = ProgramFile("kept.bmp");
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("the old content");
  file.close();
  // On a full disk the file itself may be written. A writable file in a
  // folder that refuses new files is rewritten in place, so the other case
  // makes the file read-only too.
  const QFileDevice::Permissions read =
      QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup;
  const QFileDevice::Permissions write =
      QFileDevice::WriteOwner | QFileDevice::WriteOther | QFileDevice::WriteGroup;
  QVERIFY(file.setPermissions(fullDisk ? read | write : read));
  // Hidden files are included, so a temporary file left behind by the failed save would show up in
  // the later comparison.
  const QStringList files = QDir(tree_->Path("A")).entryList(QDir::Files | QDir::Hidden);
  window_->ZelImage1 = DistinctPicture(300, 300, ZelImage::kGray);
  const ZelImage before = window_->ZelImage1;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  // Both are made inside the dialog step but owned here, because the save runs after that step has
  // ended.
  std::unique_ptr<FullDisk> full;
  std::unique_ptr<ReadOnlyFolder> readOnly;
  // Capturing by reference is possible here: the step runs within the click below, while these
  // variables still exist.
  ui_->dialogSteps.enqueue([&](QDialog& dialog) {
    QTest::keyClicks(Find<QLineEdit>(dialog, "txtFilename"), "kept.bmp");
    // From here until the command ends; the save runs after the dialog closes.
    if (fullDisk) {
      // Starts only after the name has been typed, so the dialog itself works under normal
      // conditions and the save alone meets the limit.
      full = std::make_unique<FullDisk>();
    } else {
      readOnly = std::make_unique<ReadOnlyFolder>(tree_->dir.path(), tree_->Path("A"));
    }
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  QTest::mouseClick(window_->cmdSaveImage, Qt::LeftButton);
  // Lifted before the checks, so that reading the file and listing the folder happen with the
  // normal rights and limits again.
  full.reset();
  readOnly.reset();
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].title, QString("Preservation failure"));
  QCOMPARE(ui_->messages[0].text,
           QString("Preservation went wrong.(ErrCode=%1)").arg(int(ZelFileError::kCannotWrite)));
  QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
  QVERIFY(ui_->messages[0].details.contains(path));
  // The old content has to survive whole: a save that emptied the file before it failed would be
  // caught here.
  QCOMPARE(ReadAll(path), QByteArray("the old content"));
  QCOMPARE(QDir(tree_->Path("A")).entryList(QDir::Files | QDir::Hidden), files);
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
}

void TestFileCommands::droppedFileLoads() {
  const ZelImage picture = DistinctPicture(99, 77, ZelImage::kGray);
  ZelFileAccess writer;
  writer.SetFileName(ProgramFile("dropped.bmp").toStdString());
  writer.SaveImage(picture);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(ProgramFile("dropped.bmp"))});
  QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
  // sendEvent() runs the window's handler before it returns, so the answer can be read from the
  // event at once.
  QApplication::sendEvent(window_.get(), &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(window_.get(), &drop);
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, picture));

  // A drag of two files, or of something that is no local file, is refused.
  QMimeData two;
  two.setUrls(
      {QUrl::fromLocalFile(ProgramFile("dropped.bmp")), QUrl::fromLocalFile(ProgramFile("b"))});
  QDragEnterEvent refused(QPoint(300, 200), Qt::CopyAction, &two, Qt::LeftButton, {});
  // The flag is cleared first, so that only the window's handler could set it.
  refused.ignore();
  QApplication::sendEvent(window_.get(), &refused);
  QVERIFY(!refused.isAccepted());
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.invalid/a.png"))});
  QDragEnterEvent remote(QPoint(300, 200), Qt::CopyAction, &web, Qt::LeftButton, {});
  remote.ignore();
  QApplication::sendEvent(window_.get(), &remote);
  QVERIFY(!remote.isAccepted());
}

void TestFileCommands::droppedPictureFile_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<int>("code");   // of the "Reading failure" box; 0 for none
  QTest::addColumn<bool>("gray");  // the file holds the 8-bit gray picture below
  const ZelImage gray = DistinctPicture(61, 27, ZelImage::kGray);
  const auto encoded = [](const ZelImage& image, zel::Format format) {
    const std::vector<uint8_t> bytes = zel::Encode(image, format).value();
    // QByteArray copies the bytes, which it must, as the vector ends with this function.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  };
  const QByteArray png = encoded(gray, zel::Format::kPng);
  QTest::newRow("png") << "dropped.png" << png << 0 << true;
  QTest::newRow("tiff") << "dropped.tif" << encoded(gray, zel::Format::kTiff) << 0 << true;
  // The name says JPEG and the content is PNG: the load has to go by the content.
  QTest::newRow("png named .jpg") << "dropped.jpg" << png << 0 << true;
  QTest::newRow("colour png") << "colour.png"
                              << encoded(DistinctPicture(20, 10, ZelImage::kColor),
                                         zel::Format::kPng)
                              << 0 << false;
  // Half of the file keeps the PNG signature, so it is recognised as PNG and reported as damaged,
  // not as a file of no known kind.
  QTest::newRow("damaged png") << "damaged.png" << png.left(png.size() / 2)
                               << int(ZelFileError::kDamaged) << false;
  QTest::newRow("damaged jpeg") << "damaged.jpg" << encoded(gray, zel::Format::kJpeg).left(200)
                                << int(ZelFileError::kDamaged) << false;
  QTest::newRow("text") << "notes.txt" << QByteArray("not a picture") << int(ZelFileError::kNotBmp)
                        << false;
}

// A dropped PNG, TIFF or JPEG file loads as a BMP file does; one that cannot be
// read gets the same "Reading failure" box, with the file's name below.
void TestFileCommands::droppedPictureFile() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(int, code);
  QFETCH(bool, gray);
  const QString path = ProgramFile(name);
  {
    // The block ends the file's life before the drop, so its content is written out by the time
    // the window reads it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  window_->ZelImage1 = DistinctPicture(20, 10, ZelImage::kGray);
  const ZelImage before = window_->ZelImage1;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  Drop(QUrl::fromLocalFile(path));
  // One showing is expected in every row: the loaded picture, the gray replacement, or the old
  // image again after a failure.
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
  if (gray) {
    QVERIFY(ui_->messages.isEmpty());
    // The picture is made again from the same arguments as in the data function, so both places
    // must change together.
    QVERIFY(SamePicture(window_->ZelImage1, DistinctPicture(61, 27, ZelImage::kGray)));
    return;
  }
  if (code == 0) {
    // Read, but not 8-bit gray: the format test's box, as for a colour BMP.
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].title, QString("error"));
    QCOMPARE(window_->ZelImage1.Width(), 512);
    QCOMPARE(window_->ZelImage1.ColorMode(), 0);
    return;
  }
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].title, QString("Reading failure"));
  QCOMPARE(ui_->messages[0].text, QString("Reading went wrong(ErrCode=%1)").arg(code));
  QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
  QVERIFY2(ui_->messages[0].details.startsWith(QDir::toNativeSeparators(path) + u'\n'),
           qPrintable(ui_->messages[0].details));
  // Beyond the path and its line break there must be some more text, or the box would name the
  // file and give no reason.
  QVERIFY(ui_->messages[0].details.size() > path.size() + 5);  // the reason follows
  QVERIFY(SamePicture(window_->ZelImage1, before));
}

void TestFileCommands::droppedNameKeepsItsBytes() {
  // Two names that decode to the same text: the dropped one is loaded.
  const QByteArray folder = QFile::encodeName(tree_->Path("A")) + '/';
  // The bytes FF and FE are not valid UTF-8 and each decodes to the replacement character U+FFFD.
  // The next name holds that character twice in proper UTF-8, so as text the two names are equal.
  const QByteArray invalid = folder + "\xff\xfe bad.bmp";
  const QByteArray decoded = folder + "\xef\xbf\xbd\xef\xbf\xbd bad.bmp";
  const ZelImage picture = DistinctPicture(23, 11, ZelImage::kGray);
  ZelFileAccess writer;
  writer.SetFileName(invalid.toStdString());
  writer.SaveImage(picture);
  writer.SetFileName(decoded.toStdString());
  // Another size than 23 x 11, so loading the wrong one of the two files cannot go unnoticed.
  writer.SaveImage(DistinctPicture(31, 7, ZelImage::kGray));

  // The URL is built from the raw bytes, with FF FE as %FF%FE. Going through a QString would
  // already lose the difference; the slashes are left as they are to keep the path.
  Drop(QUrl::fromEncoded("file://" + invalid.toPercentEncoding("/")));
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, picture));
}

void TestFileCommands::Drop(const QUrl& url) {
  QMimeData data;
  data.setUrls({url});
  QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(window_.get(), &enter);
  // Checked first, as in a real drag a window that refuses the entry never gets the drop.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(window_.get(), &drop);
  QVERIFY(drop.isAccepted());
}

void TestFileCommands::openedFileLoads_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("relative");  // else the path is absolute
  QTest::newRow("absolute path") << "opened.bmp" << false;
  QTest::newRow("relative to the current folder") << "opened.bmp" << true;
  // The ending is not one of a BMP file, so opening must not depend on it.
  QTest::newRow("a BMP file named otherwise") << "opened.picture" << false;
}

void TestFileCommands::openedFileLoads() {
  QFETCH(QString, name);
  QFETCH(bool, relative);
  const ZelImage picture = DistinctPicture(51, 17, ZelImage::kGray);
  ZelFileAccess writer;
  writer.SetFileName(ProgramFile(name).toStdString());
  writer.SaveImage(picture);
  // Gives the relative path its meaning; in the absolute rows it makes no difference.
  const CurrentFolder current(tree_->Path("A"));
  QVERIFY(window_->OpenFile(relative ? name : ProgramFile(name)));
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, picture));
  QCOMPARE(window_->ZelDisplayEx1->PictureSize(), QSize(51, 17));
}

void TestFileCommands::openedBadFileWarnsAsADrop_data() {
  QTest::addColumn<QByteArray>("content");  // empty: there is no such file
  QTest::addColumn<bool>("relative");
  QTest::newRow("damaged") << QByteArray("BM\x10\0\0\0garbage", 13) << false;
  QTest::newRow("not a BMP") << QByteArray("GIF89a and so on") << false;
  // A relative path must lead to the same box as the absolute one, with the full path in its
  // details.
  QTest::newRow("not a BMP, relative path") << QByteArray("GIF89a and so on") << true;
  QTest::newRow("missing") << QByteArray() << false;
  QTest::newRow("missing, relative path") << QByteArray() << true;
}

void TestFileCommands::openedBadFileWarnsAsADrop() {
  QFETCH(QByteArray, content);
  QFETCH(bool, relative);
  const QString path = ProgramFile("bad.bmp");
  if (!content.isEmpty()) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  window_->ZelImage1 = DistinctPicture(20, 10, ZelImage::kGray);
  const ZelImage before = window_->ZelImage1;
  // The drop supplies the model: its box is the first message, and the one from OpenFile() has to
  // match it in every part.
  Drop(QUrl::fromLocalFile(path));
  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].title, QString("Reading failure"));
  // Taken after the drop, which shows the image too, so the count below covers OpenFile() alone.
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();

  const CurrentFolder current(tree_->Path("A"));
  // True means that the request was taken up, not that the file could be read.
  QVERIFY(window_->OpenFile(relative ? QStringLiteral("bad.bmp") : path));
  QCOMPARE(ui_->messages.size(), 2);
  // Both references are taken after the second message has arrived, since adding to a list can
  // move its elements.
  const RecordedMessage& dropped = ui_->messages[0];
  const RecordedMessage& opened = ui_->messages[1];
  QCOMPARE(opened.text, dropped.text);
  QCOMPARE(opened.title, dropped.title);
  QCOMPARE(opened.icon, dropped.icon);
  QCOMPARE(opened.details, dropped.details);
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
}

void TestFileCommands::openedFileWaitsForNoSelection() {
  ZelFileAccess writer;
  writer.SetFileName(ProgramFile("later.bmp").toStdString());
  writer.SaveImage(DistinctPicture(33, 22, ZelImage::kGray));
  const ZelImage before = window_->ZelImage1;
  // Both start with the value that would fail the checks, so the test cannot pass if the timer's
  // function never runs.
  bool taken = true;
  bool selecting = false;
  // The click below returns only when the selection has ended, so the timer acts from within it:
  // it finds the selection running, tries to open the file and ends the selection with Escape.
  QTimer::singleShot(0, window_.get(), [&] {
    selecting = window_->ZelROI1->IsSelecting();
    taken = window_->OpenFile(ProgramFile("later.bmp"));
    QTest::keyClick(window_->ZelDisplayEx1, Qt::Key_Escape);
  });
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QVERIFY(selecting);
  // A file that comes during a selection is turned down without a box, and the working image stays
  // as it was.
  QVERIFY(!taken);
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, before));
}

void TestFileCommands::busyCursorByPixels_data() {
  QTest::addColumn<int>("headerSize");  // 0: no BMP at all; -1: a named pipe
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("fileSize");
  QTest::addColumn<bool>("large");
  QTest::addColumn<QByteArray>("name");  // the file's name as bytes
  const int mib = 1 << 20;
  // 1024 x 1024 gives 1,048,576 pixels, the smallest number that counts as large in these rows.
  // The 1078 bytes before the pixels are 14 of file header, 40 of picture header and 1024 of
  // palette.
  QTest::newRow("8-bit, 1024 x 1024")
      << 40 << 1024 << 1024 << 1078 + mib << true << QByteArray("p.bmp");
  // 1023 x 1024 is 1,047,552 pixels, just below the limit, while the file is as long as the one
  // above. Only a test of pixels tells them apart.
  QTest::newRow("8-bit, 1023 x 1024, a file over 1 MiB")
      << 40 << 1023 << 1024 << 1078 + mib << false << QByteArray("p.bmp");
  // At eight pixels a byte, 2,097,152 pixels take 262,144 bytes. The 62 bytes before them are the
  // two headers and a palette of two entries.
  QTest::newRow("1-bit, 2048 x 1024, a file of 256 KiB")
      << 40 << 2048 << 1024 << 62 + mib / 4 << true << QByteArray("p.bmp");
  QTest::newRow("RLE8, 4096 x 4096, a small file")
      << 40 << 4096 << 4096 << 4096 << true << QByteArray("p.bmp");
  // A negative height marks rows stored from the top down. Its size counts without the sign, or
  // the product would be below any limit.
  QTest::newRow("top-down, 1024 x -1024")
      << 124 << 1024 << -1024 << 4096 << true << QByteArray("p.bmp");
  // The 12-byte header stores width and height in two bytes each, so reading four bytes would mix
  // the two.
  QTest::newRow("OS/2 header, 1024 x 1024")
      << 12 << 1024 << 1024 << 4096 << true << QByteArray("p.bmp");
  QTest::newRow("OS/2 header, 1024 x 1023")
      << 12 << 1024 << 1023 << 4096 << false << QByteArray("p.bmp");
  QTest::newRow("8 x 8 with 2 MiB after it")
      << 40 << 8 << 8 << 2 * mib << false << QByteArray("p.bmp");
  QTest::newRow("no BMP, 2 MiB") << 0 << 0 << 0 << 2 * mib << false << QByteArray("p.bmp");
  QTest::newRow("8-bit, 1024 x 1024, a name that is not UTF-8")
      << 40 << 1024 << 1024 << 1078 + mib << true << QByteArray("\xff\xfe p.bmp");
  // A named pipe without a writer is not waited for.
  QTest::newRow("a named pipe") << -1 << 0 << 0 << 0 << false << QByteArray("p.bmp");
  // The file ends after 20 bytes, in the middle of the width at offset 18, so the size it was
  // meant to declare must not count.
  QTest::newRow("a header cut short") << 40 << 4096 << 4096 << 20 << false << QByteArray("p.bmp");
}

// A load shows the busy cursor by the pixels the file declares, not by its bytes.
void TestFileCommands::busyCursorByPixels() {
  QFETCH(int, headerSize);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, fileSize);
  QFETCH(bool, large);
  QByteArray bytes(fileSize, '\0');
  const auto put = [&](int at, qint64 value, int size) {
    // Writes the lowest byte first, as BMP files do: 1024 becomes 00 04 00 00 and -1024 becomes 00
    // FC FF FF. Bytes past the end are dropped, which is how the short header comes about.
    for (int i = 0; i < size && at + i < bytes.size(); ++i) bytes[at + i] = char(value >> (8 * i));
  };
  if (headerSize != 0) {
    put(0, 'B', 1);
    put(1, 'M', 1);
    put(14, headerSize, 4);
    // Both headers have the width at offset 18. The height follows at 20 after a two-byte width
    // and at 22 after a four-byte one.
    put(18, width, headerSize == 12 ? 2 : 4);
    put(headerSize == 12 ? 20 : 22, height, headerSize == 12 ? 2 : 4);
  }
  QFETCH(QByteArray, name);
  // Made before the guard below, so it is destroyed after it: the file is removed by its bytes
  // first, then the folder is empty.
  QTemporaryDir dir;
  const QByteArray file = QFile::encodeName(dir.path()) + '/' + name;
  // The folder's own removal cannot name a file whose name is not UTF-8.
  const auto remove = qScopeGuard([&] { std::remove(file.constData()); });
  if (headerSize < 0) {
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a check
    // that opened it that way would hang the test.
    QCOMPARE(::mkfifo(file.constData(), 0600), 0);
    QCOMPARE(IsLargePictureFile(zel::FromFsName(file)), large);
    return;
  }
  // The C functions take the name as bytes, so a name that is not UTF-8 reaches the disk
  // unchanged.
  std::FILE* const out = std::fopen(file.constData(), "wb");
  QVERIFY(out != nullptr);
  QCOMPARE(std::fwrite(bytes.constData(), 1, bytes.size(), out), std::size_t(bytes.size()));
  // Buffered bytes may be written only now, so a failed close would mean a file that is too short.
  QCOMPARE(std::fclose(out), 0);
  QCOMPARE(IsLargePictureFile(zel::FromFsName(file)), large);
  // A file that does not exist counts as not large, so the question can be asked before the load
  // finds the error.
  QVERIFY(!IsLargePictureFile(dir.filePath(QStringLiteral("missing.bmp"))));
}

QTEST_MAIN(TestFileCommands)
#include "test_file_commands.moc"
