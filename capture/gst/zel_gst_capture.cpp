#include "zel_gst_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "gst_devices.h"
#include "gst_errors.h"
#include "gst_frame.h"
#include "gst_handles.h"
#include "gst_pipeline.h"
#include "zel_worker.h"

using zel::Worker;
using zel::gst::BuildPipeline;
using zel::gst::CapsPtr;
using zel::gst::CapturePipeline;
using zel::gst::CheckDeviceNode;
using zel::gst::CheckFileUri;
using zel::gst::CopySample;
using zel::gst::DemosaicBayerFrames;
using zel::gst::Fail;
using zel::gst::Failure;
using zel::gst::FailureFromMessage;
using zel::gst::GstPtr;
using zel::gst::InitGstreamer;
using zel::gst::InsertJpegDecoder;
using zel::gst::MessagePtr;
using zel::gst::OffersJpegOnly;
using zel::gst::SamplePtr;
using zel::gst::StreamingFailureFromMessage;

namespace {

using Code = ZelVideoError;
using Clock = std::chrono::steady_clock;

// Longest single wait, so that an error on the bus ends a wait for a state or
// a frame early instead of after the whole time-out.
constexpr std::chrono::milliseconds kPollSlice{20};

gint64 Nanoseconds(std::chrono::nanoseconds duration) {
  return std::max<gint64>(0, static_cast<gint64>(duration.count()));
}

// The error waiting on `bus`, if any: 0, or its code with its words in
// `detail`; `streaming` says the error came while frames were streaming.
int32_t PopError(GstBus* bus, std::string& detail, bool streaming = false) {
  if (!bus) return 0;
  const MessagePtr message(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
  if (!message) return 0;
  Failure failure =
      streaming ? StreamingFailureFromMessage(message.get()) : FailureFromMessage(message.get());
  detail = std::move(failure.detail);
  return failure.code;
}

// One end of a piece of work that runs on a thread of its own: the thread
// finishes it, the caller waits for it with a deadline. What the work needs
// is owned by the thread, so a caller that stops waiting loses nothing and
// blocks on nothing.
class Completion {
 public:
  void Finish(int32_t code, std::string detail) {
    const std::lock_guard lock(mutex_);
    code_ = code;
    detail_ = std::move(detail);
    done_ = true;
    changed_.notify_all();
  }
  // Whether the work was finished by `deadline`.
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return done_; });
  }
  bool Done() {
    const std::lock_guard lock(mutex_);
    return done_;
  }
  // The outcome, once Done.
  int32_t Code(std::string& detail) {
    const std::lock_guard lock(mutex_);
    detail = detail_;
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int32_t code_ = 0;
  std::string detail_;
};

// What one pipeline's streaming threads tell the capture: that a frame is
// ready (the listener), and when each recent frame left the source (by its
// timestamp). Shared with the pipeline's callbacks, which may outlive the
// capture while a pipeline that will not stop is released; its listener is
// cleared when the capture lets go of the pipeline.
class FrameSignal {
 public:
  void SetListener(std::function<void()> listener) {
    const std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }
  // Called on a streaming thread once a new frame is in the sink. Holding the
  // mutex through the call is what lets SetListener promise that the old
  // listener is not running once it returns.
  void Notify() {
    const std::lock_guard lock(listener_mutex_);
    if (listener_) listener_();
  }
  // A frame with timestamp `pts` left the source at `at`.
  void Left(GstClockTime pts, Clock::time_point at) {
    const std::lock_guard lock(times_mutex_);
    left_[next_] = {pts, at};
    next_ = (next_ + 1) % left_.size();
    latest_ = at;
  }
  // When the frame with timestamp `pts` left the source; the latest frame's
  // time when it carries none or is no longer remembered.
  Clock::time_point LeftAt(GstClockTime pts) const {
    const std::lock_guard lock(times_mutex_);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      for (const Departure& departure : left_) {
        if (departure.pts == pts) return departure.at;
      }
    }
    return latest_;
  }

 private:
  struct Departure {
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    Clock::time_point at{};
  };
  std::mutex listener_mutex_;
  std::function<void()> listener_;
  mutable std::mutex times_mutex_;
  // More than the frames between the source and the sink at any moment.
  std::array<Departure, 16> left_{};
  std::size_t next_ = 0;
  Clock::time_point latest_{};
};

void ReleaseSignal(gpointer signal) { delete static_cast<std::shared_ptr<FrameSignal>*>(signal); }

FrameSignal& SignalOf(gpointer data) { return **static_cast<std::shared_ptr<FrameSignal>*>(data); }

GstFlowReturn OnNewSample(GstAppSink* /*sink*/, gpointer data) {
  SignalOf(data).Notify();
  return GST_FLOW_OK;
}

GstPadProbeReturn OnFrameLeft(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  if (GstBuffer* const buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    SignalOf(data).Left(GST_BUFFER_PTS(buffer), Clock::now());
  }
  return GST_PAD_PROBE_OK;
}

// Hooks `signal` to the built pipeline: the sink's new-sample callback, and a
// probe where frames leave the source: its src pad where it has a fixed one,
// otherwise (a decoder bin whose pads come with the stream) the converter's
// sink pad, which takes the source's frames as they leave it.
void Attach(CapturePipeline& built, const std::shared_ptr<FrameSignal>& signal) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnNewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(built.sink.get()), &callbacks,
                             new std::shared_ptr<FrameSignal>(signal), ReleaseSignal);
  GstPtr<GstPad> pad(gst_element_get_static_pad(built.source, "src"));
  if (!pad) pad.reset(gst_element_get_static_pad(built.convert, "sink"));
  if (pad) {
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnFrameLeft,
                      new std::shared_ptr<FrameSignal>(signal), ReleaseSignal);
  }
}

// Names the Aravis camera, opens a V4L2 device to add a JPEG decoder when it
// needs one, and sets the pipeline going: each may block in a driver or a
// network search, so this runs on the pipeline's worker.
int32_t StartPipeline(const ZelVideoConfig& config, CapturePipeline& built, std::string& detail) {
  if (config.source == ZelVideoSource::kAravis && !config.camera.empty()) {
    g_object_set(built.source, "camera-name", config.camera.c_str(), nullptr);
  }
  const GstPtr<GstBus> bus(gst_element_get_bus(built.pipeline.get()));
  // A V4L2 device says which formats it offers only once it is open, so it is
  // opened (READY) on its own first. When it offers JPEG frames only, a
  // decoder goes between it and the converter.
  if (config.source == ZelVideoSource::kV4l2) {
    if (gst_element_set_state(built.source, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      const int32_t code = PopError(bus.get(), detail);
      return code != 0 ? code : Fail(Code::kDeviceAccess, "the device could not be opened", detail);
    }
    const GstPtr<GstPad> pad(gst_element_get_static_pad(built.source, "src"));
    const CapsPtr offered(pad ? gst_pad_query_caps(pad.get(), nullptr) : nullptr);
    if (offered && OffersJpegOnly(*offered, config)) {
      if (const int32_t code = InsertJpegDecoder(built, detail)) return code;
    }
  }
  // A stream's decoder gives raw frames; a camera may send Bayer mosaics.
  if (config.source != ZelVideoSource::kUri) DemosaicBayerFrames(built);
  if (gst_element_set_state(built.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const int32_t code = PopError(bus.get(), detail);
    return code != 0 ? code : Fail(Code::kPipelineError, "the pipeline refused to start", detail);
  }
  return 0;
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
  int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout);
  int32_t TryGrab(ZelImage& image);
  // Copies a pulled frame into `image` and notes when it left the source.
  int32_t Take(GstSample* sample, ZelImage& image);
  // The error the streaming pipeline reported, if any.
  int32_t PollBus() { return PopError(bus.get(), detail, true); }
  // Stops and releases the pipeline, waiting for it until `wait_until` at most.
  void Teardown(Clock::time_point wait_until);
  void Teardown() { Teardown(Clock::now() + std::chrono::milliseconds(config.timeout_ms)); }

  const ZelVideoConfig config;
  // Shared with the jobs that start and stop it, which may outlive this.
  std::shared_ptr<CapturePipeline> built;
  // Starts and then stops the pipeline built, one job after the other: a
  // worker of its own for each pipeline, retired with it.
  std::unique_ptr<Worker> worker;
  // The start job's outcome while the pipeline it started is held.
  std::shared_ptr<Completion> started;
  GstPtr<GstBus> bus;
  // The built pipeline's signal, held by its callbacks too.
  std::shared_ptr<FrameSignal> signal;
  // Told of each new frame of every pipeline this builds.
  std::function<void()> listener;
  Clock::time_point last_frame_time{};
  bool playing = false;
  // An error the pipeline reported while running: it stopped streaming, so
  // every later grab reports it at once.
  int32_t failure = 0;
  std::string detail;
};

int32_t ZelGstCapture::Impl::Build() {
  if (built) return 0;
  auto next = std::make_shared<CapturePipeline>();
  if (const int32_t code = BuildPipeline(config, *next, detail)) return code;
  signal = std::make_shared<FrameSignal>();
  signal->SetListener(listener);
  Attach(*next, signal);
  built = std::move(next);
  return 0;
}

int32_t ZelGstCapture::Impl::Open() {
  if (playing) return 0;
  if (config.source == ZelVideoSource::kUri) {
    if (!zel::IsCameraUriScheme(config.uri)) {
      return Fail(Code::kNoSource, "the scheme of " + config.uri.substr(0, 60) +
                                       " is not a camera's: rtsp, rtsps, http, https or file");
    }
    if (const int32_t code = CheckFileUri(config.uri, detail)) return code;
  }
  if (config.source == ZelVideoSource::kV4l2) {
    if (const int32_t code = CheckDeviceNode(config.device, detail)) return code;
  }
  const auto timeout = std::chrono::milliseconds(config.timeout_ms);
  const auto deadline = Clock::now() + timeout;
  if (const int32_t code = Build()) return code;
  bus.reset(gst_element_get_bus(built->pipeline.get()));
  failure = 0;

  // Starting may block (a driver, a file that never opens, a camera search),
  // so it runs on the pipeline's worker, which keeps the pipeline alive.
  started = std::make_shared<Completion>();
  worker = std::make_unique<Worker>();
  if (!worker->Post([config = config, pipeline = built, done = started] {
        std::string why;
        const int32_t code = StartPipeline(config, *pipeline, why);
        done->Finish(code, std::move(why));
      })) {
    started.reset();
    Teardown(deadline);
    return Fail(Code::kPipelineError, "no thread could be started for the pipeline");
  }

  // A live sink reaches PLAYING only with its first frame, so a running
  // pipeline has a frame for the first grab.
  for (;;) {
    if (started->Done()) {
      std::string why;
      if (const int32_t code = started->Code(why)) {
        Teardown(deadline);
        detail = std::move(why);
        return code;
      }
      GstState current = GST_STATE_VOID_PENDING;
      GstState pending = GST_STATE_VOID_PENDING;
      gst_element_get_state(built->pipeline.get(), &current, &pending, 0);
      if (current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) {
        playing = true;
        return 0;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      Teardown(deadline);
      return Fail(Code::kOpenTimeout, "the device did not start: time-out after " +
                                          std::to_string(config.timeout_ms) + " ms");
    }
    const auto wait = std::min<std::chrono::nanoseconds>(deadline - now, kPollSlice);
    const MessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), Nanoseconds(wait),
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_STATE_CHANGED |
                                    GST_MESSAGE_ASYNC_DONE)));
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      const Failure why = FailureFromMessage(message.get());
      // A start that failed ends soon after: then the stop can be waited for.
      started->WaitUntil(deadline);
      Teardown(deadline);
      return Fail(why);
    }
  }
}

int32_t ZelGstCapture::Impl::Grab(ZelImage& image, std::chrono::milliseconds timeout) {
  if (!playing) return Fail(Code::kNotOpen, "the device is not open");
  if (failure != 0) return failure;
  if ((failure = PollBus()) != 0) return failure;

  GstAppSink* const appsink = GST_APP_SINK(built->sink.get());
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto wait = std::clamp<std::chrono::nanoseconds>(
        deadline - Clock::now(), std::chrono::nanoseconds::zero(), kPollSlice);
    const SamplePtr sample(gst_app_sink_try_pull_sample(appsink, Nanoseconds(wait)));
    if (sample) return Take(sample.get(), image);
    // An error says more than the end of stream that may follow it.
    if ((failure = PollBus()) != 0) return failure;
    if (gst_app_sink_is_eos(appsink)) return Fail(Code::kStreamEnded, "the stream has ended");
    if (Clock::now() >= deadline) {
      return Fail(Code::kFrameTimeout,
                  "no frame came: time-out after " + std::to_string(timeout.count()) + " ms");
    }
  }
}

int32_t ZelGstCapture::Impl::TryGrab(ZelImage& image) {
  if (!playing) return Fail(Code::kNotOpen, "the device is not open");
  if (failure != 0) return failure;
  if ((failure = PollBus()) != 0) return failure;
  GstAppSink* const appsink = GST_APP_SINK(built->sink.get());
  const SamplePtr sample(gst_app_sink_try_pull_sample(appsink, 0));
  if (sample) return Take(sample.get(), image);
  if (gst_app_sink_is_eos(appsink)) return Fail(Code::kStreamEnded, "the stream has ended");
  return static_cast<int32_t>(Code::kNoNewFrame);
}

int32_t ZelGstCapture::Impl::Take(GstSample* sample, ZelImage& image) {
  if (const int32_t code = CopySample(sample, image, config.pixel_bits, detail)) return code;
  GstBuffer* const buffer = gst_sample_get_buffer(sample);
  if (signal) {
    last_frame_time = signal->LeftAt(buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE);
  }
  return 0;
}

// Stops the pipeline on its worker, after the start if that is still under
// way: a source that will not start or stop (a read that never returns) keeps
// only the worker, which releases the pipeline once the source lets go. The
// caller waits until `wait_until` at most.
void ZelGstCapture::Impl::Teardown(Clock::time_point wait_until) {
  // Whatever the pipeline still delivers while it stops reaches no one.
  if (signal) signal->SetListener({});
  signal.reset();
  playing = false;
  bus.reset();
  started.reset();
  std::shared_ptr<CapturePipeline> pipeline = std::move(built);
  if (!pipeline) return;
  std::unique_ptr<Worker> stopper = std::move(worker);
  if (!stopper || !stopper->Post([pipeline]() mutable {
        gst_element_set_state(pipeline->pipeline.get(), GST_STATE_NULL);
        pipeline.reset();
      })) {
    // Never started, or no thread: stopping does not block then.
    gst_element_set_state(pipeline->pipeline.get(), GST_STATE_NULL);
    return;
  }
  pipeline.reset();  // the stop job holds it now
  stopper->Retire(wait_until);
}

ZelGstCapture::ZelGstCapture(const ZelVideoConfig& config)
    : impl_(std::make_unique<Impl>(config)) {}

ZelGstCapture::~ZelGstCapture() { impl_->Teardown(); }

int32_t ZelGstCapture::Open() { return impl_->Open(); }

int32_t ZelGstCapture::Grab(ZelImage& image, std::chrono::milliseconds timeout) {
  return impl_->Grab(image, timeout);
}

int32_t ZelGstCapture::TryGrab(ZelImage& image) { return impl_->TryGrab(image); }

void ZelGstCapture::SetFrameListener(std::function<void()> listener) {
  impl_->listener = std::move(listener);
  if (impl_->signal) impl_->signal->SetListener(impl_->listener);
}

std::chrono::steady_clock::time_point ZelGstCapture::LastFrameTime() const {
  return impl_->last_frame_time;
}

int32_t ZelGstCapture::Close() {
  impl_->Teardown();
  return 0;
}

std::string ZelGstCapture::LastErrorDetail() const { return impl_->detail; }

int32_t ZelGstCapture::Build() { return impl_->Build(); }

std::vector<std::string> ZelGstCapture::ElementNames() const {
  return impl_->built ? impl_->built->names : std::vector<std::string>();
}

bool ZelGstCapture::NeedsJpegDecoder(const std::string& offered, const ZelVideoConfig& config) {
  if (std::string why; !InitGstreamer(why)) return false;
  const CapsPtr caps(gst_caps_from_string(offered.c_str()));
  return caps && OffersJpegOnly(*caps, config);
}
