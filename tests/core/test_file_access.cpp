// The BMP suite against its PNG references (read with libpng), and what file
// access does on POSIX systems only: full disks and devices, links and modes,
// read-only files as another user, kernel interfaces. What every system does
// is tested in test_file_io.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>

#include <zel/zel_file_access.h>
#include <zel_test/file_access_calls.h>
#include <zel_test/image_compare.h>
#include <zel_test/png_reference.h>
#include <zel_test/test_files.h>

namespace {

constexpr int kNone = int(ZelFileError::kNone);
constexpr int kNoFileName = int(ZelFileError::kNoFileName);
constexpr int kCannotOpen = int(ZelFileError::kCannotOpen);
constexpr int kNotBmp = int(ZelFileError::kNotBmp);
constexpr int kUnsupported = int(ZelFileError::kUnsupported);
constexpr int kDamaged = int(ZelFileError::kDamaged);
constexpr int kTooLarge = int(ZelFileError::kTooLarge);
constexpr int kCannotWrite = int(ZelFileError::kCannotWrite);

QString SuitePath(const QString& name) { return QStringLiteral(ZEL_BMPSUITE_DIR "/") + name; }

bool HaveSuite() { return QFileInfo(SuitePath(QStringLiteral("g"))).isDir(); }

// Reads a reference picture of the suite; an empty picture when it cannot.
RgbaPicture Reference(const QString& name) {
  RgbaPicture picture;
  std::string error;
  if (!ReadPng(SuitePath(name).toStdString(), picture, error)) {
    qWarning("%s: %s", qPrintable(name), error.c_str());
  }
  return picture;
}

// The suite lives outside the repository: without it, its rows are skipped.
#define SKIP_WITHOUT_SUITE()                                             \
  do {                                                                   \
    if (!HaveSuite()) QSKIP("BMP suite not found at " ZEL_BMPSUITE_DIR); \
  } while (false)

QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

// Rec. 601 luma, the same fixed-point formula the image uses for colour to gray.
int Luma(const uint8_t* rgba) {
  return int((rgba[2] * 7471u + rgba[1] * 38470u + rgba[0] * 19595u + 32768u) >> 16);
}

// Largest difference of one sample between the image and a reference picture;
// a gray image is compared with the reference's luma. Pixels the reference
// makes fully transparent are left out. -1 when the sizes differ.
int MaxDifference(const ZelImage& image, const RgbaPicture& reference) {
  if (reference.width != image.Width() || reference.height != image.Height()) return -1;
  int worst = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t* c = reference.Pixel(x, y);
      if (c[3] == 0) continue;
      if (image.ColorMode() == ZelImage::kGray) {
        worst = std::max(worst, std::abs(row[x] - Luma(c)));
      } else {
        const uint8_t* p = row + 3 * x;
        worst =
            std::max({worst, std::abs(p[0] - c[2]), std::abs(p[1] - c[1]), std::abs(p[2] - c[0])});
      }
    }
  }
  return worst;
}

// Lowers the file size limit (a full disk for this process) for its lifetime.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

}  // namespace

class TestFileAccess : public QObject {
  Q_OBJECT

 private slots:
  void goodFilesMatchReference_data();
  void goodFilesMatchReference();
  void questionableAndBadFiles_data();
  void questionableAndBadFiles();
  void failedSaveKeepsTarget_data();
  void failedSaveKeepsTarget();
  void saveKeepsLinkAndPermissions();
  void saveRefusesReadOnlyFile();
  void refusesKernelInterfaces_data();
  void refusesKernelInterfaces();
};

void TestFileAccess::goodFilesMatchReference_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("reference");
  QTest::addColumn<int>("bitDepth");
  QTest::addColumn<int>("colorMode");
  // The reference each file should look like, as the suite's index pairs them.
  const struct {
    const char* file;
    const char* reference;
    int bitDepth;
    int colorMode;
  } rows[] = {
      {"pal1", "pal1", 1, 0},
      {"pal1bg", "pal1bg", 1, 1},
      {"pal1wb", "pal1", 1, 0},
      {"pal4", "pal4", 4, 1},
      {"pal4gs", "pal4gs", 4, 0},
      {"pal4rle", "pal4", 4, 1},
      {"pal8-0", "pal8", 8, 1},
      {"pal8", "pal8", 8, 1},
      {"pal8gs", "pal8gs", 8, 0},
      {"pal8nonsquare", "pal8nonsquare-e", 8, 1},
      {"pal8os2", "pal8", 8, 1},
      {"pal8rle", "pal8", 8, 1},
      {"pal8topdown", "pal8", 8, 1},
      {"pal8v4", "pal8", 8, 1},
      {"pal8v5", "pal8", 8, 1},
      {"pal8w124", "pal8w124", 8, 1},
      {"pal8w125", "pal8w125", 8, 1},
      {"pal8w126", "pal8w126", 8, 1},
      {"rgb16-565", "rgb16-565", 16, 1},
      {"rgb16-565pal", "rgb16-565", 16, 1},
      {"rgb16", "rgb16", 16, 1},
      {"rgb16bfdef", "rgb16", 16, 1},
      {"rgb24", "rgb24", 24, 1},
      {"rgb24pal", "rgb24", 24, 1},
      {"rgb32", "rgb24", 32, 1},
      {"rgb32bf", "rgb24", 32, 1},
      {"rgb32bfdef", "rgb24", 32, 1},
  };
  for (const auto& row : rows) {
    QTest::newRow(row.file) << QString("g/%1.bmp").arg(row.file)
                            << QString("reference/%1.png").arg(row.reference) << row.bitDepth
                            << row.colorMode;
  }
}

// Every good file decodes exactly (tolerance 0) to its reference picture.
void TestFileAccess::goodFilesMatchReference() {
  QFETCH(QString, file);
  QFETCH(QString, reference);
  QFETCH(int, bitDepth);
  QFETCH(int, colorMode);
  ZelImage image;
  std::string detail;
  SKIP_WITHOUT_SUITE();
  QCOMPARE(Load(SuitePath(file), image, &detail), kNone);
  QVERIFY(detail.empty());
  QCOMPARE(image.BitDepth(), bitDepth);
  QCOMPARE(image.ColorMode(), colorMode);
  const RgbaPicture expected = Reference(reference);
  QVERIFY(!expected.samples.empty());
  QCOMPARE(MaxDifference(image, expected), 0);
}

void TestFileAccess::questionableAndBadFiles_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("reference");  // empty: none to compare with
  QTest::addColumn<int>("tolerance");
  const struct {
    const char* file;
    int code;
    const char* reference;
    int tolerance;
  } rows[] = {
      // Unusual but sensible files decode like their reference.
      {"q/pal1p1", kNone, "pal1p1", 0},
      {"q/pal2", kNone, "pal2", 0},
      {"q/pal2color", kNone, "pal2color", 0},
      {"q/pal4rlecut", kNone, "pal4rlecut-b", 0},  // skipped pixels are black
      {"q/pal4rletrns", kNone, "pal4rletrns-b", 0},
      {"q/pal8rlecut", kNone, "pal8rlecut-b", 0},
      {"q/pal8rletrns", kNone, "pal8rletrns-b", 0},
      {"q/pal8offs", kNone, "pal8", 0},
      {"q/pal8oversizepal", kNone, "pal8", 0},
      {"q/pal8os2-hs", kNone, "pal8", 0},
      {"q/pal8os2-sz", kNone, "pal8", 0},
      {"q/pal8os2sp", kNone, "pal8", 0},
      {"q/pal8os2v2", kNone, "pal8", 0},
      {"q/pal8os2v2-16", kNone, "pal8", 0},
      {"q/pal8os2v2-40sz", kNone, "pal8", 0},
      {"q/pal8os2v2-sz", kNone, "pal8", 0},
      {"q/rgb16-231", kNone, "rgb16-231", 0},
      {"q/rgb16-3103", kNone, "rgb16-3103", 0},
      {"q/rgb16faketrns", kNone, "rgb16", 0},
      {"q/rgb24largepal", kNone, "rgb24", 0},
      {"q/rgb24lprof", kNone, "rgb24", 0},
      {"q/rgb24prof", kNone, "rgb24", 0},
      {"q/rgb24prof2", kNone, "", 0},  // colour profiles are not applied
      {"q/rgb24rle24", kNone, "pal8", 0},
      // 1690 of 2047 is 210.53 of 255: rounding gives 211, the reference 210.
      {"q/rgb32-111110", kNone, "rgb24", 1},
      {"q/rgb32-7187", kNone, "rgb32-7187", 0},
      {"q/rgb32-xbgr", kNone, "rgb24", 0},
      {"q/rgb32fakealpha", kNone, "rgb24", 0},
      {"q/rgb32h52", kNone, "rgb24", 0},
      {"q/rgba16-1924", kNone, "rgba16-1924", 0},
      {"q/rgba16-4444", kNone, "rgba16-4444", 0},
      {"q/rgba16-5551", kNone, "rgba16-5551", 0},
      {"q/rgba32-1", kNone, "rgba32", 0},
      {"q/rgba32-1010102", kNone, "rgba32-1010102", 0},
      {"q/rgba32-2", kNone, "rgba32", 0},
      {"q/rgba32-61754", kNone, "rgba32-61754", 0},
      {"q/rgba32-81284", kNone, "rgba32-81284", 0},
      {"q/rgba32abf", kNone, "rgba32", 0},
      {"q/rgba32h56", kNone, "rgba32", 0},
      // Variants that are not decoded.
      {"q/pal1huffmsb", kUnsupported, "", 0},
      {"q/rgb24jpeg", kUnsupported, "", 0},
      {"q/rgb24png", kUnsupported, "", 0},
      {"q/rgba64", kUnsupported, "", 0},
      {"x/ba-bm", kUnsupported, "", 0},
      // Bad files: rejected, or decoded harmlessly where the damage is in a
      // field the reader does not need.
      {"b/badbitcount", kUnsupported, "", 0},
      {"b/badbitssize", kNone, "pal1", 0},
      {"b/baddens1", kNone, "pal1", 0},
      {"b/baddens2", kNone, "pal1", 0},
      {"b/badfilesize", kNone, "pal1", 0},
      {"b/badheadersize", kUnsupported, "", 0},
      {"b/badpalettesize", kDamaged, "", 0},
      {"b/badplanes", kDamaged, "", 0},
      {"b/badrle", kNone, "", 0},
      {"b/badrle4", kNone, "", 0},
      {"b/badrle4bis", kNone, "", 0},
      {"b/badrle4ter", kNone, "", 0},
      {"b/badrlebis", kNone, "", 0},
      {"b/badrleter", kNone, "", 0},
      {"b/badwidth", kDamaged, "", 0},
      {"b/pal8badindex", kNone, "", 0},
      {"b/reallybig", kTooLarge, "", 0},
      {"b/rgb16-880", kNone, "rgb16-880", 0},
      {"b/rletopdown", kDamaged, "", 0},
      {"b/shortfile", kDamaged, "", 0},
  };
  for (const auto& row : rows) {
    QTest::newRow(row.file) << QString("%1.bmp").arg(row.file) << row.code
                            << (*row.reference ? QString("reference/%1.png").arg(row.reference)
                                               : QString())
                            << row.tolerance;
  }
}

// Every other file either decodes or gives its nonzero code, and a file that
// is refused leaves the image as it was.
void TestFileAccess::questionableAndBadFiles() {
  QFETCH(QString, file);
  QFETCH(int, code);
  QFETCH(QString, reference);
  QFETCH(int, tolerance);
  ZelImage image = DistinctPicture(3, 2, ZelImage::kColor);
  const ZelImage before = image;
  std::string detail;
  SKIP_WITHOUT_SUITE();
  QCOMPARE(Load(SuitePath(file), image, &detail), code);
  if (code != kNone) {
    QVERIFY(SamePicture(image, before));
    QVERIFY2(detail.starts_with(ZelFileAccess::ErrorText(code)), detail.c_str());
    return;
  }
  QCOMPARE(image.Width(), 127);
  QCOMPARE(image.Height(), 64);
  if (!reference.isEmpty()) {
    const RgbaPicture expected = Reference(reference);
    QVERIFY(!expected.samples.empty());
    const int difference = MaxDifference(image, expected);
    QVERIFY2(difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));
  }
}

void TestFileAccess::failedSaveKeepsTarget_data() {
  QTest::addColumn<QString>("where");
  QTest::addColumn<QString>("reason");  // the system's error text the detail must carry
  QTest::newRow("read-only place") << "read-only place"
                                   << "";
  QTest::newRow("full disk") << "full disk"
                             << "File too large";
  QTest::newRow("device without space") << "device without space"
                                        << "No space left on device";
}

// A failed save gives a nonzero code, leaves an existing target byte for byte
// as it was and leaves no temporary file behind. Runs as root too: the
// read-only place is /proc, the full disk is a file size limit, and the device
// is a private copy of /dev/full (so that a fault that renamed over it could
// not replace the real one).
void TestFileAccess::failedSaveKeepsTarget() {
  QFETCH(QString, where);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const ZelImage image = DistinctPicture(512, 480, ZelImage::kGray);
  QString target = dir.filePath("picture.bmp");
  QString folder = dir.path();
  const bool device = where == "device without space";
  if (where == "read-only place") {
    target = "/proc/version";
    folder = "/proc";
  } else if (device) {
    target = dir.filePath("full");
    if (mknod(target.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      if (geteuid() == 0) QSKIP("no device node can be made here");
      target = "/dev/full";  // without root a fault cannot replace it
      folder = "/dev";
    }
  } else {
    QCOMPARE(Save(target, DistinctPicture(3, 3, ZelImage::kColor)), kNone);
  }
  // A full device reads as endless zeros: only its kind is compared.
  const QByteArray old_content = device ? QByteArray() : ReadAll(target);
  const QStringList old_entries = Entries(folder);

  std::string detail;
  int32_t code = kNone;
  if (where == "full disk") {
    const FileSizeLimit limit(4096);
    code = Save(target, image, &detail);
  } else {
    code = Save(target, image, &detail);
  }
  QCOMPARE(code, kCannotWrite);
  QVERIFY2(detail.starts_with(ZelFileAccess::ErrorText(code)) &&
               detail.size() > std::strlen(ZelFileAccess::ErrorText(code)),
           detail.c_str());
  QVERIFY2(detail.find(reason.toStdString()) != std::string::npos, detail.c_str());
  if (device) {
    struct stat st {};
    QCOMPARE(stat(target.toLocal8Bit().constData(), &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
  } else {
    QCOMPARE(ReadAll(target), old_content);
  }
  if (folder == "/proc") {
    QVERIFY(Entries(folder).filter(".version.").isEmpty());
  } else if (folder == "/dev") {
    QVERIFY(Entries(folder).filter(".full.").isEmpty());
  } else {
    QCOMPARE(Entries(folder), old_entries);
  }
}

// Saving through a symbolic link replaces the file it names and keeps the
// link; a replaced file keeps its mode, a new one gets 0666 less the umask.
void TestFileAccess::saveKeepsLinkAndPermissions() {
  QTemporaryDir dir;
  const QString real = dir.filePath("real.bmp");
  const QString link = dir.filePath("link.bmp");
  QCOMPARE(Save(real, DistinctPicture(2, 2, ZelImage::kGray)), kNone);
  QCOMPARE(symlink("real.bmp", link.toLocal8Bit().constData()), 0);  // relative, as is usual
  QCOMPARE(chmod(real.toLocal8Bit().constData(), 0640), 0);

  const ZelImage image = DistinctPicture(9, 4, ZelImage::kColor);
  QCOMPARE(Save(link, image), kNone);
  QVERIFY(QFileInfo(link).isSymLink());
  ZelImage loaded;
  QCOMPARE(Load(real, loaded), kNone);
  QVERIFY(SamePicture(loaded, image));
  struct stat st {};
  QCOMPARE(stat(real.toLocal8Bit().constData(), &st), 0);
  QCOMPARE(int(st.st_mode & 07777), 0640);

  const mode_t mask = umask(022);
  umask(mask);
  const QString fresh = dir.filePath("new.bmp");
  QCOMPARE(Save(fresh, image), kNone);
  QCOMPARE(stat(fresh.toLocal8Bit().constData(), &st), 0);
  QCOMPARE(int(st.st_mode & 07777), int(0666 & ~mask));
  QCOMPARE(Entries(dir.path()), (QStringList{"link.bmp", "new.bmp", "real.bmp"}));
}

// A file its owner made read-only is not replaced, though its folder would
// allow a rename over it. Root may write any file, so as root the save runs
// with the effective user "nobody", for whom the folder is open.
void TestFileAccess::saveRefusesReadOnlyFile() {
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  QCOMPARE(Save(target, DistinctPicture(3, 3, ZelImage::kGray)), kNone);
  const QByteArray old_content = ReadAll(target);
  QCOMPARE(chmod(target.toLocal8Bit().constData(), 0444), 0);
  const bool root = geteuid() == 0;
  if (root) QCOMPARE(chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
  std::string detail;
  if (root) QCOMPARE(seteuid(65534), 0);
  const int32_t code = Save(target, DistinctPicture(8, 8, ZelImage::kColor), &detail);
  if (root) QCOMPARE(seteuid(0), 0);
  QCOMPARE(code, kCannotWrite);
  QVERIFY2(detail.find("Permission denied") != std::string::npos, detail.c_str());
  QCOMPARE(ReadAll(target), old_content);
  QCOMPARE(Entries(dir.path()), QStringList{"picture.bmp"});
}

void TestFileAccess::refusesKernelInterfaces_data() {
  QTest::addColumn<bool>("save");
  QTest::addColumn<QString>("path");  // "link:" a symbolic link to the path
  QTest::addColumn<QString>("reason");
  QTest::newRow("load /proc/version") << false << "/proc/version"
                                      << "/proc";
  QTest::newRow("load through a link to /proc/self/status") << false << "link:/proc/self/status"
                                                            << "/proc";
  QTest::newRow("load a sysfs attribute") << false << "/sys/kernel/uevent_seqnum"
                                          << "/sys";
  QTest::newRow("save onto /proc/self/mem") << true << "/proc/self/mem"
                                            << "/proc";
  QTest::newRow("save through a link to /proc/self/mem") << true << "link:/proc/self/mem"
                                                         << "/proc";
  QTest::newRow("save onto a read-only sysfs attribute") << true << "/sys/kernel/uevent_seqnum"
                                                         << "/sys";
}

// Entries of /proc and /sys report as regular files but are kernel
// interfaces: load and save refuse them with a reason that says so.
// /proc/self/mem is open for writing to its owner (and to root), so the
// refusal must come before any write (a write there gives EIO or changes the
// process). The sysfs row
// writes to a read-only attribute, so that a save that went ahead could not
// change the system.
void TestFileAccess::refusesKernelInterfaces() {
  QFETCH(bool, save);
  QFETCH(QString, path);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  if (path.startsWith("link:")) {
    path = path.mid(5);
    const QString link = dir.filePath("link.bmp");
    QCOMPARE(symlink(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    path = link;
  }
  if (!QFileInfo::exists(path)) QSKIP("not on this system");
  std::string detail;
  ZelImage image = DistinctPicture(6, 5, ZelImage::kGray);
  const ZelImage before = image;
  const int32_t code = save ? Save(path, image, &detail) : Load(path, image, &detail);
  QCOMPARE(code, save ? kCannotWrite : kCannotOpen);
  QVERIFY2(detail.find("(a kernel interface), not a file") != std::string::npos, detail.c_str());
  QVERIFY2(detail.find(reason.toStdString()) != std::string::npos, detail.c_str());
  QVERIFY(SamePicture(image, before));
  QCOMPARE(Entries(dir.path()),
           path.startsWith(dir.path()) ? QStringList{"link.bmp"} : QStringList{});
}

QTEST_APPLESS_MAIN(TestFileAccess)
#include "test_file_access.moc"
