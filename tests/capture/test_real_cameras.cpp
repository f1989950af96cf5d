// Tests of ZelVideo on real cameras made in software: a GigE Vision camera
// (Aravis' fake camera, 512 x 512 gray) and an RTSP camera (a GStreamer RTSP
// server of the test's own). For each: opening, the first frame's size and
// content, the next grab, and the camera going away while it streams.
//
// The whole test process runs in a network namespace of its own that has
// only the loopback, made before any thread starts: Aravis searches for
// cameras by broadcasting on every network, which must reach no other
// machine. Where no namespace can be made (not root), the GigE Vision tests
// are skipped; the RTSP camera uses the loopback either way.
#include <gio/gio.h>
#include <gst/gst.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <string>

#include <zel/zel_image.h>
#include <zel/zel_video.h>
#include <zel_test/image_compare.h>
#include <zel_test/video_fixtures.h>

namespace {

bool own_network = false;
std::string no_own_network_reason;

// A camera that is a program of its own: started by the test, killed to
// make it go away.
class CameraProcess {
 public:
  ~CameraProcess() { Kill(); }

  // Starts `program`; false with the reason in `why` when it does not run.
  bool Start(const QString& program, const QStringList& arguments, QString& why) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(program, arguments);
    if (!process_.waitForStarted(5000)) {
      why = program + " did not start: " + process_.errorString();
      return false;
    }
    return true;
  }
  // The next line the program writes, waiting at most 5 s.
  QByteArray ReadLine() {
    for (int tries = 0; !process_.canReadLine() && tries < 50; ++tries) {
      process_.waitForReadyRead(100);
    }
    return process_.readLine().trimmed();
  }
  bool Running() const { return process_.state() == QProcess::Running; }
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

// Whether a UDP socket is bound to `port` in this network namespace.
bool UdpPortBound(int port) {
  QFile table(QStringLiteral("/proc/net/udp"));
  if (!table.open(QIODevice::ReadOnly)) return false;
  const QByteArray local =
      ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
  return table.readAll().contains(local);
}

// Aravis' fake GigE Vision camera on the loopback, ready once it answers
// discovery on the GigE Vision control port.
constexpr int kGvcpPort = 3956;
bool StartFakeGigECamera(CameraProcess& camera, QString& why, const QString& genicam = {}) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("arv-fake-gv-camera-0.8"));
  if (program.isEmpty()) {
    why = "arv-fake-gv-camera-0.8 is not installed (Debian package aravis-tools)";
    return false;
  }
  QStringList arguments{QStringLiteral("-i"), QStringLiteral("127.0.0.1")};
  if (!genicam.isEmpty()) arguments << QStringLiteral("-g") << genicam;
  if (!camera.Start(program, arguments, why)) {
    return false;
  }
  for (int tries = 0; tries < 100 && !UdpPortBound(kGvcpPort); ++tries) QThread::msleep(20);
  if (!UdpPortBound(kGvcpPort)) {
    why = "the fake camera does not listen on the GigE Vision control port";
    return false;
  }
  return true;
}

// The fake camera's picture: pixel (x, y) of frame n is (x + y + n) mod 255.
// The frame's number follows from its first pixel; true when every pixel
// fits it.
bool ShowsDiagonalRamp(const ZelImage& image, int& first_pixel) {
  first_pixel = image.Row(0)[0];
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* const row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      if (row[x] != (x + y + first_pixel) % 255) return false;
    }
  }
  return true;
}

// The fake camera's Mono16 picture: pixel (x, y) of frame n is
// (256 (x + y + n) mod 65535) times a gain a hair below 1, so its top 8 bits
// are that over 256, one less where the gain takes it below a multiple of
// 256. The frame's number is found from the first row; true when every
// pixel fits it. With `pixel_bits`, the top 8 of that many bits, 255 past them.
bool ShowsMono16Ramp(const ZelImage& image, int pixel_bits, QString& why) {
  const int shift = pixel_bits == 0 ? 8 : pixel_bits - 8;
  const auto fits = [&](int n, int rows) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        const int top = static_cast<int>((256LL * (x + y + n)) % 65535 >> shift);
        const int value = image.Row(y)[x];
        if (top > 255 ? value != 255 : value != top && value != top - 1) return false;
      }
    }
    return true;
  };
  for (int n = 0; n < 65536; ++n) {
    if (fits(n, 1)) {
      if (fits(n, image.Height())) return true;
      why = QString("frame %1 fits the first row only").arg(n);
      return false;
    }
  }
  why = "no frame number fits the first row";
  return false;
}

// The fake camera's description with `format` its only pixel format, as a
// camera that sends nothing else: taken from the Aravis library, which the
// aravissrc plugin loads. Empty when the plugin or the description is missing.
QByteArray FakeCameraWithOnly(const QString& format) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return {};
  GstPluginFeature* const factory = GST_PLUGIN_FEATURE(gst_element_factory_find("aravissrc"));
  if (!factory) return {};
  GstPluginFeature* const loaded = gst_plugin_feature_load(factory);
  gst_object_unref(factory);
  if (!loaded) return {};
  gst_object_unref(loaded);
  GBytes* const bytes = g_resources_lookup_data("/org/aravis/arv-fake-camera.xml",
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* const data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  QString xml = QString::fromUtf8(data, static_cast<qsizetype>(size));
  g_bytes_unref(bytes);
  const QRegularExpression enumeration(
      QStringLiteral("<Enumeration Name=\"PixelFormat\".*?</Enumeration>"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch found = enumeration.match(xml);
  if (!found.hasMatch()) return {};
  QString formats = found.captured(0);
  const QRegularExpression entry(QStringLiteral("\\s*<EnumEntry Name=\"(\\w+)\".*?</EnumEntry>"),
                                 QRegularExpression::DotMatchesEverythingOption);
  bool kept = false;
  QString only;
  qsizetype last = 0;
  for (auto it = entry.globalMatch(formats); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    only += formats.mid(last, match.capturedStart(0) - last);
    if (match.captured(1) == format) {
      only += match.captured(0);
      kept = true;
    }
    last = match.capturedEnd(0);
  }
  only += formats.mid(last);
  if (!kept) return {};
  return xml.replace(found.capturedStart(0), found.capturedLength(0), only).toUtf8();
}

// The fake camera's colour picture (RGB or Bayer) is its diagonal ramp
// through one colour map, so in gray every pixel is the gray of its
// diagonal: (x, y) shows profile[(x + y) mod 255], with the profile read
// off the middle row. Exact for RGB; within `tolerance` for a demosaiced
// Bayer mosaic away from the border and from the map's wrap, where the
// demosaicer mixes its two ends. The profile must span most of the gray
// range: the colours came through, not a flat or mosaic picture.
bool ShowsColouredRamp(const ZelImage& image, int tolerance, QString& why) {
  const int middle = image.Height() / 2;
  std::vector<int> profile(255, -1);
  for (int x = 1; x + 1 < image.Width(); ++x) {
    profile[static_cast<std::size_t>((x + middle) % 255)] = image.Row(middle)[x];
  }
  if (std::count(profile.begin(), profile.end(), -1) != 0) {
    why = "the middle row does not cover the ramp";
    return false;
  }
  const auto [low, high] = std::minmax_element(profile.begin(), profile.end());
  if (*high - *low < 100) {
    why = QString("the gray profile spans %1 to %2 only").arg(*low).arg(*high);
    return false;
  }
  // The wrap: the largest step between neighbouring diagonals.
  int wrap = 0;
  for (int k = 0; k < 255; ++k) {
    if (std::abs(profile[(k + 1) % 255] - profile[k]) >
        std::abs(profile[(wrap + 1) % 255] - profile[wrap])) {
      wrap = k;
    }
  }
  const int margin = tolerance == 0 ? 0 : 2;
  for (int y = margin; y < image.Height() - margin; ++y) {
    for (int x = margin; x < image.Width() - margin; ++x) {
      const int k = (x + y) % 255;
      const int from_wrap = std::min((k - wrap + 255) % 255, (wrap - k + 255) % 255);
      if (tolerance > 0 && from_wrap <= 3) continue;
      const int value = image.Row(y)[x];
      if (std::abs(value - profile[static_cast<std::size_t>(k)]) > tolerance) {
        why = QString("(%1, %2) is %3, its diagonal %4")
                  .arg(x)
                  .arg(y)
                  .arg(value)
                  .arg(profile[static_cast<std::size_t>(k)]);
        return false;
      }
    }
  }
  return true;
}

// The RTSP camera's picture: squares of 8 x 8, the one at the top left red,
// its neighbours green, as gray within JPEG's error. Checked at each
// square's centre.
bool ShowsCheckers(const ZelImage& image, QString& why) {
  constexpr int kRed = 81;
  constexpr int kGreen = 144;
  constexpr int kTolerance = 12;
  for (int y = 4; y < image.Height(); y += 8) {
    for (int x = 4; x < image.Width(); x += 8) {
      const int expected = ((x / 8 + y / 8) % 2 == 0) ? kRed : kGreen;
      const int value = image.Row(y)[x];
      if (std::abs(value - expected) > kTolerance) {
        why = QString("(%1, %2) is %3, not %4").arg(x).arg(y).arg(value).arg(expected);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

class TestRealCameras : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  // The camera goes away while it streams: every capture from then on
  // returns within its time-out (and a little for GStreamer to notice);
  // after frames already under way and perhaps a time-out, the loss is
  // reported and stays, and the image keeps its picture throughout.
  void CheckCameraGoesAway(ZelVideo& video, ZelImage& image, CameraProcess& camera,
                           int timeout_ms) {
    camera.Kill();
    const int64_t bound = timeout_ms + 1000;
    int32_t code = 0;
    QElapsedTimer clock;
    for (int round = 0; round < 10 && code != Code(ZelVideoError::kDeviceLost); ++round) {
      const ZelImage before = image;
      clock.start();
      video.PrepareImage(image);
      video.Capture(image);
      code = LastError(video);
      QVERIFY2(clock.elapsed() < bound, qPrintable(QString::number(clock.elapsed())));
      QVERIFY2(code == 0 || code == Code(ZelVideoError::kFrameTimeout) ||
                   code == Code(ZelVideoError::kDeviceLost),
               video.LastErrorDetail().c_str());
      if (code != 0) QVERIFY(SamePicture(image, before));
    }
    QCOMPARE(code, Code(ZelVideoError::kDeviceLost));
    qInfo("after the camera went away: %s", video.LastErrorDetail().c_str());
    const ZelImage last = image;
    for (int round = 0; round < 2; ++round) {
      clock.start();
      video.PrepareImage(image);
      video.Capture(image);
      QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceLost));
      QVERIFY(clock.elapsed() < bound);
      QVERIFY(SamePicture(image, last));
    }
    clock.start();
    video.Close();
    QVERIFY2(clock.elapsed() < bound, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!video.IsOpen());
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  // A GigE Vision camera: found by name or as the first camera, its 512 x 512
  // diagonal ramp exactly, the next frame the next ramp, and the camera
  // killed while it streams.
  void gigeCamera_data() {
    QTest::addColumn<QByteArray>("camera");  // the Camera= value; empty: none
    QTest::newRow("first camera") << QByteArray();
    QTest::newRow("by name") << QByteArray("Aravis-Fake-GV01");
  }

  void gigeCamera() {
    QFETCH(QByteArray, camera);
    if (!own_network) QSKIP(("GigE Vision cameras: " + no_own_network_reason).c_str());
    CameraProcess fake;
    QString why;
    if (!StartFakeGigECamera(fake, why)) {
      if (why.contains("not installed")) QSKIP(qPrintable(why));
      QFAIL(qPrintable(why));
    }

    ZelVideo video;
    QByteArray text("[Video]\nSource=aravis\nTimeoutMs=2000\n");
    if (!camera.isEmpty()) text += "Camera=" + camera + "\n";
    OpenWith(video, dir_, text);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    ZelImage image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    QCOMPARE(image.Width(), 512);
    QCOMPARE(image.Height(), 512);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    int first = 0;
    QVERIFY(ShowsDiagonalRamp(image, first));

    video.PrepareImage(image);
    video.Capture(image);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    int second = 0;
    QVERIFY(ShowsDiagonalRamp(image, second));
    QVERIFY2(second != first, "the camera gave the same frame twice");

    CheckCameraGoesAway(video, image, fake, 2000);
  }

  // A camera that sends one pixel format only, in each format the fake
  // camera has: gray frames of its 512 x 512 picture. Mono16 becomes 8-bit
  // by its top bits; RGB and Bayer frames (demosaiced by bayer2rgb) give the
  // gray of the coloured ramp.
  void gigePixelFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("tolerance");    // -1: the Mono8 ramp exactly, -2: the Mono16 ramp
    QTest::addColumn<QByteArray>("keys");  // more of the [Video] section
    QTest::newRow("Mono8") << "Mono8" << -1 << QByteArray();
    QTest::newRow("Mono16") << "Mono16" << -2 << QByteArray();
    QTest::newRow("RGB8") << "RGB8" << 0 << QByteArray();
    for (const char* bayer : {"BayerBG8", "BayerGB8", "BayerGR8", "BayerRG8"}) {
      QTest::newRow(bayer) << bayer << 12 << QByteArray();
    }
    // PixelBits: the top 8 of the bits used of 16-bit frames; 8-bit ones left alone.
    QTest::newRow("Mono16, 16 bits used") << "Mono16" << -2 << QByteArray("PixelBits=16\n");
    QTest::newRow("Mono16, 12 bits used") << "Mono16" << -2 << QByteArray("PixelBits=12\n");
    QTest::newRow("Mono8, PixelBits given") << "Mono8" << -1 << QByteArray("PixelBits=12\n");
    QTest::newRow("RGB8, PixelBits given") << "RGB8" << 0 << QByteArray("PixelBits=10\n");
  }

  void gigePixelFormats() {
    QFETCH(QString, format);
    QFETCH(int, tolerance);
    QFETCH(QByteArray, keys);
    if (!own_network) QSKIP(("GigE Vision cameras: " + no_own_network_reason).c_str());
    const QByteArray xml = FakeCameraWithOnly(format);
    if (xml.isEmpty()) QSKIP("the fake camera's description is not at hand (libaravis-0.8-0)");
    const QString genicam = WriteTestFile(dir_, "fake-" + format + ".xml", xml);
    CameraProcess fake;
    QString why;
    if (!StartFakeGigECamera(fake, why, genicam)) {
      if (why.contains("not installed")) QSKIP(qPrintable(why));
      QFAIL(qPrintable(why));
    }

    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=aravis\nTimeoutMs=3000\n" + keys);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    ZelImage image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    QCOMPARE(image.Width(), 512);
    QCOMPARE(image.Height(), 512);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    if (tolerance == -1) {
      int first = 0;
      QVERIFY(ShowsDiagonalRamp(image, first));
    } else if (tolerance == -2) {
      const int pixel_bits = keys.startsWith("PixelBits=") ? keys.mid(10).trimmed().toInt() : 0;
      QVERIFY2(ShowsMono16Ramp(image, pixel_bits, why), qPrintable(why));
    } else {
      QVERIFY2(ShowsColouredRamp(image, tolerance, why), qPrintable(why));
    }
  }

  // A camera name Aravis does not find is reported as missing, in time.
  void gigeCameraMissing() {
    if (!own_network) QSKIP(("GigE Vision cameras: " + no_own_network_reason).c_str());
    ZelVideo video;
    QElapsedTimer clock;
    clock.start();
    OpenWith(video, dir_, "[Video]\nSource=aravis\nCamera=Zel-NoSuchCamera\nTimeoutMs=2000\n");
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceMissing));
    QVERIFY(!video.LastErrorDetail().empty());
    QVERIFY(!video.IsOpen());
  }

  // An RTSP camera: its 64 x 48 checkers within JPEG's error, the next
  // frame, and the server killed while it streams.
  void rtspCamera() {
    CameraProcess server;
    QString why;
    QVERIFY2(server.Start(QStringLiteral(ZEL_RTSP_CAMERA), {}, why), qPrintable(why));
    const QByteArray line = server.ReadLine();
    QVERIFY2(line.startsWith("port "), line.constData());
    const QByteArray uri = "rtsp://127.0.0.1:" + line.mid(5) + "/stream";

    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=uri\nUri=" + uri + "\nTimeoutMs=2000\n");
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    ZelImage image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    QCOMPARE(image.Width(), 64);
    QCOMPARE(image.Height(), 48);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    QVERIFY2(ShowsCheckers(image, why), qPrintable(why));

    video.PrepareImage(image);
    video.Capture(image);
    QVERIFY2(LastError(video) == 0, video.LastErrorDetail().c_str());
    QVERIFY2(ShowsCheckers(image, why), qPrintable(why));

    CheckCameraGoesAway(video, image, server, 2000);
  }
};

int main(int argc, char** argv) {
  // Before any thread starts: a namespace holds only the thread that enters it.
  own_network = EnterOwnNetwork(no_own_network_reason);
  QCoreApplication app(argc, argv);
  TestRealCameras test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_real_cameras.moc"
