#include "zel_gst_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <utility>

#include "gst_devices.h"
#include "gst_errors.h"
#include "gst_frame.h"
#include "gst_handles.h"
#include "gst_pipeline.h"

using zel::gst::BuildPipeline;
using zel::gst::CapsPtr;
using zel::gst::CapturePipeline;
using zel::gst::CheckFileUri;
using zel::gst::CopySample;
using zel::gst::Failure;
using zel::gst::FailureFromMessage;
using zel::gst::GstPtr;
using zel::gst::InitGstreamer;
using zel::gst::InsertJpegDecoder;
using zel::gst::MessagePtr;
using zel::gst::OffersJpegOnly;
using zel::gst::SamplePtr;

namespace {

using Code = ZelVideoError;
using Clock = std::chrono::steady_clock;

// Longest single wait, so that an error on the bus ends a wait for a state or
// a frame early instead of after the whole time-out.
constexpr std::chrono::milliseconds kPollSlice{20};

gint64 Nanoseconds(std::chrono::nanoseconds duration) {
  return std::max<gint64>(0, static_cast<gint64>(duration.count()));
}

}  // namespace

struct ZelGstCapture::Impl {
  explicit Impl(const ZelVideoConfig& video_config) : config(video_config) {}

  int32_t Fail(Code code, std::string text) {
    return zel::gst::Fail(code, std::move(text), detail);
  }
  int32_t Fail(const Failure& failure) {
    detail = failure.detail;
    return failure.code;
  }

  int32_t Build();
  int32_t Open();
  int32_t AddV4l2DecoderIfNeeded();
  int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout);
  int32_t PollBus();
  void Teardown();

  const ZelVideoConfig config;
  CapturePipeline built;
  GstPtr<GstBus> bus;
  bool playing = false;
  // An error the pipeline reported while running: it stopped streaming, so
  // every later grab reports it at once.
  int32_t failure = 0;
  std::string detail;
};

int32_t ZelGstCapture::Impl::Build() {
  if (built.pipeline) return 0;
  return BuildPipeline(config, built, detail);
}

int32_t ZelGstCapture::Impl::Open() {
  if (playing) return 0;
  if (const int32_t code = Build()) return code;
  if (config.source == ZelVideoSource::kUri) {
    if (const int32_t code = CheckFileUri(config.uri, detail)) return code;
  }
  if (config.source == ZelVideoSource::kAravis && !config.camera.empty()) {
    g_object_set(built.source, "camera-name", config.camera.c_str(), nullptr);
  }
  bus.reset(gst_element_get_bus(built.pipeline.get()));
  failure = 0;
  if (const int32_t code = AddV4l2DecoderIfNeeded()) {
    Teardown();
    return code;
  }

  const auto timeout = std::chrono::milliseconds(config.timeout_ms);
  const auto deadline = Clock::now() + timeout;
  if (gst_element_set_state(built.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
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
    gst_element_get_state(built.pipeline.get(), &current, &pending, 0);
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
  if (gst_element_set_state(built.source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    const int32_t code = PollBus();
    return code != 0 ? code : Fail(Code::kDeviceAccess, "The device could not be opened.");
  }
  const GstPtr<GstPad> pad(gst_element_get_static_pad(built.source, "src"));
  const CapsPtr offered(pad ? gst_pad_query_caps(pad.get(), nullptr) : nullptr);
  if (!offered || !OffersJpegOnly(*offered, config)) return 0;
  return InsertJpegDecoder(built, detail);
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

  GstAppSink* const appsink = GST_APP_SINK(built.sink.get());
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto wait = std::clamp<std::chrono::nanoseconds>(
        deadline - Clock::now(), std::chrono::nanoseconds::zero(), kPollSlice);
    const SamplePtr sample(gst_app_sink_try_pull_sample(appsink, Nanoseconds(wait)));
    if (sample) return CopySample(sample.get(), image, detail);
    // An error says more than the end of stream that may follow it.
    if ((failure = PollBus()) != 0) return failure;
    if (gst_app_sink_is_eos(appsink)) return Fail(Code::kStreamEnded, "The stream has ended.");
    if (Clock::now() >= deadline) {
      return Fail(Code::kFrameTimeout,
                  "No frame arrived within " + std::to_string(timeout.count()) + " ms.");
    }
  }
}

void ZelGstCapture::Impl::Teardown() {
  playing = false;
  if (built.pipeline) gst_element_set_state(built.pipeline.get(), GST_STATE_NULL);
  bus.reset();
  built = CapturePipeline();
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

std::vector<std::string> ZelGstCapture::ElementNames() const { return impl_->built.names; }

bool ZelGstCapture::NeedsJpegDecoder(const std::string& offered, const ZelVideoConfig& config) {
  if (std::string why; !InitGstreamer(why)) return false;
  const CapsPtr caps(gst_caps_from_string(offered.c_str()));
  return caps && OffersJpegOnly(*caps, config);
}
