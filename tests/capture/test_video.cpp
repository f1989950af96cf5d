// Tests of the ZelVideo facade with a capture source of the test's own: what
// reaches the source from a configuration file, how its answers become codes,
// words and pictures, and that every source made is released.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include <zel/zel_video.h>
#include <zel/zel_video_config.h>
#include <zel_test/fake_capture_source.h>
#include <zel_test/image_compare.h>
#include <zel_test/video_fixtures.h>

using CfgError = ZelVideoConfigError;

class TestVideo : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // The seam: the factory gets the parsed configuration, its source serves
  // Open, Capture and Close, and nothing reaches it for a bad file.
  void sourceFactory() {
    const auto log = std::make_shared<FakeCaptureLog>();
    log->detail = "fake detail";
    ZelVideo video;
    video.SetSourceFactory(FakeCaptureFactory(log));

    OpenWith(video, dir_, "[Video]\nSource=webcam\n");
    QCOMPARE(LastError(video), Code(CfgError::kUnknownSource));
    QCOMPARE(log->made, 0);

    log->openResult = Code(ZelVideoError::kDeviceBusy);
    OpenWith(video, dir_, "[Video]\nSource=v4l2\nDevice=/dev/video7\nTimeoutMs=1234\n");
    QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceBusy));
    QCOMPARE(video.LastErrorDetail(), std::string("fake detail"));
    QCOMPARE(log->config.device, std::string("/dev/video7"));
    QVERIFY(!video.IsOpen());
    QCOMPARE(log->closes, 1);  // a source that failed to open is released too

    log->openResult = 0;
    video.Open();
    QCOMPARE(LastError(video), 0);
    QVERIFY(video.IsOpen());
    ZelImage image;
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QCOMPARE(log->grabs, 1);
    QCOMPARE(log->lastTimeout, std::chrono::milliseconds(1234));
    QCOMPARE(image.Width(), FakeCaptureLog::kFrameWidth);
    QCOMPARE(image.Row(0)[0], uint8_t{1});

    video.Open();  // opening again closes the open source first
    QCOMPARE(log->made, 3);
    QCOMPARE(log->closes, 2);
    video.Close();
    video.Close();
    QCOMPARE(log->closes, 3);

    video.Open();
    QCOMPARE(log->closes, 3);
    {
      ZelVideo other;
      other.SetSourceFactory([](const ZelVideoConfig&) { return nullptr; });
      other.SetConfigFile(video.ConfigFile());
      other.Open();
      QCOMPARE(LastError(other), Code(ZelVideoError::kNoSource));
    }
  }

  // A capture the source fails: its code and words, the picture kept and the
  // device still open; the next good capture clears the words.
  void captureFailure_data() {
    QTest::addColumn<int>("code");
    QTest::newRow("frame time-out") << Code(ZelVideoError::kFrameTimeout);
    QTest::newRow("stream ended") << Code(ZelVideoError::kStreamEnded);
    QTest::newRow("bad frame") << Code(ZelVideoError::kBadFrame);
  }

  void captureFailure() {
    QFETCH(int, code);
    const auto log = std::make_shared<FakeCaptureLog>();
    ZelVideo video;
    video.SetSourceFactory(FakeCaptureFactory(log));
    OpenWith(video, dir_, "[Video]\nSource=test\n");
    QCOMPARE(LastError(video), 0);

    log->grabResult = code;
    log->detail = "no frame for you";
    ZelImage image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), code);
    QCOMPARE(video.LastErrorDetail(), std::string("no frame for you"));
    QVERIFY(SamePicture(image, MarkedImage()));
    QVERIFY(video.IsOpen());

    log->grabResult = 0;
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QVERIFY(video.LastErrorDetail().empty());
    QCOMPARE(image.Width(), FakeCaptureLog::kFrameWidth);
    QCOMPARE(image.Height(), FakeCaptureLog::kFrameHeight);
  }

  // Every failure says why in words: a fault of the file with its line (the
  // caller names the file), a source without words of its own by its code's
  // text; a success clears them.
  void errorDetails_data() {
    QTest::addColumn<QByteArray>("text");  // empty: no file at all
    QTest::addColumn<QString>("sourceDetail");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no file") << QByteArray() << QString() << "no such file";
    QTest::newRow("bad line") << QByteArray("[Video]\nSource=uri\nUri=ftp://host/clip\n")
                              << QString()
                              << "line 3: the scheme ftp is not a camera's: Uri takes rtsp, "
                                 "rtsps, http, https or file";
    QTest::newRow("source's words") << QByteArray("[Video]\nSource=test\n") << "it broke"
                                    << "it broke";
    QTest::newRow("source without words")
        << QByteArray("[Video]\nSource=test\n") << QString()
        << QString::fromUtf8(ZelVideo::ErrorText(Code(ZelVideoError::kDeviceBusy)));
  }

  void errorDetails() {
    QFETCH(QByteArray, text);
    QFETCH(QString, sourceDetail);
    QFETCH(QString, detail);
    const auto log = std::make_shared<FakeCaptureLog>();
    log->openResult = Code(ZelVideoError::kDeviceBusy);
    log->detail = sourceDetail.toStdString();
    ZelVideo video;
    video.SetSourceFactory(FakeCaptureFactory(log));
    if (text.isEmpty()) {
      video.SetConfigFile(dir_.filePath("absent.ini").toStdString());
      video.Open();
    } else {
      OpenWith(video, dir_, text);
    }
    QVERIFY(LastError(video) != 0);
    QCOMPARE(QString::fromStdString(video.LastErrorDetail()), detail);

    log->openResult = 0;
    OpenWith(video, dir_, "[Video]\nSource=test\n");
    QCOMPARE(LastError(video), 0);
    QVERIFY(video.LastErrorDetail().empty());
  }

  // Every code has words of its own; a code outside both sets is unknown.
  void errorTexts() {
    QSet<QString> texts;
    int known = 0;
    const auto add = [&](int32_t code) {
      const QString text = QString::fromUtf8(ZelVideo::ErrorText(code));
      QVERIFY2(!text.isEmpty() && !text.startsWith("Unknown"), qPrintable(QString::number(code)));
      texts.insert(text);
      ++known;
    };
    add(0);
    for (int32_t code = Code(CfgError::kFileNotFound); code <= Code(CfgError::kUnsupportedScheme);
         ++code) {
      add(code);
    }
    for (int32_t code = Code(ZelVideoError::kNotOpen); code <= Code(ZelVideoError::kNoNewFrame);
         ++code) {
      add(code);
    }
    QCOMPARE(texts.size(), known);
    for (const int32_t unknown : {-1, 15, 100, 116}) {
      QVERIFY(QByteArray(ZelVideo::ErrorText(unknown)).startsWith("Unknown"));
    }
  }

  // Destroying the component closes a source it left open.
  void destructorClosesSource() {
    const auto log = std::make_shared<FakeCaptureLog>();
    {
      ZelVideo video;
      video.SetSourceFactory(FakeCaptureFactory(log));
      OpenWith(video, dir_, "[Video]\nSource=test\n");
      QCOMPARE(LastError(video), 0);
    }
    QCOMPARE(log->made, 1);
    QCOMPARE(log->closes, 1);
  }
};

QTEST_GUILESS_MAIN(TestVideo)
#include "test_video.moc"
