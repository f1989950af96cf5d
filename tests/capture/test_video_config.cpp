// Tests of the video configuration (.ini) reader: the verdict and the line it
// blames for each kind of text, the values a good file gives, the shipped
// sample files, and reading from disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <zel/zel_video_config.h>
#include <zel_test/test_files.h>

using CfgError = ZelVideoConfigError;

Q_DECLARE_METATYPE(ZelVideoConfigError)
Q_DECLARE_METATYPE(ZelVideoSource)

class TestVideoConfig : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // The reader's verdict and the line it blames, for good files and each error.
  void parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ZelVideoConfigError>("error");
    QTest::addColumn<int>("line");

    QTest::newRow("minimal") << QByteArray("[Video]\nSource=test\n") << CfgError::kNone << 0;
    QTest::newRow("no final line end")
        << QByteArray("[Video]\nSource=test") << CfgError::kNone << 0;
    QTest::newRow("any case, blanks around")
        << QByteArray("[ vIdEo ]\n  sOuRcE =\tTEST  \nwidth=320\nHEIGHT=240\n") << CfgError::kNone
        << 0;
    QTest::newRow("BOM, CRLF, comments")
        << QByteArray(
               "\xEF\xBB\xBF; first\r\n# second\r\n\r\n[Video]\r\nSource=v4l2\r\n"
               "Device=/dev/video3\r\n")
        << CfgError::kNone << 0;
    QTest::newRow("CR only") << QByteArray("[Video]\rSource=test\rWidth=8\r") << CfgError::kNone
                             << 0;
    QTest::newRow("other sections skipped unread")
        << QByteArray("top line\n[Other]\nnot a pair\nWidth=abc\n[Video]\nSource=test\n[More]\nx")
        << CfgError::kNone << 0;
    QTest::newRow("section resumed")
        << QByteArray("[Video]\nSource=test\n[Other]\n[video]\nWidth=64\n") << CfgError::kNone << 0;

    QTest::newRow("empty text") << QByteArray() << CfgError::kNoVideoSection << 0;
    QTest::newRow("pairs without section")
        << QByteArray("Source=test\n") << CfgError::kNoVideoSection << 0;
    QTest::newRow("other section only")
        << QByteArray("[Videos]\nSource=test\n") << CfgError::kNoVideoSection << 0;
    QTest::newRow("unclosed section")
        << QByteArray("[Video\nSource=test\n") << CfgError::kSyntax << 1;
    QTest::newRow("line without =")
        << QByteArray("[Video]\nSource test\n") << CfgError::kSyntax << 2;
    QTest::newRow("empty key") << QByteArray("[Video]\nSource=test\n = 5\n") << CfgError::kSyntax
                               << 3;
    QTest::newRow("misspelt key") << QByteArray("[Video]\nSource=test\nWidht=640\n")
                                  << CfgError::kUnknownKey << 3;
    QTest::newRow("key twice, other case")
        << QByteArray("[Video]\nSource=test\nsource=v4l2\n") << CfgError::kDuplicateKey << 3;
    QTest::newRow("no source") << QByteArray("[Video]\nWidth=64\n") << CfgError::kNoSource << 0;
    QTest::newRow("empty source") << QByteArray("[Video]\nSource=\n") << CfgError::kNoSource << 2;
    QTest::newRow("unknown source")
        << QByteArray("[Video]\nSource=webcam\n") << CfgError::kUnknownSource << 2;
    QTest::newRow("v4l2 without device")
        << QByteArray("[Video]\nWidth=64\nSource=v4l2\n") << CfgError::kMissingValue << 3;
    QTest::newRow("v4l2 with empty device")
        << QByteArray("[Video]\nSource=v4l2\nDevice=\n") << CfgError::kMissingValue << 2;
    QTest::newRow("uri without uri")
        << QByteArray("[Video]\nSource=uri\n") << CfgError::kMissingValue << 2;
    QTest::newRow("uri without scheme")
        << QByteArray("[Video]\nSource=uri\nUri=/home/me/clip.mp4\n") << CfgError::kBadValue << 3;
    // Only the schemes a camera speaks, and files: others reach sources that
    // block on a FIFO or read without end.
    for (const char* uri : {"rtsp://192.0.2.1/s", "RTSPS://192.0.2.1/s", "http://192.0.2.1/v",
                            "https://192.0.2.1/v", "File:///tmp/clip.mp4"}) {
      QTest::addRow("scheme of %s", uri) << QByteArray("[Video]\nSource=uri\nUri=") + uri + "\n"
                                         << CfgError::kNone << 0;
    }
    for (const char* uri : {"pushfile:///tmp/zel.fifo", "multifile:///dev/zero", "fd://0",
                            "ftp://192.0.2.1/clip.mp4", "rtspx://192.0.2.1/s", "data:,x"}) {
      QTest::addRow("scheme of %s", uri) << QByteArray("[Video]\nUri=") + uri + "\nSource=uri\n"
                                         << CfgError::kUnsupportedScheme << 2;
    }
    QTest::newRow("control character") << QByteArray(
                                              "[Video]\nSource=v4l2\nDevice=/dev/vi\x01"
                                              "deo0\n")
                                       << CfgError::kBadValue << 3;
    static constexpr char kWithNul[] = "[Video]\nSource=v4l2\nDevice=/dev/video0\0/x\n";
    QTest::newRow("NUL inside a value")
        << QByteArray(kWithNul, sizeof(kWithNul) - 1) << CfgError::kBadValue << 3;

    const auto number = [](const char* key, const char* value, CfgError error) {
      const QByteArray text = QByteArray("[Video]\nSource=test\n") + key + "=" + value + "\n";
      QTest::addRow("%s=%s", key, value) << text << error << (error == CfgError::kNone ? 0 : 3);
    };
    number("Width", "abc", CfgError::kBadNumber);
    number("Width", "", CfgError::kBadNumber);
    number("Width", "64 0", CfgError::kBadNumber);
    number("Width", "0x40", CfgError::kBadNumber);
    number("Width", "+-5", CfgError::kBadNumber);
    number("Width", "640 ; pixels", CfgError::kBadNumber);
    number("Width", "0", CfgError::kNumberOutOfRange);
    number("Width", "-5", CfgError::kNumberOutOfRange);
    number("Width", "16385", CfgError::kNumberOutOfRange);
    number("Height", "99999999999999999999999", CfgError::kNumberOutOfRange);
    number("Height", "16384", CfgError::kNone);
    number("FrameRate", "29.9701", CfgError::kBadNumber);
    number("FrameRate", "1e3", CfgError::kBadNumber);
    number("FrameRate", "30.", CfgError::kBadNumber);
    number("FrameRate", "30/", CfgError::kBadNumber);
    number("FrameRate", "0", CfgError::kNumberOutOfRange);
    number("FrameRate", "-0.5", CfgError::kNumberOutOfRange);
    number("FrameRate", "1000.001", CfgError::kNumberOutOfRange);
    number("FrameRate", "30/0", CfgError::kNumberOutOfRange);
    number("FrameRate", "2001/2", CfgError::kNumberOutOfRange);
    number("FrameRate", "1000", CfgError::kNone);
    number("TimeoutMs", "0", CfgError::kNumberOutOfRange);
    number("TimeoutMs", "60001", CfgError::kNumberOutOfRange);
    number("TimeoutMs", "60000", CfgError::kNone);
    number("PixelBits", "9", CfgError::kNumberOutOfRange);
    number("PixelBits", "17", CfgError::kNumberOutOfRange);
    number("PixelBits", "8bit", CfgError::kBadNumber);
    number("PixelBits", "10", CfgError::kNone);
    number("PixelBits", "16", CfgError::kNone);
  }

  void parse() {
    QFETCH(QByteArray, text);
    QFETCH(ZelVideoConfigError, error);
    QFETCH(int, line);

    ZelVideoConfig config;
    config.camera = "untouched";
    int32_t error_line = -1;
    const CfgError result =
        zel::ParseVideoConfig(std::string_view(text.constData(), text.size()), config, &error_line);
    QCOMPARE(result, error);
    QCOMPARE(error_line, line);
    if (error != CfgError::kNone) QCOMPARE(config.camera, std::string("untouched"));
    QVERIFY(std::strlen(ZelVideoConfigErrorText(result)) > 0);
  }

  // The reason in words names what is at fault and why, and only a failure has one.
  void reasons_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray head("[Video]\nSource=test\n");
    QTest::newRow("good") << head << QString();
    QTest::newRow("no section") << QByteArray("Source=test\n") << "no [Video] section";
    QTest::newRow("not a pair") << QByteArray("[Video]\nSource test\n")
                                << "'Source test' is no section, key=value pair or comment";
    QTest::newRow("unclosed section") << QByteArray("[Video\n") << "'[Video' lacks its closing ']'";
    QTest::newRow("unknown key") << head + "Widht=5\n"
                                 << "unknown key 'Widht'; the keys are";
    QTest::newRow("twice") << head + "Width=5\nwidth=6\n"
                           << "Width is given again (first on line 3)";
    QTest::newRow("unknown source") << QByteArray("[Video]\nSource=webcam\n")
                                    << "Source 'webcam' is not test, v4l2, uri, auto or aravis";
    QTest::newRow("not a number") << head + "Height=tall\n"
                                  << "Height 'tall' is not a number";
    QTest::newRow("out of range") << head + "TimeoutMs=0\n"
                                  << "TimeoutMs=0 is out of range: 1 to 60000";
    QTest::newRow("pixel bits out of range") << head + "PixelBits=7\n"
                                             << "PixelBits=7 is out of range: 10 to 16";
    QTest::newRow("no device") << QByteArray("[Video]\nSource=v4l2\n")
                               << "Source=v4l2 needs a Device";
    QTest::newRow("control character") << head + "Camera=a\x01\n"
                                       << "Camera holds a control character";
    QTest::newRow("no scheme") << QByteArray("[Video]\nSource=uri\nUri=/tmp/x\n")
                               << "the Uri '/tmp/x' has no scheme";
    QTest::newRow("scheme") << QByteArray("[Video]\nSource=uri\nUri=ftp://host/x\n")
                            << "the scheme ftp is not a camera's: Uri takes rtsp, rtsps, http, "
                               "https or file";
    QTest::newRow("long value cut short") << head + "Width=" + QByteArray(500, '9') + "x\n"
                                          << "Width '" + QString(60, '9') + "...' is not a number";
  }

  void reasons() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    ZelVideoConfig config;
    std::string why = "stale";
    zel::ParseVideoConfig(std::string_view(text.constData(), text.size()), config, nullptr, &why);
    if (reason.isEmpty()) {
      QVERIFY(why.empty());
    } else {
      QVERIFY2(QString::fromStdString(why).startsWith(reason), why.c_str());
    }
  }

  // What a good file puts into the configuration.
  void values_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ZelVideoSource>("source");
    QTest::addColumn<QString>("place");  // Device, Uri or Camera, whichever the source uses
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rateNum");
    QTest::addColumn<int>("rateDen");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("pixelBits");

    QTest::newRow("defaults") << QByteArray("[Video]\nSource=Test\n") << ZelVideoSource::kTest
                              << QString() << 0 << 0 << 0 << 1 << 3000 << 0;
    QTest::newRow("v4l2, all numbers")
        << QByteArray(
               "[Video]\nSource=V4L2\nDevice=/dev/video2\nWidth=640\nHeight=480\n"
               "FrameRate=30\nTimeoutMs=250\n")
        << ZelVideoSource::kV4l2 << "/dev/video2" << 640 << 480 << 30 << 1 << 250 << 0;
    QTest::newRow("uri keeps ; and #, quotes dropped")
        << QByteArray("[Video]\nSource=uri\nUri=\"rtsp://h:554/a;b#c\"\nFrameRate=29.97\n")
        << ZelVideoSource::kUri << "rtsp://h:554/a;b#c" << 0 << 0 << 2997 << 100 << 3000 << 0;
    QTest::newRow("aravis, fraction reduced")
        << QByteArray("[Video]\nSource=aravis\nCamera=Basler-1\nFrameRate=60/2\n")
        << ZelVideoSource::kAravis << "Basler-1" << 0 << 0 << 30 << 1 << 3000 << 0;
    QTest::newRow("auto, ntsc rate")
        << QByteArray("[Video]\nSource=AUTO\nFrameRate=30000/1001\n") << ZelVideoSource::kAuto
        << QString() << 0 << 0 << 30000 << 1001 << 3000 << 0;
    QTest::newRow("half places") << QByteArray("[Video]\nSource=test\nFrameRate=7.5\nWidth=+8\n")
                                 << ZelVideoSource::kTest << QString() << 8 << 0 << 15 << 2 << 3000
                                 << 0;
    QTest::newRow("aravis, Mono12")
        << QByteArray("[Video]\nSource=aravis\nPixelBits=12\n") << ZelVideoSource::kAravis
        << QString() << 0 << 0 << 0 << 1 << 3000 << 12;
  }

  void values() {
    QFETCH(QByteArray, text);
    QFETCH(ZelVideoSource, source);
    QFETCH(QString, place);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rateNum);
    QFETCH(int, rateDen);
    QFETCH(int, timeout);
    QFETCH(int, pixelBits);

    ZelVideoConfig config;
    QCOMPARE(zel::ParseVideoConfig(text.toStdString(), config), CfgError::kNone);
    QCOMPARE(config.source, source);
    const std::string expected = place.toStdString();
    QCOMPARE(config.device + config.uri + config.camera, expected);
    QCOMPARE(config.width, width);
    QCOMPARE(config.height, height);
    QCOMPARE(config.frame_rate_num, rateNum);
    QCOMPARE(config.frame_rate_den, rateDen);
    QCOMPARE(config.timeout_ms, timeout);
    QCOMPARE(config.pixel_bits, pixelBits);
  }

  // The sample files shipped in video/ are good files of their kind.
  void sampleFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<ZelVideoSource>("source");
    QTest::newRow("test pattern") << "test_pattern.ini" << ZelVideoSource::kTest;
    QTest::newRow("webcam") << "webcam.ini" << ZelVideoSource::kV4l2;
    QTest::newRow("ip camera") << "ip_camera.ini" << ZelVideoSource::kUri;
    QTest::newRow("industrial camera") << "industrial_camera.ini" << ZelVideoSource::kAravis;
  }

  void sampleFiles() {
    QFETCH(QString, name);
    QFETCH(ZelVideoSource, source);
    ZelVideoConfig config;
    const auto path = std::filesystem::path(ZEL_SOURCE_DIR) / "video" / name.toStdString();
    QCOMPARE(zel::ReadVideoConfig(path, config), CfgError::kNone);
    QCOMPARE(config.source, source);
  }

  // Reading from disk: what is not a readable, small regular file is refused
  // without blocking; the limit itself is allowed.
  void readFile() {
    ZelVideoConfig config;
    QCOMPARE(zel::ReadVideoConfig({}, config), CfgError::kFileNotFound);
    QCOMPARE(zel::ReadVideoConfig(dir_.filePath("absent.ini").toStdString(), config),
             CfgError::kFileNotFound);
    QCOMPARE(zel::ReadVideoConfig(dir_.path().toStdString(), config), CfgError::kFileUnreadable);

    const QString fifo = dir_.filePath("fifo.ini");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QCOMPARE(zel::ReadVideoConfig(fifo.toStdString(), config), CfgError::kFileUnreadable);

    QByteArray text("[Video]\r\nSource=test\r\nWidth=96\r\n");
    text.append(QByteArray(int(zel::kMaxVideoConfigBytes) - text.size(), '\n'));
    QCOMPARE(zel::ReadVideoConfig(WriteTestFile(dir_, "limit.ini", text).toStdString(), config),
             CfgError::kNone);
    QCOMPARE(config.width, 96);
    text.append('\n');
    QCOMPARE(zel::ReadVideoConfig(WriteTestFile(dir_, "over.ini", text).toStdString(), config),
             CfgError::kFileTooLarge);
  }

  // Entries of /proc and /sys claim to be regular files but may block (a
  // link to /proc/kmsg held start-up until killed), never end or change as
  // they are read: each is refused at once, with its reason.
  void procAndSysEntries_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("needsRoot");
    QTest::newRow("/proc/kmsg") << "/proc/kmsg" << true;
    QTest::newRow("/proc/self/status") << "/proc/self/status" << false;
    QTest::newRow("/sys file") << "/sys/kernel/uevent_seqnum" << false;
  }

  void procAndSysEntries() {
    QFETCH(QString, target);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0) QSKIP("reading /proc/kmsg needs root");
    if (!QFileInfo(target).isFile()) QSKIP(qPrintable(target + " is not on this machine"));
    const QString link = dir_.filePath("link-" + QString(QTest::currentDataTag()).remove('/'));
    QVERIFY(QFile::link(target, link));
    ZelVideoConfig config;
    std::string reason;
    QCOMPARE(zel::ReadVideoConfig(link.toStdString(), config, nullptr, &reason),
             CfgError::kFileUnreadable);
    QCOMPARE(reason, std::string("a /proc or /sys entry, not a file: it may block or never end"));
  }

  // A FIFO put in the place of a regular file between the reader's look at
  // the path and its opening is refused, not waited on for ever.
  void fileSwappedForFifo() {
    const QByteArray regular =
        QFile::encodeName(WriteTestFile(dir_, "swap-regular.ini", "[Video]\nSource=test\n"));
    const QByteArray fifo = QFile::encodeName(dir_.filePath("swap.fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const QByteArray path = QFile::encodeName(dir_.filePath("swapped.ini"));
    const QByteArray next = QFile::encodeName(dir_.filePath("swapped.next"));
    QCOMPARE(::symlink(regular.constData(), path.constData()), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      for (bool to_fifo = true; !stop; to_fifo = !to_fifo) {
        ::unlink(next.constData());
        if (::symlink((to_fifo ? fifo : regular).constData(), next.constData()) == 0) {
          ::rename(next.constData(), path.constData());
        }
      }
    });
    // Opening the FIFO would block until a writer comes: one comes after
    // 10 s, so that a blocked read ends and the test reports it.
    std::atomic<bool> reads_done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread rescuer([&] {
      while (!reads_done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (clock.elapsed() < 10000) continue;
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
    QList<int> outcomes;
    for (int round = 0; round < 1000 && clock.elapsed() < 10000; ++round) {
      ZelVideoConfig config;
      const CfgError error = zel::ReadVideoConfig(path.toStdString(), config);
      if (error != CfgError::kNone && error != CfgError::kFileUnreadable) {
        outcomes << static_cast<int>(error);
      }
    }
    const bool waited = clock.elapsed() >= 10000;
    reads_done = true;
    stop = true;
    swapper.join();
    rescuer.join();
    QVERIFY2(!waited, "a read waited on the FIFO");
    QCOMPARE(outcomes, QList<int>());
  }
};

QTEST_GUILESS_MAIN(TestVideoConfig)
#include "test_video_config.moc"
