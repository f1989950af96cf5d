#include <zel/zel_gst_capture.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Code = ZelVideoError;
using Clock = std::chrono::steady_clock;

constexpr int32_t Value(Code code) { return static_cast<int32_t>(code); }

// Longest single wait, so that an error on the bus ends a wait for a state or
// a frame early instead of after the whole time-out.
constexpr std::chrono::milliseconds kPollSlice{20};

// The jitter buffer of an RTSP source, in ms: GStreamer's 2 s would make
// every grabbed frame 2 s old.
constexpr guint kRtspLatencyMs = 200;

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T>
using GstPtr = std::unique_ptr<T, ObjectUnref>;

struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Takes ownership of a new object, sinking a floating reference.
template <typename T>
GstPtr<T> Adopt(T* object) {
  if (object && g_object_is_floating(object)) gst_object_ref_sink(object);
  return GstPtr<T>(object);
}

// A buffer mapped as a video frame for reading, unmapped when it goes.
class ScopedVideoFrame {
 public:
  ScopedVideoFrame() = default;
  ~ScopedVideoFrame() {
    if (mapped_) gst_video_frame_unmap(&frame_);
  }
  ScopedVideoFrame(const ScopedVideoFrame&) = delete;
  ScopedVideoFrame& operator=(const ScopedVideoFrame&) = delete;

  bool Map(const GstVideoInfo& info, GstBuffer* buffer) {
    mapped_ = gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
    return mapped_;
  }
  const GstVideoFrame& frame() const { return frame_; }

 private:
  GstVideoFrame frame_{};
  bool mapped_ = false;
};

gint64 Nanoseconds(std::chrono::nanoseconds duration) {
  return std::max<gint64>(0, static_cast<gint64>(duration.count()));
}

// gst_init once for the process, from whichever thread comes first.
bool InitGstreamer(std::string& detail) {
  static std::once_flag once;
  static bool ok = false;
  static std::string failure;
  std::call_once(once, [] {
    GError* raw = nullptr;
    ok = gst_init_check(nullptr, nullptr, &raw) != FALSE;
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (!ok) failure = error ? error->message : "GStreamer could not be initialised.";
  });
  if (!ok) detail = failure;
  return ok;
}

struct Failure {
  int32_t code = 0;
  std::string detail;
};

int32_t CodeFromError(const GError& error, const GstStructure* details) {
  if (error.domain == GST_RESOURCE_ERROR) {
    switch (error.code) {
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return Value(Code::kDeviceMissing);
      case GST_RESOURCE_ERROR_BUSY:
        return Value(Code::kDeviceBusy);
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_OPEN_WRITE:
      case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return Value(Code::kDeviceAccess);
      case GST_RESOURCE_ERROR_READ:
        return Value(Code::kDeviceLost);
      default:
        return Value(Code::kPipelineError);
    }
  }
  if (error.domain == GST_CORE_ERROR && error.code == GST_CORE_ERROR_MISSING_PLUGIN) {
    return Value(Code::kElementMissing);
  }
  if (error.domain == GST_STREAM_ERROR) {
    if (error.code == GST_STREAM_ERROR_CODEC_NOT_FOUND) return Value(Code::kElementMissing);
    if (error.code == GST_STREAM_ERROR_FORMAT) return Value(Code::kNotNegotiated);
    // A streaming thread that stopped says why in the details.
    gint flow = GST_FLOW_OK;
    if (details && gst_structure_get_int(details, "flow-return", &flow) &&
        flow == GST_FLOW_NOT_NEGOTIATED) {
      return Value(Code::kNotNegotiated);
    }
  }
  return Value(Code::kPipelineError);
}

Failure FailureFromMessage(GstMessage* message) {
  GError* raw_error = nullptr;
  gchar* raw_debug = nullptr;
  gst_message_parse_error(message, &raw_error, &raw_debug);
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  const std::unique_ptr<gchar, GFree> debug(raw_debug);
  const GstStructure* details = nullptr;
  gst_message_parse_error_details(message, &details);

  Failure failure;
  failure.code = error ? CodeFromError(*error, details) : Value(Code::kPipelineError);
  failure.detail = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "pipeline";
  failure.detail += ": ";
  failure.detail += error ? error->message : "unknown error";
  if (debug) failure.detail += std::string(" (") + debug.get() + ")";
  return failure;
}

// Asks the device monitor for its video sources on a thread of its own, so a
// provider that hangs cannot hold the caller beyond the time-out. The thread
// owns what it touches and ends by itself.
int32_t FindFirstCamera(std::chrono::milliseconds timeout, GstPtr<GstDevice>& device,
                        std::string& detail) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    GstPtr<GstDevice> device;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    const auto monitor = Adopt(gst_device_monitor_new());
    GstPtr<GstDevice> first;
    if (monitor) {
      gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
      GList* const devices = gst_device_monitor_get_devices(monitor.get());
      if (devices) first.reset(GST_DEVICE(gst_object_ref(devices->data)));
      g_list_free_full(devices, gst_object_unref);
    }
    const std::lock_guard lock(shared->mutex);
    shared->device = std::move(first);
    shared->done = true;
    shared->done_changed.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  if (!shared->done_changed.wait_for(lock, timeout, [&] { return shared->done; })) {
    detail = "The device monitor did not list its cameras within the time-out.";
    return Value(Code::kOpenTimeout);
  }
  if (!shared->device) {
    detail = "The device monitor lists no camera.";
    return Value(Code::kDeviceMissing);
  }
  device = std::move(shared->device);
  return 0;
}

// A file URI must name a regular file: reading a FIFO or a device would block
// the pipeline's thread beyond any time-out, and stopping it would wait too.
int32_t CheckFileUri(const std::string& uri, std::string& detail) {
  if (!gst_uri_has_protocol(uri.c_str(), "file")) return 0;
  GError* raw_error = nullptr;
  const std::unique_ptr<gchar, GFree> path(g_filename_from_uri(uri.c_str(), nullptr, &raw_error));
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!path) {
    detail = error ? error->message : "The file URI names no file.";
    return Value(Code::kDeviceMissing);
  }
  std::error_code ec;
  const auto type = std::filesystem::status(path.get(), ec).type();
  if (type == std::filesystem::file_type::not_found) {
    detail = std::string("No file ") + path.get() + ".";
    return Value(Code::kDeviceMissing);
  }
  if (ec || type != std::filesystem::file_type::regular) {
    detail = std::string(path.get()) + " is not a regular file.";
    return Value(Code::kDeviceAccess);
  }
  return 0;
}

// uridecodebin3: links the first video pad to the converter.
void OnPadAdded(GstElement* /*decoder*/, GstPad* pad, gpointer converter) {
  const GstPtr<GstPad> sink_pad(gst_element_get_static_pad(GST_ELEMENT(converter), "sink"));
  if (!sink_pad || gst_pad_is_linked(sink_pad.get())) return;
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  if (!caps || gst_caps_is_empty(caps.get())) return;
  const char* const media = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  if (!g_str_has_prefix(media, "video/")) return;
  gst_pad_link(pad, sink_pad.get());
}

// uridecodebin3: decodes the video streams only, so that a camera's sound
// neither costs decoding nor stalls on a pad that nothing reads.
gint OnSelectStream(GstElement* /*decoder*/, GstStreamCollection* /*collection*/, GstStream* stream,
                    gpointer /*unused*/) {
  const GstStreamType type = gst_stream_get_stream_type(stream);
  if (type & GST_STREAM_TYPE_VIDEO) return 1;
  if (type & (GST_STREAM_TYPE_AUDIO | GST_STREAM_TYPE_TEXT)) return 0;
  return -1;
}

// uridecodebin3: a shorter jitter buffer for network cameras.
void OnSourceSetup(GstElement* /*decoder*/, GstElement* source, gpointer /*unused*/) {
  GParamSpec* const latency = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "latency");
  if (latency && G_PARAM_SPEC_VALUE_TYPE(latency) == G_TYPE_UINT) {
    g_object_set(source, "latency", kRtspLatencyMs, nullptr);
  }
}

// The caps of raw frames, or of JPEG ones, at the asked rate when there is one.
CapsPtr FramesAt(const char* media, const ZelVideoConfig& config) {
  CapsPtr caps(gst_caps_new_empty_simple(media));
  if (config.frame_rate_num > 0) {
    gst_caps_set_simple(caps.get(), "framerate", GST_TYPE_FRACTION, config.frame_rate_num,
                        config.frame_rate_den, nullptr);
  }
  return caps;
}

// A camera that offers JPEG frames but no raw ones at the asked rate (many
// webcams deliver only MJPEG, or raw frames only at low rates) needs a
// decoder; one with raw frames keeps the direct path.
bool OffersJpegOnly(const GstCaps& offered, const ZelVideoConfig& config) {
  return !gst_caps_can_intersect(&offered, FramesAt("video/x-raw", config).get()) &&
         gst_caps_can_intersect(&offered, FramesAt("image/jpeg", config).get());
}

}  // namespace

struct ZelGstCapture::Impl {
  explicit Impl(const ZelVideoConfig& video_config) : config(video_config) {}

  int32_t Fail(Code code, std::string text) {
    detail = std::move(text);
    return Value(code);
  }
  int32_t Fail(const Failure& failure) {
    detail = failure.detail;
    return failure.code;
  }

  int32_t MakeElement(const char* factory, GstPtr<GstElement>& element);
  int32_t MakeSource(GstPtr<GstElement>& element);
  int32_t Build();
  int32_t BuildElements();
  int32_t Open();
  int32_t AddV4l2DecoderIfNeeded();
  int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout);
  int32_t PollBus();
  int32_t CopySample(GstSample* sample, ZelImage& image);
  void Teardown();

  const ZelVideoConfig config;
  GstPtr<GstElement> pipeline;
  GstElement* source = nullptr;   // owned by the pipeline
  GstElement* convert = nullptr;  // owned by the pipeline
  CapsPtr device_caps;            // Source=auto: what the camera found offers
  GstPtr<GstElement> sink;        // the appsink
  GstPtr<GstBus> bus;
  std::vector<std::string> names;
  bool playing = false;
  // An error the pipeline reported while running: it stopped streaming, so
  // every later grab reports it at once.
  int32_t failure = 0;
  std::string detail;
};

int32_t ZelGstCapture::Impl::MakeElement(const char* factory, GstPtr<GstElement>& element) {
  element = Adopt(gst_element_factory_make(factory, nullptr));
  if (!element) {
    return Fail(Code::kElementMissing,
                std::string("The GStreamer element '") + factory + "' is not installed.");
  }
  names.emplace_back(factory);
  return 0;
}

int32_t ZelGstCapture::Impl::MakeSource(GstPtr<GstElement>& element) {
  switch (config.source) {
    case ZelVideoSource::kTest:
      if (const int32_t code = MakeElement("videotestsrc", element)) return code;
      // Live colour bars that scroll: frames come at the frame rate and differ,
      // and the picture has structure for the transforms to show.
      g_object_set(element.get(), "is-live", TRUE, "horizontal-speed", 4, nullptr);
      gst_util_set_object_arg(G_OBJECT(element.get()), "pattern", "smpte");
      return 0;
    case ZelVideoSource::kV4l2:
      if (const int32_t code = MakeElement("v4l2src", element)) return code;
      g_object_set(element.get(), "device", config.device.c_str(), nullptr);
      return 0;
    case ZelVideoSource::kUri:
      if (const int32_t code = MakeElement("uridecodebin3", element)) return code;
      g_object_set(element.get(), "uri", config.uri.c_str(), nullptr);
      g_signal_connect(element.get(), "source-setup", G_CALLBACK(OnSourceSetup), nullptr);
      g_signal_connect(element.get(), "select-stream", G_CALLBACK(OnSelectStream), nullptr);
      return 0;
    case ZelVideoSource::kAuto: {
      GstPtr<GstDevice> device;
      if (const int32_t code =
              FindFirstCamera(std::chrono::milliseconds(config.timeout_ms), device, detail)) {
        return code;
      }
      device_caps.reset(gst_device_get_caps(device.get()));
      element = Adopt(gst_device_create_element(device.get(), nullptr));
      if (!element) return Fail(Code::kNoSource, "The camera found gives no source element.");
      GstElementFactory* const factory = gst_element_get_factory(element.get());
      names.emplace_back(factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                 : "device");
      return 0;
    }
    case ZelVideoSource::kAravis:
      // The camera is named at Open: naming it starts the camera search.
      return MakeElement("aravissrc", element);
  }
  return Fail(Code::kNoSource, "The configuration names no known source.");
}

int32_t ZelGstCapture::Impl::Build() {
  if (pipeline) return 0;
  if (std::string why; !InitGstreamer(why)) return Fail(Code::kInitFailed, why);
  names.clear();
  const int32_t code = BuildElements();
  if (code != 0) names.clear();
  return code;
}

int32_t ZelGstCapture::Impl::BuildElements() {
  auto bin = Adopt(gst_pipeline_new("zel-capture"));
  GstPtr<GstElement> src, convert, scale, filter, appsink;
  if (!bin) return Fail(Code::kPipelineError, "No pipeline could be made.");
  if (const int32_t code = MakeSource(src)) return code;
  // The camera the device monitor found says what it offers without being opened.
  GstPtr<GstElement> decoder;
  if (device_caps && OffersJpegOnly(*device_caps, config)) {
    if (const int32_t code = MakeElement("jpegdec", decoder)) return code;
  }
  if (const int32_t code = MakeElement("videoconvert", convert)) return code;
  const bool scaled = config.width > 0 || config.height > 0;
  if (scaled) {
    if (const int32_t code = MakeElement("videoscale", scale)) return code;
  }
  if (const int32_t code = MakeElement("capsfilter", filter)) return code;
  if (const int32_t code = MakeElement("appsink", appsink)) return code;

  const CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", nullptr));
  if (config.width > 0) gst_caps_set_simple(caps.get(), "width", G_TYPE_INT, config.width, nullptr);
  if (config.height > 0) {
    gst_caps_set_simple(caps.get(), "height", G_TYPE_INT, config.height, nullptr);
  }
  // A stream's rate is its own; the other sources are asked for the rate.
  if (config.frame_rate_num > 0 && config.source != ZelVideoSource::kUri) {
    gst_caps_set_simple(caps.get(), "framerate", GST_TYPE_FRACTION, config.frame_rate_num,
                        config.frame_rate_den, nullptr);
  }
  g_object_set(filter.get(), "caps", caps.get(), nullptr);

  // Only the newest frame is kept; frames are handed over as they come, not on the clock.
  gst_app_sink_set_max_buffers(GST_APP_SINK(appsink.get()), 1);
  gst_app_sink_set_drop(GST_APP_SINK(appsink.get()), TRUE);
  g_object_set(appsink.get(), "sync", FALSE, "enable-last-sample", FALSE, nullptr);

  GstBin* const as_bin = GST_BIN(bin.get());
  gst_bin_add_many(as_bin, src.get(), convert.get(), filter.get(), appsink.get(), nullptr);
  if (scale) gst_bin_add(as_bin, scale.get());
  if (decoder) gst_bin_add(as_bin, decoder.get());

  bool linked = true;
  if (config.source == ZelVideoSource::kUri) {
    // The decoder's pads appear once it knows the stream.
    g_signal_connect(src.get(), "pad-added", G_CALLBACK(OnPadAdded), convert.get());
  } else if (decoder) {
    linked = gst_element_link_many(src.get(), decoder.get(), convert.get(), nullptr);
  } else {
    linked = gst_element_link(src.get(), convert.get());
  }
  if (scale) {
    linked = linked && gst_element_link_many(convert.get(), scale.get(), filter.get(), nullptr);
  } else {
    linked = linked && gst_element_link(convert.get(), filter.get());
  }
  linked = linked && gst_element_link(filter.get(), appsink.get());
  if (!linked) return Fail(Code::kPipelineError, "The pipeline's elements could not be linked.");

  source = src.get();
  this->convert = convert.get();
  sink = std::move(appsink);
  pipeline = std::move(bin);
  return 0;
}

int32_t ZelGstCapture::Impl::Open() {
  if (playing) return 0;
  if (const int32_t code = Build()) return code;
  if (config.source == ZelVideoSource::kUri) {
    if (const int32_t code = CheckFileUri(config.uri, detail)) return code;
  }
  if (config.source == ZelVideoSource::kAravis && !config.camera.empty()) {
    g_object_set(source, "camera-name", config.camera.c_str(), nullptr);
  }
  bus.reset(gst_element_get_bus(pipeline.get()));
  failure = 0;
  if (const int32_t code = AddV4l2DecoderIfNeeded()) {
    Teardown();
    return code;
  }

  const auto timeout = std::chrono::milliseconds(config.timeout_ms);
  const auto deadline = Clock::now() + timeout;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    int32_t code = PollBus();
    if (code == 0) code = Fail(Code::kPipelineError, "The pipeline refused to start.");
    Teardown();
    return code;
  }
  // A live sink reaches PLAYING only with its first frame, so a running
  // pipeline has a frame for the first grab.
  for (;;) {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &current, &pending, 0);
    if (current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) {
      playing = true;
      return 0;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      Teardown();
      return Fail(Code::kOpenTimeout,
                  "The device did not start within " + std::to_string(config.timeout_ms) + " ms.");
    }
    const auto wait = std::min<std::chrono::nanoseconds>(deadline - now, kPollSlice);
    const MessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), Nanoseconds(wait),
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_STATE_CHANGED |
                                    GST_MESSAGE_ASYNC_DONE)));
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      const Failure why = FailureFromMessage(message.get());
      Teardown();
      return Fail(why);
    }
  }
}

// A V4L2 device says which formats it offers only once it is open, so it is
// opened (READY) on its own first. When it offers JPEG frames only, a decoder
// goes between it and the converter; otherwise the pipeline stays as built.
int32_t ZelGstCapture::Impl::AddV4l2DecoderIfNeeded() {
  if (config.source != ZelVideoSource::kV4l2) return 0;
  if (gst_element_set_state(source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    const int32_t code = PollBus();
    return code != 0 ? code : Fail(Code::kDeviceAccess, "The device could not be opened.");
  }
  const GstPtr<GstPad> pad(gst_element_get_static_pad(source, "src"));
  const CapsPtr offered(pad ? gst_pad_query_caps(pad.get(), nullptr) : nullptr);
  if (!offered || !OffersJpegOnly(*offered, config)) return 0;

  GstPtr<GstElement> decoder;
  if (const int32_t code = MakeElement("jpegdec", decoder)) return code;
  // Listed after the source, in the order of the pipeline.
  std::rotate(names.begin() + 1, names.end() - 1, names.end());
  gst_element_unlink(source, convert);
  gst_bin_add(GST_BIN(pipeline.get()), decoder.get());
  if (!gst_element_link_many(source, decoder.get(), convert, nullptr)) {
    return Fail(Code::kPipelineError, "The JPEG decoder could not be linked.");
  }
  return 0;
}

int32_t ZelGstCapture::Impl::PollBus() {
  if (!bus) return 0;
  const MessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
  return message ? Fail(FailureFromMessage(message.get())) : 0;
}

int32_t ZelGstCapture::Impl::Grab(ZelImage& image, std::chrono::milliseconds timeout) {
  if (!playing) return Fail(Code::kNotOpen, "The device is not open.");
  if (failure != 0) return failure;
  if ((failure = PollBus()) != 0) return failure;

  GstAppSink* const appsink = GST_APP_SINK(sink.get());
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto wait = std::clamp<std::chrono::nanoseconds>(
        deadline - Clock::now(), std::chrono::nanoseconds::zero(), kPollSlice);
    const SamplePtr sample(gst_app_sink_try_pull_sample(appsink, Nanoseconds(wait)));
    if (sample) return CopySample(sample.get(), image);
    // An error says more than the end of stream that may follow it.
    if ((failure = PollBus()) != 0) return failure;
    if (gst_app_sink_is_eos(appsink)) return Fail(Code::kStreamEnded, "The stream has ended.");
    if (Clock::now() >= deadline) {
      return Fail(Code::kFrameTimeout,
                  "No frame arrived within " + std::to_string(timeout.count()) + " ms.");
    }
  }
}

int32_t ZelGstCapture::Impl::CopySample(GstSample* sample, ZelImage& image) {
  GstCaps* const caps = gst_sample_get_caps(sample);
  GstBuffer* const buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  gst_video_info_init(&info);
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
    return Fail(Code::kBadFrame, "A frame came without a readable format.");
  }
  const int32_t width = GST_VIDEO_INFO_WIDTH(&info);
  const int32_t height = GST_VIDEO_INFO_HEIGHT(&info);
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_GRAY8 ||
      !ZelImage::IsValidSize(width, height)) {
    return Fail(Code::kBadFrame, "A frame came in a format or size that cannot be used.");
  }
  ScopedVideoFrame mapped;
  if (!mapped.Map(info, buffer)) return Fail(Code::kBadFrame, "A frame could not be read.");

  // The rows as the buffer lays them out, checked against the mapped memory.
  const GstVideoFrame& frame = mapped.frame();
  const auto* const data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const auto* const begin = static_cast<const uint8_t*>(frame.map[0].data);
  const auto available = static_cast<int64_t>(frame.map[0].size);
  if (!data || !begin || data < begin || stride < width ||
      (data - begin) + stride * (height - 1) + width > available) {
    return Fail(Code::kBadFrame, "A frame holds fewer bytes than its size needs.");
  }

  const bool same_format = image.Width() == width && image.Height() == height &&
                           image.ColorMode() == ZelImage::kGray && image.BitDepth() == 8;
  if (!same_format && !image.Reset(width, height, ZelImage::kGray)) {
    return Fail(Code::kBadFrame, "A frame is too large for an image.");
  }
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(image.Row(y), data + y * stride, static_cast<std::size_t>(width));
  }
  return 0;
}

void ZelGstCapture::Impl::Teardown() {
  playing = false;
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  bus.reset();
  sink.reset();
  source = nullptr;
  convert = nullptr;
  device_caps.reset();
  pipeline.reset();
  names.clear();
}

ZelGstCapture::ZelGstCapture(const ZelVideoConfig& config)
    : impl_(std::make_unique<Impl>(config)) {}

ZelGstCapture::~ZelGstCapture() { impl_->Teardown(); }

int32_t ZelGstCapture::Open() { return impl_->Open(); }

int32_t ZelGstCapture::Grab(ZelImage& image, std::chrono::milliseconds timeout) {
  return impl_->Grab(image, timeout);
}

int32_t ZelGstCapture::Close() {
  impl_->Teardown();
  return 0;
}

std::string ZelGstCapture::LastErrorDetail() const { return impl_->detail; }

int32_t ZelGstCapture::Build() { return impl_->Build(); }

std::vector<std::string> ZelGstCapture::ElementNames() const { return impl_->names; }

bool ZelGstCapture::NeedsJpegDecoder(const std::string& offered, const ZelVideoConfig& config) {
  if (std::string why; !InitGstreamer(why)) return false;
  const CapsPtr caps(gst_caps_from_string(offered.c_str()));
  return caps && OffersJpegOnly(*caps, config);
}
