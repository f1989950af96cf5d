// Tests of the GStreamer capture source: GStreamer's errors as codes, frames
// copied from hand-made samples, and real pipelines: the pipeline each source
// builds, the test pattern, files, a silent RTSP server, a network camera on
// the loopback and cameras of the test's own in the device monitor. The
// process runs in a network namespace of its own where one can be made.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zel/zel_video.h>
#include <zel/zel_video_config.h>
#include <zel_test/image_compare.h>
#include <zel_test/video_fixtures.h>

#include "gst_errors.h"
#include "gst_frame.h"
#include "gst_handles.h"
#include "zel_gst_capture.h"
#include "zel_worker.h"

using CfgError = ZelVideoConfigError;

namespace {

// A listening TCP socket on a free loopback port: its descriptor (-1 when
// none could be made), the port in `port` (0 then).
int ListenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A TCP port on the loopback that accepts connections (the kernel completes
// them) but never answers: an RTSP camera that never delivers.
class SilentServer {
 public:
  SilentServer() { fd_ = ListenOnLoopback(4, port_); }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A gray picture of noise that follows from `seed`: it compresses poorly, so
// even a small one fills the few KiB GStreamer looks at to tell a stream's type.
QImage Picture(int width, int height, uint32_t seed) {
  QImage picture(width, height, QImage::Format_Grayscale8);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      picture.scanLine(y)[x] = static_cast<uchar>(state >> 24);
    }
  }
  return picture;
}

bool ImageShows(const ZelImage& image, const QImage& picture) {
  if (image.Width() != picture.width() || image.Height() != picture.height()) return false;
  for (int y = 0; y < picture.height(); ++y) {
    if (std::memcmp(image.Row(y), picture.constScanLine(y), picture.width()) != 0) return false;
  }
  return true;
}

// A network camera on the loopback: an HTTP server that streams PNG pictures
// as multipart/x-mixed-replace parts (as MJPEG cameras do) when the test
// hands them over, and hangs up when told. Every wait is bounded.
class PartServer {
 public:
  static constexpr const char* kBoundary = "zelpart";

  PartServer() {
    listener_ = ListenOnLoopback(1, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~PartServer() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  PartServer(const PartServer&) = delete;
  PartServer& operator=(const PartServer&) = delete;

  int port() const { return port_; }
  QByteArray Uri() const { return "http://127.0.0.1:" + QByteArray::number(port_) + "/stream"; }

  void Send(const QByteArray& bytes) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(bytes);
    }
    changed_.notify_all();
  }
  void SendPicture(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    Send(QByteArray("--") + kBoundary + "\r\nContent-Type: image/png\r\nContent-Length: " +
         QByteArray::number(png.size()) + "\r\n\r\n" + png + "\r\n");
  }
  void HangUp() { Send(QByteArray()); }  // an empty message ends the connection

 private:
  // Waits up to 100 ms for `fd` to become readable; false when it did not.
  static bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 100) > 0;
  }
  bool Stopping() {
    const std::lock_guard lock(mutex_);
    return stop_;
  }
  void Run() {
    int connection = -1;
    for (int tries = 0; connection < 0 && tries < 300 && !Stopping(); ++tries) {
      if (Readable(listener_)) connection = ::accept(listener_, nullptr, nullptr);
    }
    if (connection < 0) return;
    QByteArray request;
    for (int tries = 0; !request.contains("\r\n\r\n") && tries < 300 && !Stopping(); ++tries) {
      char bytes[1024];
      if (!Readable(connection)) continue;
      const ssize_t got = ::recv(connection, bytes, sizeof(bytes), 0);
      if (got <= 0) break;
      request.append(bytes, static_cast<int>(got));
    }
    bool open = WriteAll(connection, QByteArray("HTTP/1.0 200 OK\r\nContent-Type: "
                                                "multipart/x-mixed-replace; boundary=") +
                                         kBoundary + "\r\n\r\n");
    while (open) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(60),
                             [this] { return stop_ || !queue_.empty(); }) ||
          stop_) {
        break;
      }
      const QByteArray bytes = queue_.front();
      queue_.pop_front();
      lock.unlock();
      open = !bytes.isEmpty() && WriteAll(connection, bytes);
    }
    ::close(connection);
  }
  static bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += sent;
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QByteArray> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// An HTTP server on the loopback that answers every request with one
// document, on as many connections as come, until it is destroyed.
class DocumentServer {
 public:
  DocumentServer(QByteArray type, QByteArray body)
      : type_(std::move(type)), body_(std::move(body)) {
    listener_ = ListenOnLoopback(8, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~DocumentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  DocumentServer(const DocumentServer&) = delete;
  DocumentServer& operator=(const DocumentServer&) = delete;

  QByteArray Uri(const char* path) const {
    return "http://127.0.0.1:" + QByteArray::number(port_) + path;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      QByteArray request;
      for (int tries = 0; !request.contains("\r\n\r\n") && tries < 40 && !stop_; ++tries) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0) continue;
        char bytes[1024];
        const ssize_t got = ::recv(connection, bytes, sizeof(bytes), 0);
        if (got <= 0) break;
        request.append(bytes, static_cast<int>(got));
      }
      const QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: " + type_ +
                               "\r\nContent-Length: " + QByteArray::number(body_.size()) +
                               "\r\nConnection: close\r\n\r\n" + body_;
      ::send(connection, reply.constData(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  QByteArray type_;
  QByteArray body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A camera the device monitor lists while a test asks for one: a live test
// pattern of 64 x 48 that offers raw frames or, like many webcams, JPEG
// frames only; or a camera whose driver hangs, reading a FIFO that no one
// writes: in opening (the state change blocks), or in streaming (the first
// frame never comes, and stopping waits for the read).
enum class TestCamera { kNone, kRaw, kJpeg, kHangsOpening, kHangsStreaming };
std::atomic<TestCamera> test_camera{TestCamera::kNone};
// The FIFO the hanging cameras read; set before any camera is made.
std::string hang_fifo;
// Set once the source element of the latest camera made is destroyed.
std::atomic<bool> camera_released{false};

void OnCameraReleased(gpointer /*data*/, GObject* /*element*/) { camera_released = true; }

// Opens and closes the write end of `fifo` for a while, so that whatever
// waits to open or read it goes on: each reader sees an end of file.
void LetGoOf(const std::string& fifo, std::chrono::milliseconds how_long) {
  const auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end && !camera_released) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs `work` and ends the whole test run when it has not returned within
// `limit`: a call that hangs cannot be taken back.
template <typename Work>
void MustReturnWithin(std::chrono::milliseconds limit, const char* what, Work work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread([shared, &work] {
    work();
    const std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->changed.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, limit, [&] { return shared->done; })) {
    qFatal("%s did not return within %lld ms", what, static_cast<long long>(limit.count()));
  }
}

// Counts a frame listener's calls and notes when each came; optionally slow,
// and says whether a call is under way.
class FrameCalls {
 public:
  explicit FrameCalls(std::chrono::milliseconds each = std::chrono::milliseconds(0))
      : state_(std::make_shared<State>()) {
    state_->each = each;
  }
  std::function<void()> Listener() const {
    return [state = state_] {
      state->inside = true;
      if (state->each.count() > 0) std::this_thread::sleep_for(state->each);
      const std::lock_guard lock(state->mutex);
      state->times.push_back(std::chrono::steady_clock::now());
      state->inside = false;
      state->changed.notify_all();
    };
  }
  // Whether `count` calls came within 5 s.
  bool WaitFor(int count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(5), [&] {
      return static_cast<int>(state_->times.size()) >= count;
    });
  }
  int Count() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->times.size());
  }
  // When call `index` (from 1) came.
  std::chrono::steady_clock::time_point At(int index) const {
    const std::lock_guard lock(state_->mutex);
    return state_->times.at(static_cast<std::size_t>(index - 1));
  }
  bool Inside() const { return state_->inside; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::chrono::milliseconds each{0};
    std::atomic<bool> inside{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace

struct ZelTestDevice {
  GstDevice parent;
};
struct ZelTestDeviceClass {
  GstDeviceClass parent_class;
};
G_DEFINE_TYPE(ZelTestDevice, zel_test_device, GST_TYPE_DEVICE)

// The camera's source in a bin: videotestsrc [! jpegenc], or a source on the FIFO.
static GstElement* ZelTestDeviceCreate(GstDevice* /*device*/, const gchar* name) {
  const std::string frames = "video/x-raw,format=GRAY8,width=64,height=48,framerate=30/1";
  std::string text =
      "videotestsrc is-live=true pattern=solid-color foreground-color=0xff606060 ! "
      "capsfilter caps=video/x-raw,width=64,height=48";
  switch (test_camera.load()) {
    case TestCamera::kJpeg:
      text += " ! jpegenc";
      break;
    case TestCamera::kHangsOpening:
      text = "filesrc location=" + hang_fifo + " ! capsfilter caps=" + frames;
      break;
    case TestCamera::kHangsStreaming:
      text = "multifilesrc location=" + hang_fifo + " caps=" + frames;
      break;
    default:
      break;
  }
  GError* error = nullptr;
  GstElement* const bin = gst_parse_bin_from_description(text.c_str(), TRUE, &error);
  if (error) {
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    return nullptr;
  }
  if (name) gst_object_set_name(GST_OBJECT(bin), name);
  camera_released = false;
  g_object_weak_ref(G_OBJECT(bin), OnCameraReleased, nullptr);
  return bin;
}

static void zel_test_device_class_init(ZelTestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = ZelTestDeviceCreate;
}
static void zel_test_device_init(ZelTestDevice* /*device*/) {}

struct ZelTestProvider {
  GstDeviceProvider parent;
};
struct ZelTestProviderClass {
  GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(ZelTestProvider, zel_test_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* ZelTestProviderProbe(GstDeviceProvider* /*provider*/) {
  const TestCamera camera = test_camera.load();
  if (camera == TestCamera::kNone) return nullptr;
  GstCaps* const caps = gst_caps_from_string(
      camera == TestCamera::kJpeg  ? "image/jpeg,width=64,height=48,framerate=30/1"
      : camera == TestCamera::kRaw ? "video/x-raw,format=I420,width=64,height=48,framerate=30/1"
                                   : "video/x-raw,format=GRAY8,width=64,height=48,framerate=30/1");
  GstDevice* const device =
      GST_DEVICE(g_object_new(zel_test_device_get_type(), "display-name", "Zel test camera",
                              "device-class", "Video/Source", "caps", caps, nullptr));
  gst_caps_unref(caps);
  return g_list_append(nullptr, device);
}

static void zel_test_provider_class_init(ZelTestProviderClass* klass) {
  GstDeviceProviderClass* const provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = ZelTestProviderProbe;
  gst_device_provider_class_set_static_metadata(provider, "Zel test cameras", "Video/Source",
                                                "Test cameras for ZelSample", "ZelSample");
}
static void zel_test_provider_init(ZelTestProvider* /*provider*/) {}

class TestGstCapture : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QCOMPARE(::mkfifo(QFile::encodeName(dir_.filePath("stream.fifo")).constData(), 0600), 0);
    QVERIFY(QFile::link(dir_.filePath("stream.fifo"), dir_.filePath("link-to-fifo.png")));
    QVERIFY(QFile::link("/dev/zero", dir_.filePath("link-to-zero.png")));
    QVERIFY(WriteTestFile(dir_, "not-a-device", "plain file").size() > 0);
    hang_fifo = QFile::encodeName(dir_.filePath("hang.fifo")).toStdString();
    QCOMPARE(::mkfifo(hang_fifo.c_str(), 0600), 0);
  }

  // The pipeline each source builds, without starting it. Aravis only builds
  // (starting it would search the networks for cameras); when the plugin is
  // not installed, building reports the missing element.
  void buildPipeline_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("elements");
    QTest::newRow("test, own size")
        << QByteArray("[Video]\nSource=test\n")
        << QStringList{"videotestsrc", "videoconvert", "capsfilter", "appsink"};
    QTest::newRow("test, scaled") << QByteArray("[Video]\nSource=test\nWidth=64\n")
                                  << QStringList{"videotestsrc", "videoconvert", "videoscale",
                                                 "capsfilter", "appsink"};
    QTest::newRow("v4l2") << QByteArray("[Video]\nSource=v4l2\nDevice=/dev/video0\n")
                          << QStringList{"v4l2src", "videoconvert", "capsfilter", "appsink"};
    QTest::newRow("uri") << QByteArray("[Video]\nSource=uri\nUri=rtsp://192.0.2.1/\n")
                         << QStringList{"uridecodebin3", "videoconvert", "capsfilter", "appsink"};
    QTest::newRow("aravis") << QByteArray(
                                   "[Video]\nSource=aravis\nCamera=Zel-NoSuchCamera\nHeight=100\n")
                            << QStringList{"aravissrc", "videoconvert", "videoscale", "capsfilter",
                                           "appsink"};
  }

  void buildPipeline() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, elements);
    ZelVideoConfig config;
    QCOMPARE(zel::ParseVideoConfig(text.toStdString(), config), CfgError::kNone);
    ZelGstCapture capture(config);
    const int32_t code = capture.Build();
    if (config.source == ZelVideoSource::kAravis && code == Code(ZelVideoError::kElementMissing)) {
      QVERIFY(capture.LastErrorDetail().find("aravissrc") != std::string::npos);
      QVERIFY(capture.ElementNames().empty());
      QSKIP("aravissrc is not installed (libaravis-0.8-0); the missing element was reported");
    }
    QCOMPARE(code, 0);
    QStringList names;
    for (const std::string& name : capture.ElementNames()) names << QString::fromStdString(name);
    QCOMPARE(names, elements);
  }

  // The real test pattern: frames of the configured size arrive, differ from
  // one capture to the next, and the device closes and opens again.
  void testPattern() {
    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=test\nWidth=160\nHeight=120\nFrameRate=30\n");
    QCOMPARE(LastError(video), 0);
    QVERIFY(video.IsOpen());

    ZelImage first;
    first.SetColorMode(ZelImage::kColor);  // a colour image of another size becomes a gray frame
    video.PrepareImage(first);
    video.Capture(first);
    QCOMPARE(LastError(video), 0);
    QCOMPARE(first.Width(), 160);
    QCOMPARE(first.Height(), 120);
    QCOMPARE(first.ColorMode(), int32_t{ZelImage::kGray});
    QCOMPARE(first.BitDepth(), 8);

    ZelImage second;
    video.PrepareImage(second);
    video.Capture(second);
    QCOMPARE(LastError(video), 0);
    QCOMPARE(second.Width(), 160);
    QVERIFY2(!SamePicture(first, second), "the moving pattern gave the same frame twice");

    video.Close();
    QVERIFY(!video.IsOpen());
    const ZelImage kept = second;
    video.Capture(second);
    QCOMPARE(LastError(video), Code(ZelVideoError::kNotOpen));
    QVERIFY(SamePicture(second, kept));
    video.Close();  // twice is harmless

    video.Open();
    QCOMPARE(LastError(video), 0);
    video.PrepareImage(second);
    video.Capture(second);
    QCOMPARE(LastError(video), 0);
    QCOMPARE(second.Height(), 120);
  }

  // The test pattern as 16-bit gray (each 8-bit level v as v * 257) with
  // PixelBits: its gray levels are those of the 8-bit pattern, shifted to the
  // top 8 of the bits used and white past their range.
  void testPatternPixelBits_data() {
    QTest::addColumn<int>("pixelBits");
    QTest::newRow("16: the 8-bit levels") << 16;
    QTest::newRow("14: brighter, the lightest white") << 14;
    QTest::newRow("10: black or white") << 10;
  }

  void testPatternPixelBits() {
    QFETCH(int, pixelBits);
    const auto levels = [this](const QByteArray& text) {
      ZelVideo video;
      OpenWith(video, dir_, text);
      ZelImage image;
      video.PrepareImage(image);
      video.Capture(image);
      std::set<int> found;
      for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) found.insert(image.Row(y)[x]);
      }
      return std::pair(LastError(video), found);
    };
    const auto [plain_code, plain] = levels("[Video]\nSource=test\n");
    const auto [deep_code, deep] =
        levels("[Video]\nSource=test\nPixelBits=" + QByteArray::number(pixelBits) + "\n");
    QCOMPARE(plain_code, 0);
    QCOMPARE(deep_code, 0);
    QVERIFY(plain.size() > 2);
    std::set<int> expected;
    for (const int v : plain) expected.insert(std::min(255, (v * 257) >> (pixelBits - 8)));
    QCOMPARE(deep, expected);
  }

  // The shipped test pattern file opens at its 640 x 480.
  void sampleTestPattern() {
    ZelVideo video;
    video.SetConfigFile(std::filesystem::path(ZEL_SOURCE_DIR) / "video" / "test_pattern.ini");
    video.Open();
    QCOMPARE(LastError(video), 0);
    ZelImage image;
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QCOMPARE(image.Width(), 640);
    QCOMPARE(image.Height(), 480);
  }

  // A component destroyed while open releases its device: a second one opens.
  void destroyWhileOpen() {
    const QByteArray text("[Video]\nSource=test\nWidth=64\nHeight=48\n");
    for (int round = 0; round < 2; ++round) {
      ZelVideo video;
      OpenWith(video, dir_, text);
      QCOMPARE(LastError(video), 0);
      ZelImage image;
      video.Capture(image);
      QCOMPARE(LastError(video), 0);
    }
  }

  // Each failure of Open from a real bad configuration: its code, the device
  // left closed, and no capture possible afterwards.
  void openFailures_data() {
    QTest::addColumn<QByteArray>("text");  // empty: no file at all
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("detail");  // how the detail starts
    QTest::newRow("missing file") << QByteArray() << Code(CfgError::kFileNotFound)
                                  << QByteArray("no such file");
    QTest::newRow("unknown source")
        << QByteArray("[Video]\nSource=firewire\n") << Code(CfgError::kUnknownSource)
        << QByteArray("line 2: Source 'firewire' is not test");
    QTest::newRow("bad number") << QByteArray("[Video]\nSource=test\nWidth=wide\n")
                                << Code(CfgError::kBadNumber)
                                << QByteArray("line 3: Width 'wide' is not a number");
    QTest::newRow("v4l2 device that does not exist")
        << QByteArray("[Video]\nSource=v4l2\nDevice=/dev/zel-no-such-video\n")
        << Code(ZelVideoError::kDeviceMissing)
        << QByteArray("no such device /dev/zel-no-such-video");
    QTest::newRow("file that does not exist")
        << QByteArray("[Video]\nSource=uri\nUri=file:///zel-no-such-dir/clip.png\n")
        << Code(ZelVideoError::kDeviceMissing)
        << QByteArray("no such file /zel-no-such-dir/clip.png");
    QTest::newRow("v4l2 device that is a plain file")
        << QByteArray("[Video]\nSource=v4l2\nDevice=%DIR%/not-a-device\n")
        << Code(ZelVideoError::kDeviceAccess) << QByteArray("%DIR%/not-a-device is not a device");
    // Sources that would block or read without end: a FIFO or a device.
    QTest::newRow("file that is a FIFO")
        << QByteArray("[Video]\nSource=uri\nUri=file://%DIR%/stream.fifo\n")
        << Code(ZelVideoError::kDeviceAccess)
        << QByteArray("%DIR%/stream.fifo is not a regular file");
    QTest::newRow("file that links to a FIFO")
        << QByteArray("[Video]\nSource=uri\nUri=file://%DIR%/link-to-fifo.png\n")
        << Code(ZelVideoError::kDeviceAccess)
        << QByteArray("%DIR%/link-to-fifo.png is not a regular file");
    QTest::newRow("file that is a device")
        << QByteArray("[Video]\nSource=uri\nUri=file:///dev/zero\n")
        << Code(ZelVideoError::kDeviceAccess) << QByteArray("/dev/zero is not a regular file");
    QTest::newRow("file that links to a device")
        << QByteArray("[Video]\nSource=uri\nUri=file://%DIR%/link-to-zero.png\n")
        << Code(ZelVideoError::kDeviceAccess)
        << QByteArray("%DIR%/link-to-zero.png is not a regular file");
    QTest::newRow("pushfile naming a FIFO")
        << QByteArray("[Video]\nSource=uri\nUri=pushfile://%DIR%/stream.fifo\nTimeoutMs=500\n")
        << Code(CfgError::kUnsupportedScheme)
        << QByteArray("line 3: the scheme pushfile is not a camera's");
    QTest::newRow("multifile naming a FIFO")
        << QByteArray("[Video]\nSource=uri\nUri=multifile://%DIR%/stream.fifo\nTimeoutMs=500\n")
        << Code(CfgError::kUnsupportedScheme)
        << QByteArray("line 3: the scheme multifile is not a camera's");
    QTest::newRow("multifile of /dev/zero")
        << QByteArray("[Video]\nSource=uri\nUri=multifile:///dev/zero\nTimeoutMs=500\n")
        << Code(CfgError::kUnsupportedScheme)
        << QByteArray("line 3: the scheme multifile is not a camera's");
    QTest::newRow("scheme no camera speaks")
        << QByteArray("[Video]\nSource=uri\nUri=zelnope://camera\n")
        << Code(CfgError::kUnsupportedScheme)
        << QByteArray("line 3: the scheme zelnope is not a camera's");
  }

  void openFailures() {
    QFETCH(QByteArray, text);
    QFETCH(int, code);
    QFETCH(QByteArray, detail);
    ZelVideo video;
    // Each is refused up front, never by waiting for a time-out.
    MustReturnWithin(std::chrono::seconds(5), "Open", [&] {
      if (text.isEmpty()) {
        video.SetConfigFile(dir_.filePath("no-such.ini").toStdString());
        video.Open();
      } else {
        OpenWith(video, dir_, text.replace("%DIR%", QFile::encodeName(dir_.path())));
      }
    });
    QCOMPARE(LastError(video), code);
    QVERIFY(!video.IsOpen());
    const QByteArray expected = detail.replace("%DIR%", QFile::encodeName(dir_.path()));
    QVERIFY2(QByteArray::fromStdString(video.LastErrorDetail()).startsWith(expected),
             video.LastErrorDetail().c_str());
    QVERIFY(QByteArray(ZelVideo::ErrorText(code)) != ZelVideo::ErrorText(0));

    ZelImage image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), Code(ZelVideoError::kNotOpen));
    QVERIFY(SamePicture(image, MarkedImage()));
  }

  // A camera that accepts the connection and never answers: Open gives up
  // at the time-out and tears the connection down, also when the time-out is
  // longer than the RTSP source's own wait for its server (20 s).
  void openTimesOut_data() {
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("short") << 300;
    QTest::newRow("beyond the source's own wait") << 21000;
  }

  void openTimesOut() {
    QFETCH(int, timeoutMs);
    const SilentServer server;
    QVERIFY(server.port() > 0);
    ZelVideo video;
    OpenWith(video, dir_,
             QByteArray("[Video]\nSource=uri\nUri=rtsp://127.0.0.1:") +
                 QByteArray::number(server.port()) +
                 "/stream\nTimeoutMs=" + QByteArray::number(timeoutMs) + "\n");
    QCOMPARE(LastError(video), Code(ZelVideoError::kOpenTimeout));
    QCOMPARE(video.LastErrorDetail(),
             "the device did not start: time-out after " + std::to_string(timeoutMs) + " ms");
    QVERIFY(!video.IsOpen());
  }

  // An HLS playlist on a web camera that names local files, as segments or
  // as a key: refused at once as a stream that cannot be opened, with no
  // assertion of the HTTP client, not left to the time-out.
  void playlistWithLocalFiles_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("segments") << QByteArray(
        "#EXTINF:2.0,\nfile:///etc/hostname\n#EXTINF:2.0,\nFILE:///etc/hostname\n");
    QTest::newRow("key") << QByteArray(
        "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/hostname\"\n#EXTINF:2.0,\nseg1.ts\n");
  }

  void playlistWithLocalFiles() {
    QFETCH(QByteArray, lines);
    const DocumentServer server(
        "application/vnd.apple.mpegurl",
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n" + lines + "#EXT-X-ENDLIST\n");
    static std::atomic<int> criticals{0};
    criticals = 0;
    const guint handler = g_log_set_handler(
        "libsoup", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }, nullptr);
    const auto restore = qScopeGuard([handler] { g_log_remove_handler("libsoup", handler); });
    ZelVideo video;
    OpenWith(video, dir_,
             "[Video]\nSource=uri\nUri=" + server.Uri("/live.m3u8") + "\nTimeoutMs=5000\n");
    QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceAccess));
    QVERIFY2(video.LastErrorDetail().find(
                 "The playlist names a resource that is not on the web: ") != std::string::npos,
             video.LastErrorDetail().c_str());
    QVERIFY(!video.IsOpen());
    QCOMPARE(criticals.load(), 0);
  }

  // Nothing listens on the port: the connection is refused at once.
  void connectionRefused() {
    int port = 0;
    {
      const SilentServer closed_again;
      port = closed_again.port();
    }
    ZelVideo video;
    OpenWith(video, dir_,
             QByteArray("[Video]\nSource=uri\nUri=rtsp://127.0.0.1:") + QByteArray::number(port) +
                 "/stream\nTimeoutMs=3000\n");
    QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceAccess));
  }

  // A source slower than the time-out: the capture gives up, keeping the
  // picture, and the device stays open.
  void frameTimesOut() {
    ZelVideo video;
    OpenWith(video, dir_,
             "[Video]\nSource=test\nWidth=32\nHeight=24\nFrameRate=1\nTimeoutMs=300\n");
    QCOMPARE(LastError(video), 0);
    ZelImage image;
    video.Capture(image);  // the frame that started the pipeline
    QCOMPARE(LastError(video), 0);

    image = MarkedImage();
    video.PrepareImage(image);
    video.Capture(image);  // the next one is a second away
    QCOMPARE(LastError(video), Code(ZelVideoError::kFrameTimeout));
    QVERIFY(SamePicture(image, MarkedImage()));
    QVERIFY(video.IsOpen());
  }

  // A stream that stops: a one-picture file gives its picture exactly (rows
  // 61 bytes wide, padded to 64 in GStreamer's buffer), then the end of the
  // stream, and the picture stays.
  void streamEnds() {
    const QImage picture = Picture(61, 17, 0);
    const QString png = dir_.filePath("still.png");
    QVERIFY(picture.save(png, "PNG"));

    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=uri\nUri=file://" + QFile::encodeName(png) + "\n");
    QCOMPARE(LastError(video), 0);
    ZelImage image;
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QVERIFY(ImageShows(image, picture));

    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), Code(ZelVideoError::kStreamEnded));
    QVERIFY(ImageShows(image, picture));
  }

  // A live network camera: each picture it sends is captured exactly; while
  // it sends nothing a capture times out; when it breaks off or sends what is
  // no picture, every later capture reports it at once, and the image keeps
  // the last picture throughout.
  void liveStream_data() {
    QTest::addColumn<bool>("hangUp");  // otherwise a damaged part
    QTest::addColumn<int>("code");
    QTest::newRow("camera hangs up") << true << Code(ZelVideoError::kStreamEnded);
    QTest::newRow("damaged part") << false << Code(ZelVideoError::kPipelineError);
  }

  void liveStream() {
    QFETCH(bool, hangUp);
    QFETCH(int, code);
    PartServer camera;
    QVERIFY(camera.port() > 0);
    const QImage first = Picture(61, 47, 1);
    const QImage second = Picture(61, 47, 2);
    camera.SendPicture(first);

    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=uri\nUri=" + camera.Uri() + "\nTimeoutMs=1000\n");
    QCOMPARE(LastError(video), 0);
    ZelImage image;
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QVERIFY(ImageShows(image, first));

    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), Code(ZelVideoError::kFrameTimeout));
    QVERIFY(ImageShows(image, first));

    camera.SendPicture(second);
    video.PrepareImage(image);
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QVERIFY(ImageShows(image, second));

    if (hangUp) {
      camera.HangUp();
    } else {
      camera.Send("--notourboundary\r\nContent-Type: image/png\r\n\r\nxx\r\n");
    }
    for (int round = 0; round < 2; ++round) {
      video.PrepareImage(image);
      video.Capture(image);
      QCOMPARE(LastError(video), code);
      QVERIFY(ImageShows(image, second));
    }
    video.Close();
    QVERIFY(!video.IsOpen());
  }

  // The same camera taken without waiting, as a live view does: each picture
  // is announced and taken once, nothing is taken while the camera is
  // silent, and its end or damage is reported at once, the picture kept.
  void takeNewFrames_data() { liveStream_data(); }

  void takeNewFrames() {
    QFETCH(bool, hangUp);
    QFETCH(int, code);
    PartServer camera;
    QVERIFY(camera.port() > 0);
    const QImage first = Picture(61, 47, 1);
    const QImage second = Picture(61, 47, 2);
    camera.SendPicture(first);

    FrameCalls calls;
    ZelVideo video;
    video.SetFrameListener(calls.Listener());
    ZelImage image;
    QVERIFY(!video.TakeNewFrame(image));
    QCOMPARE(LastError(video), Code(ZelVideoError::kNotOpen));
    OpenWith(video, dir_, "[Video]\nSource=uri\nUri=" + camera.Uri() + "\nTimeoutMs=2000\n");
    QCOMPARE(LastError(video), 0);
    QVERIFY(calls.WaitFor(1));
    QVERIFY(video.TakeNewFrame(image));
    QCOMPARE(LastError(video), 0);
    QVERIFY(ImageShows(image, first));
    const auto left = video.LastFrameTime();
    QVERIFY(left > std::chrono::steady_clock::time_point{});
    QVERIFY(left <= std::chrono::steady_clock::now());

    for (int round = 0; round < 3; ++round) {
      QVERIFY(!video.TakeNewFrame(image));
      QCOMPARE(LastError(video), Code(ZelVideoError::kNoNewFrame));
      QVERIFY(video.LastErrorDetail().empty());
      QVERIFY(ImageShows(image, first));
    }

    camera.SendPicture(second);
    QVERIFY(calls.WaitFor(2));
    QVERIFY(video.TakeNewFrame(image));
    QVERIFY(ImageShows(image, second));
    QVERIFY(video.LastFrameTime() > left);

    if (hangUp) {
      camera.HangUp();
    } else {
      camera.Send("--notourboundary\r\nContent-Type: image/png\r\n\r\nxx\r\n");
    }
    // The end comes through the pipeline a moment later.
    QElapsedTimer clock;
    clock.start();
    while (!video.TakeNewFrame(image) && LastError(video) == Code(ZelVideoError::kNoNewFrame) &&
           clock.elapsed() < 5000) {
      QTest::qWait(5);
    }
    QCOMPARE(LastError(video), code);
    QVERIFY(!video.LastErrorDetail().empty());
    QVERIFY(!video.TakeNewFrame(image));
    QCOMPARE(LastError(video), code);
    QVERIFY(ImageShows(image, second));
  }

  // Frames that come faster than they are taken are dropped, not queued: the
  // frame taken after several announcements is a recent one, and taking again
  // at once soon finds none newer.
  void newestFrameOnly() {
    FrameCalls calls;
    ZelVideo video;
    video.SetFrameListener(calls.Listener());
    OpenWith(video, dir_, "[Video]\nSource=test\nWidth=64\nHeight=48\nFrameRate=30\n");
    QCOMPARE(LastError(video), 0);
    QVERIFY(calls.WaitFor(6));
    ZelImage image;
    QVERIFY(video.TakeNewFrame(image));
    QCOMPARE(image.Width(), 64);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    // A queue would give the first frame, which left before the first call.
    QVERIFY(video.LastFrameTime() >= calls.At(3));
    QVERIFY(video.LastFrameTime() <= std::chrono::steady_clock::now());
    bool none_newer = false;
    for (int round = 0; round < 50 && !none_newer; ++round) {
      none_newer = !video.TakeNewFrame(image);
    }
    QVERIFY(none_newer);
    QCOMPARE(LastError(video), Code(ZelVideoError::kNoNewFrame));
    // Capture takes a newer frame than the one taken without waiting.
    const auto taken = video.LastFrameTime();
    video.Capture(image);
    QCOMPARE(LastError(video), 0);
    QVERIFY(video.LastFrameTime() > taken);
  }

  // The listener is kept across Close and Open, and is not running once
  // Close, SetFrameListener or the component's end has returned, even when
  // it is slow.
  void frameListener_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Close") << 0;
    QTest::newRow("SetFrameListener") << 1;
    QTest::newRow("destructor") << 2;
  }

  void frameListener() {
    QFETCH(int, how);
    FrameCalls calls(std::chrono::milliseconds(15));
    auto video = std::make_unique<ZelVideo>();
    video->SetFrameListener(calls.Listener());
    const QByteArray text("[Video]\nSource=test\nWidth=32\nHeight=24\nFrameRate=100\n");
    OpenWith(*video, dir_, text);
    QCOMPARE(LastError(*video), 0);
    QVERIFY(calls.WaitFor(3));
    video->Close();
    QVERIFY(!calls.Inside());
    const int closed = calls.Count();
    video->Open();  // the same listener for the next device
    QCOMPARE(LastError(*video), 0);
    QVERIFY(calls.WaitFor(closed + 3));
    if (how == 0) video->Close();
    if (how == 1) video->SetFrameListener({});
    if (how == 2) video.reset();
    QVERIFY(!calls.Inside());
    const int stopped = calls.Count();
    QTest::qWait(100);
    QCOMPARE(calls.Count(), stopped);
  }

  // Source=auto on a machine without cameras reports the device as missing.
  void autoWithoutCamera() {
    if (!QDir(QStringLiteral("/dev"))
             .entryList({QStringLiteral("video*")}, QDir::System)
             .isEmpty()) {
      QSKIP("this machine has video devices; Source=auto would open one");
    }
    ZelVideo video;
    OpenWith(video, dir_, "[Video]\nSource=auto\nTimeoutMs=3000\n");
    QCOMPARE(LastError(video), Code(ZelVideoError::kDeviceMissing));
    QVERIFY(!video.IsOpen());
  }

  // GStreamer's errors as codes, and the words: the element that posted the
  // error, its message and its debug text.
  void errorMessages_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("flow");  // the streaming thread's flow return; 1: none given
    QTest::addColumn<int>("code");
    const int none = 1;
    QTest::newRow("no such device") << "resource" << int(GST_RESOURCE_ERROR_NOT_FOUND) << none
                                    << Code(ZelVideoError::kDeviceMissing);
    QTest::newRow("device busy") << "resource" << int(GST_RESOURCE_ERROR_BUSY) << none
                                 << Code(ZelVideoError::kDeviceBusy);
    QTest::newRow("cannot open") << "resource" << int(GST_RESOURCE_ERROR_OPEN_READ) << none
                                 << Code(ZelVideoError::kDeviceAccess);
    QTest::newRow("not authorized") << "resource" << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << none
                                    << Code(ZelVideoError::kDeviceAccess);
    QTest::newRow("read failed") << "resource" << int(GST_RESOURCE_ERROR_READ) << none
                                 << Code(ZelVideoError::kDeviceLost);
    QTest::newRow("other resource error") << "resource" << int(GST_RESOURCE_ERROR_SETTINGS) << none
                                          << Code(ZelVideoError::kPipelineError);
    QTest::newRow("missing plugin") << "core" << int(GST_CORE_ERROR_MISSING_PLUGIN) << none
                                    << Code(ZelVideoError::kElementMissing);
    QTest::newRow("other core error") << "core" << int(GST_CORE_ERROR_STATE_CHANGE) << none
                                      << Code(ZelVideoError::kPipelineError);
    QTest::newRow("no decoder") << "stream" << int(GST_STREAM_ERROR_CODEC_NOT_FOUND) << none
                                << Code(ZelVideoError::kElementMissing);
    QTest::newRow("format") << "stream" << int(GST_STREAM_ERROR_FORMAT) << none
                            << Code(ZelVideoError::kNotNegotiated);
    QTest::newRow("stopped, not negotiated")
        << "stream" << int(GST_STREAM_ERROR_FAILED) << int(GST_FLOW_NOT_NEGOTIATED)
        << Code(ZelVideoError::kNotNegotiated);
    QTest::newRow("stopped, flow error")
        << "stream" << int(GST_STREAM_ERROR_FAILED) << int(GST_FLOW_ERROR)
        << Code(ZelVideoError::kPipelineError);
    QTest::newRow("stopped, no details")
        << "stream" << int(GST_STREAM_ERROR_FAILED) << none << Code(ZelVideoError::kPipelineError);
    QTest::newRow("library") << "library" << int(GST_LIBRARY_ERROR_INIT) << none
                             << Code(ZelVideoError::kPipelineError);
  }

  void errorMessages() {
    QFETCH(QString, domain);
    QFETCH(int, error);
    QFETCH(int, flow);
    QFETCH(int, code);
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    const GQuark quark = domain == "resource" ? GST_RESOURCE_ERROR
                         : domain == "core"   ? GST_CORE_ERROR
                         : domain == "stream" ? GST_STREAM_ERROR
                                              : GST_LIBRARY_ERROR;
    const zel::gst::ErrorPtr gerror(g_error_new_literal(quark, error, "it broke"));
    GstStructure* const details =
        flow == 1 ? nullptr
                  : gst_structure_new("details", "flow-return", G_TYPE_INT, flow, nullptr);
    QCOMPARE(zel::gst::CodeFromError(*gerror, details), code);

    const auto element = zel::gst::Adopt(gst_element_factory_make("fakesrc", "camera0"));
    QVERIFY(element);
    const zel::gst::MessagePtr message(gst_message_new_error_with_details(
        GST_OBJECT(element.get()), gerror.get(), "at line 7", details));
    const zel::gst::Failure failure = zel::gst::FailureFromMessage(message.get());
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.detail, std::string("camera0: it broke (at line 7)"));

    // An error without a sender or debug text still says what it can.
    const zel::gst::MessagePtr bare(gst_message_new_error(nullptr, gerror.get(), nullptr));
    const zel::gst::Failure plain = zel::gst::FailureFromMessage(bare.get());
    QCOMPARE(QString::fromStdString(plain.detail), QString("pipeline: it broke"));
  }

  // An error while frames stream: from a source element, the device stopped
  // delivering, unless the format is at fault; from any other element, as
  // before.
  void streamingErrors_data() {
    QTest::addColumn<QByteArray>("sender");  // a factory name; empty: no sender
    QTest::addColumn<int>("domain");         // 0 resource, 1 stream
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::newRow("source, read failed")
        << QByteArray("fakesrc") << 0 << int(GST_RESOURCE_ERROR_READ)
        << Code(ZelVideoError::kDeviceLost);
    QTest::newRow("source, connection lost")
        << QByteArray("fakesrc") << 0 << int(GST_RESOURCE_ERROR_OPEN_READ_WRITE)
        << Code(ZelVideoError::kDeviceLost);
    QTest::newRow("source, stream stopped")
        << QByteArray("fakesrc") << 1 << int(GST_STREAM_ERROR_FAILED)
        << Code(ZelVideoError::kDeviceLost);
    QTest::newRow("source, format") << QByteArray("fakesrc") << 1 << int(GST_STREAM_ERROR_FORMAT)
                                    << Code(ZelVideoError::kNotNegotiated);
    QTest::newRow("decoder, stream stopped")
        << QByteArray("jpegdec") << 1 << int(GST_STREAM_ERROR_FAILED)
        << Code(ZelVideoError::kPipelineError);
    QTest::newRow("no sender") << QByteArray() << 1 << int(GST_STREAM_ERROR_FAILED)
                               << Code(ZelVideoError::kPipelineError);
  }

  void streamingErrors() {
    QFETCH(QByteArray, sender);
    QFETCH(int, domain);
    QFETCH(int, error);
    QFETCH(int, code);
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    const zel::gst::ErrorPtr gerror(
        g_error_new_literal(domain == 0 ? GST_RESOURCE_ERROR : GST_STREAM_ERROR, error, "gone"));
    const auto element = zel::gst::Adopt(
        sender.isEmpty() ? nullptr : gst_element_factory_make(sender.constData(), "camera0"));
    QVERIFY(sender.isEmpty() || element);
    const zel::gst::MessagePtr message(gst_message_new_error(
        element ? GST_OBJECT(element.get()) : nullptr, gerror.get(), nullptr));
    const zel::gst::Failure failure = zel::gst::StreamingFailureFromMessage(message.get());
    QCOMPARE(failure.code, code);
    QVERIFY2(failure.detail.find("gone") != std::string::npos, failure.detail.c_str());
  }

  // A frame from the sink into an image: rows as the buffer lays them out
  // (padded, or with a stride of their own), 16-bit gray by the top 8 of the
  // bits used when PixelBits says how many, and every frame that cannot be
  // used refused with the picture kept.
  void frameCopy_data() {
    QTest::addColumn<QByteArray>("caps");  // empty: a sample without caps
    QTest::addColumn<int>("stride");       // 0: GStreamer's own layout, no video meta
    QTest::addColumn<int>("bytes");        // the buffer's size
    QTest::addColumn<int>("pixelBits");
    QTest::addColumn<int>("code");
    const QByteArray gray("video/x-raw,format=GRAY8,width=5,height=3,framerate=0/1");
    const QByteArray gray16("video/x-raw,format=GRAY16_LE,width=5,height=3,framerate=0/1");
    const int ok = 0;
    const int bad = Code(ZelVideoError::kBadFrame);
    QTest::newRow("rows padded to 4") << gray << 0 << 8 * 3 << 0 << ok;
    QTest::newRow("stride of its own") << gray << 7 << 7 * 2 + 5 << 0 << ok;
    QTest::newRow("8-bit, pixel bits ignored") << gray << 0 << 8 * 3 << 12 << ok;
    QTest::newRow("last row cut short") << gray << 7 << 7 * 2 + 4 << 0 << bad;
    QTest::newRow("stride below the width") << gray << 4 << 64 << 0 << bad;
    QTest::newRow("buffer too small") << gray << 0 << 8 * 3 - 1 << 0 << bad;
    QTest::newRow("16-bit, 16 bits used") << gray16 << 0 << 12 * 3 << 16 << ok;
    QTest::newRow("16-bit, 12 bits used, some past") << gray16 << 0 << 12 * 3 << 12 << ok;
    QTest::newRow("16-bit, 10 bits used") << gray16 << 0 << 12 * 3 << 10 << ok;
    QTest::newRow("16-bit, odd stride") << gray16 << 11 << 11 * 2 + 10 << 12 << ok;
    QTest::newRow("16-bit, last row cut short") << gray16 << 11 << 11 * 2 + 9 << 12 << bad;
    QTest::newRow("16-bit, stride below the row") << gray16 << 9 << 64 << 12 << bad;
    QTest::newRow("16-bit, no pixel bits") << gray16 << 0 << 12 * 3 << 0 << bad;
    QTest::newRow("not gray") << QByteArray("video/x-raw,format=RGB,width=5,height=3,framerate=0/1")
                              << 0 << 64 << 0 << bad;
    QTest::newRow("not video") << QByteArray("audio/x-raw") << 0 << 64 << 0 << bad;
    QTest::newRow("no caps") << QByteArray() << 0 << 64 << 0 << bad;
  }

  void frameCopy() {
    QFETCH(QByteArray, caps);
    QFETCH(int, stride);
    QFETCH(int, bytes);
    QFETCH(int, pixelBits);
    QFETCH(int, code);
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    const bool deep = caps.contains("GRAY16_LE");
    const auto byte_at = [](int i) { return (i * 3 + 1) & 0xff; };
    GstBuffer* const buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    QVERIFY(buffer);
    const auto unref_buffer = qScopeGuard([buffer] { gst_buffer_unref(buffer); });
    GstMapInfo map;
    QVERIFY(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
    for (int i = 0; i < bytes; ++i) map.data[i] = static_cast<guint8>(byte_at(i));
    gst_buffer_unmap(buffer, &map);
    if (stride > 0) {
      gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
      gint strides[GST_VIDEO_MAX_PLANES] = {stride};
      QVERIFY(gst_buffer_add_video_meta_full(
          buffer, GST_VIDEO_FRAME_FLAG_NONE,
          deep ? GST_VIDEO_FORMAT_GRAY16_LE : GST_VIDEO_FORMAT_GRAY8, 5, 3, 1, offsets, strides));
    }
    const zel::gst::CapsPtr sample_caps(caps.isEmpty() ? nullptr
                                                       : gst_caps_from_string(caps.constData()));
    const zel::gst::SamplePtr sample(gst_sample_new(buffer, sample_caps.get(), nullptr, nullptr));

    ZelImage image = MarkedImage();
    std::string detail;
    QCOMPARE(zel::gst::CopySample(sample.get(), image, pixelBits, detail), code);
    if (code != 0) {
      QVERIFY(!detail.empty());
      QVERIFY(SamePicture(image, MarkedImage()));
      return;
    }
    QCOMPARE(image.Width(), 5);
    QCOMPARE(image.Height(), 3);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    const int row_step = stride > 0 ? stride : (deep ? 12 : 8);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        int expected = byte_at(y * row_step + x);
        if (deep) {
          const int at = y * row_step + 2 * x;
          expected = std::min(255, (byte_at(at) | byte_at(at + 1) << 8) >> (pixelBits - 8));
        }
        QCOMPARE(int(image.Row(y)[x]), expected);
      }
    }
  }

  // Which cameras are given a JPEG decoder: those whose frames come as JPEG
  // only, at the asked rate.
  void jpegDecoderChoice_data() {
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<QByteArray>("rate");  // the FrameRate value; empty: none
    QTest::addColumn<bool>("decoder");
    const QByteArray slow_raw_fast_jpeg(
        "video/x-raw,format=YUY2,width=1280,height=720,framerate={ 10/1, 5/1 }; "
        "image/jpeg,width=1280,height=720,framerate={ 30/1, 15/1 }");
    QTest::newRow("raw only") << QByteArray("video/x-raw,format=YUY2,width=640,height=480")
                              << QByteArray() << false;
    QTest::newRow("JPEG only") << QByteArray("image/jpeg,width=1280,height=720,framerate=30/1")
                               << QByteArray() << true;
    QTest::newRow("raw and JPEG")
        << QByteArray("video/x-raw,format=YUY2,framerate=30/1; image/jpeg,framerate=30/1")
        << QByteArray("30") << false;
    QTest::newRow("raw too slow for the rate") << slow_raw_fast_jpeg << QByteArray("30") << true;
    QTest::newRow("raw at the camera's own rate") << slow_raw_fast_jpeg << QByteArray() << false;
    QTest::newRow("JPEG not at the rate either")
        << QByteArray("image/jpeg,framerate=15/1") << QByteArray("30") << false;
    QTest::newRow("H.264 only") << QByteArray("video/x-h264,framerate=30/1") << QByteArray()
                                << false;
    QTest::newRow("no caps") << QByteArray("not caps at all (") << QByteArray() << false;
  }

  void jpegDecoderChoice() {
    QFETCH(QByteArray, offered);
    QFETCH(QByteArray, rate);
    QFETCH(bool, decoder);
    QByteArray text("[Video]\nSource=v4l2\nDevice=/dev/video0\n");
    if (!rate.isEmpty()) text += "FrameRate=" + rate + "\n";
    ZelVideoConfig config;
    QCOMPARE(zel::ParseVideoConfig(text.toStdString(), config), CfgError::kNone);
    QCOMPARE(ZelGstCapture::NeedsJpegDecoder(offered.toStdString(), config), decoder);
  }

  // A camera that offers JPEG frames only is given a decoder and delivers gray
  // frames; one that offers raw frames keeps the direct path.
  void cameraFormats_data() {
    QTest::addColumn<int>("camera");
    QTest::addColumn<QStringList>("elements");  // after the source
    QTest::newRow("raw frames") << int(TestCamera::kRaw)
                                << QStringList{"videoconvert", "capsfilter", "appsink"};
    QTest::newRow("JPEG frames only")
        << int(TestCamera::kJpeg)
        << QStringList{"jpegdec", "videoconvert", "capsfilter", "appsink"};
  }

  void cameraFormats() {
    QFETCH(int, camera);
    QFETCH(QStringList, elements);
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    static const bool registered = gst_device_provider_register(
        nullptr, "zeltestcameras", GST_RANK_PRIMARY + 1, zel_test_provider_get_type());
    QVERIFY(registered);
    test_camera = static_cast<TestCamera>(camera);
    const auto no_camera = qScopeGuard([] { test_camera = TestCamera::kNone; });

    ZelVideoConfig config;
    QCOMPARE(zel::ParseVideoConfig("[Video]\nSource=auto\n", config), CfgError::kNone);
    ZelGstCapture capture(config);
    QVERIFY2(capture.Open() == 0, capture.LastErrorDetail().c_str());
    QStringList names;
    for (const std::string& name : capture.ElementNames()) names << QString::fromStdString(name);
    QCOMPARE(names.mid(1), elements);
    ZelImage image;
    QCOMPARE(capture.Grab(image, std::chrono::milliseconds(3000)), 0);
    QCOMPARE(image.Width(), 64);
    QCOMPARE(image.Height(), 48);
    QCOMPARE(image.ColorMode(), int32_t{ZelImage::kGray});
    // The camera shows gray 96 all over; JPEG may be a little off.
    for (const QPoint at : {QPoint(0, 0), QPoint(31, 23), QPoint(63, 47)}) {
      const int value = image.Row(at.y())[at.x()];
      QVERIFY2(std::abs(value - 96) <= 6, qPrintable(QString::number(value)));
    }
    QCOMPARE(capture.Close(), 0);
  }

  // The GStreamer source keeps its listener across Close and Open, and its
  // Close cuts the stopping pipeline off from it.
  void sourceKeepsListener() {
    ZelVideoConfig config;
    QCOMPARE(
        zel::ParseVideoConfig("[Video]\nSource=test\nWidth=32\nHeight=24\nFrameRate=100\n", config),
        CfgError::kNone);
    FrameCalls calls(std::chrono::milliseconds(5));
    ZelGstCapture capture(config);
    capture.SetFrameListener(calls.Listener());
    for (int round = 0; round < 2; ++round) {
      const int before = calls.Count();
      QVERIFY2(capture.Open() == 0, capture.LastErrorDetail().c_str());
      QVERIFY(calls.WaitFor(before + 3));
      QCOMPARE(capture.Close(), 0);
      QVERIFY(!calls.Inside());
      const int closed = calls.Count();
      QTest::qWait(50);
      QCOMPARE(calls.Count(), closed);
    }
  }

  // A worker runs its jobs in order, one at a time, on one thread other than
  // the caller's.
  void workerOrder() {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::thread::id caller = std::this_thread::get_id(), first;
    std::atomic<bool> same_thread{true};
    {
      zel::Worker worker;
      for (int job = 0; job < 20; ++job) {
        QVERIFY(worker.Post([&, job] {
          if (++inside > 1) overlapped = true;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          const std::lock_guard lock(mutex);
          if (job == 0) first = std::this_thread::get_id();
          if (std::this_thread::get_id() != first) same_thread = false;
          order.push_back(job);
          --inside;
        }));
      }
      worker.Retire(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      QVERIFY(!worker.Post([] {}));  // retired
    }
    QCOMPARE(order.size(), std::size_t{20});
    QVERIFY(std::is_sorted(order.begin(), order.end()));
    QVERIFY(!overlapped);
    QVERIFY(same_thread);
    QVERIFY(first != caller);
  }

  // Retire joins a worker whose jobs end by the deadline, with what they held
  // released; one whose job blocks is let go at the deadline and ends once
  // the job does, releasing what it held on its own thread.
  void workerRetire_data() {
    QTest::addColumn<bool>("blocks");
    QTest::newRow("ends in time") << false;
    QTest::newRow("blocks past the deadline") << true;
  }

  void workerRetire() {
    QFETCH(bool, blocks);
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    gate->open = !blocks;
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    zel::Worker worker;
    QVERIFY(worker.Post([gate, held = std::move(held)] {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->open; });
    }));
    MustReturnWithin(std::chrono::seconds(5), "Retire", [&] {
      worker.Retire(std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(blocks ? 100 : 5000));
    });
    QCOMPARE(watch.expired(), !blocks);
    if (!blocks) return;
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
      gate->changed.notify_all();
    }
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 5000);
  }

  // A process whose camera never lets go still ends, at once and cleanly:
  // the threads that start and stop the camera are owned and never hold the
  // exit beyond the camera's time-out.
  void exitWithHeldCamera_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("hangs opening") << "opening";
    QTest::newRow("hangs streaming") << "streaming";
  }

  void exitWithHeldCamera() {
    QFETCH(QString, how);
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--hold-camera", how, QString::fromStdString(hang_fifo)});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(10000);
    if (!ended) child.kill();
    QVERIFY2(ended, "the process did not end with its camera held");
    const QByteArray errors = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, errors.constData());
    QVERIFY2(!errors.contains("CRITICAL") && !errors.contains("terminate"), errors.constData());
  }

  // A camera whose driver hangs, in opening or in streaming: Open gives up at
  // the time-out, Close and the component's end return at once, the camera
  // is released on its own thread once its read lets go, and other cameras
  // open meanwhile. Hanging in opening, the stop arrives while the start is
  // still under way: it runs after the start, once the camera lets go.
  void hangingCamera_data() {
    QTest::addColumn<int>("camera");
    QTest::newRow("hangs opening") << int(TestCamera::kHangsOpening);
    QTest::newRow("hangs streaming") << int(TestCamera::kHangsStreaming);
  }

  void hangingCamera() {
    QFETCH(int, camera);
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    static const bool registered = gst_device_provider_register(
        nullptr, "zeltestcameras", GST_RANK_PRIMARY + 1, zel_test_provider_get_type());
    QVERIFY(registered);
    test_camera = static_cast<TestCamera>(camera);
    const auto no_camera = qScopeGuard([] { test_camera = TestCamera::kNone; });

    auto video = std::make_unique<ZelVideo>();
    QElapsedTimer clock;
    clock.start();
    MustReturnWithin(std::chrono::seconds(3), "Open of a hanging camera",
                     [&] { OpenWith(*video, dir_, "[Video]\nSource=auto\nTimeoutMs=300\n"); });
    // Within its time-out, and a little for the device monitor's list.
    QVERIFY2(clock.elapsed() < 300 + 700, qPrintable(QString::number(clock.elapsed())));
    qInfo("Open gave up after %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(LastError(*video), Code(ZelVideoError::kOpenTimeout));
    QCOMPARE(video->LastErrorDetail(),
             std::string("the device did not start: time-out after 300 ms"));
    QVERIFY(!video->IsOpen());
    ZelImage image = MarkedImage();
    MustReturnWithin(std::chrono::seconds(3), "Capture, Close and the end of the component", [&] {
      video->Capture(image);
      video->Close();
      video.reset();
    });
    QVERIFY(SamePicture(image, MarkedImage()));
    QVERIFY(!camera_released);  // still held by the read that never returns

    test_camera = TestCamera::kNone;
    ZelVideo other;
    MustReturnWithin(std::chrono::seconds(5), "Open of the test pattern",
                     [&] { OpenWith(other, dir_, "[Video]\nSource=test\nWidth=32\nHeight=24\n"); });
    QCOMPARE(LastError(other), 0);

    LetGoOf(hang_fifo, std::chrono::seconds(5));
    QVERIFY2(camera_released, "the pipeline was not released once the read let go");
  }
};

// The child process of exitWithHeldCamera: opens the camera that hangs as
// `how` says, gives it up at the time-out and ends.
int HoldCameraAndExit(const char* how, const char* fifo) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return 2;
  if (!gst_device_provider_register(nullptr, "zeltestcameras", GST_RANK_PRIMARY + 1,
                                    zel_test_provider_get_type())) {
    return 3;
  }
  hang_fifo = fifo;
  test_camera =
      std::strcmp(how, "opening") == 0 ? TestCamera::kHangsOpening : TestCamera::kHangsStreaming;
  ZelVideo video;
  video.SetConfigFile(std::filesystem::path(fifo).parent_path() / "held.ini");
  {
    std::FILE* const file = std::fopen(video.ConfigFile().c_str(), "w");
    if (!file) return 5;
    std::fputs("[Video]\nSource=auto\nTimeoutMs=300\n", file);
    std::fclose(file);
  }
  video.Open();
  int32_t code = 0;
  video.GetLastError(code);
  return code == Code(ZelVideoError::kOpenTimeout) ? 0 : 6;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hold-camera") == 0) {
    return HoldCameraAndExit(argv[2], argv[3]);
  }
  // The servers on the loopback are the test's own: in a network of its own
  // where that can be made (root), on the machine's loopback otherwise.
  std::string why;
  if (!EnterOwnNetwork(why)) qInfo("on the machine's loopback: %s", why.c_str());
  QCoreApplication app(argc, argv);
  TestGstCapture test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_gst_capture.moc"
