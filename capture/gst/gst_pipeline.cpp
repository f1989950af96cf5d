#include "gst_pipeline.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gst_devices.h"
#include "gst_errors.h"

namespace zel::gst {
namespace {

using Code = ZelVideoError;

// The jitter buffer of an RTSP source, in ms: GStreamer's 2 s would make
// every grabbed frame 2 s old.
constexpr guint kRtspLatencyMs = 200;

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

// uridecodebin3: a shorter jitter buffer for network cameras, and an RTSP
// source that waits for its server longer than the configured time-out
// (`timeout_ms`), so that a silent camera ends on that time-out rather than
// on the source's own 20 s as a lost device.
void OnSourceSetup(GstElement* /*decoder*/, GstElement* source, gpointer timeout_ms) {
  GObjectClass* const klass = G_OBJECT_GET_CLASS(source);
  GParamSpec* const latency = g_object_class_find_property(klass, "latency");
  if (latency && G_PARAM_SPEC_VALUE_TYPE(latency) == G_TYPE_UINT) {
    g_object_set(source, "latency", kRtspLatencyMs, nullptr);
  }
  GParamSpec* const tcp_timeout = g_object_class_find_property(klass, "tcp-timeout");
  if (tcp_timeout && G_PARAM_SPEC_VALUE_TYPE(tcp_timeout) == G_TYPE_UINT64) {
    const guint64 microseconds = (guint64{GPOINTER_TO_UINT(timeout_ms)} + 1000) * 1000;
    g_object_set(source, "tcp-timeout", microseconds, nullptr);
  }
}

// An HLS playlist read by the demuxer: its text so far, checked line by line.
struct PlaylistCheck {
  std::string pending;  // the last line, not yet complete
  bool refused = false;
};

// Whether an absolute URI in a playlist line (a segment, or a URI="..."
// attribute of a tag) has a scheme other than http or https: the demuxer
// fetches those with its own HTTP client, which cannot read them (a file://
// segment gives a libsoup assertion and no error, so the open would only end
// on its time-out), and a web camera has no business naming local files.
bool NamesForeignUri(std::string_view line) {
  std::string_view uri = line;
  if (!line.empty() && line.front() == '#') {
    const auto at = line.find("URI=\"");
    if (at == std::string_view::npos) return false;
    uri = line.substr(at + 5);
    uri = uri.substr(0, uri.find('"'));
  }
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;  // relative
  const std::string_view scheme = uri.substr(0, colon);
  for (const char c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;  // not a scheme
  }
  const auto is = [scheme](std::string_view name) {
    return scheme.size() == name.size() &&
           g_ascii_strncasecmp(scheme.data(), name.data(), name.size()) == 0;
  };
  return !is("http") && !is("https");
}

void ReleasePlaylistCheck(gpointer check) { delete static_cast<PlaylistCheck*>(check); }

// A probe on an HLS demuxer's sink pad: a playlist naming a URI the demuxer
// cannot fetch over HTTP is refused with an error, and never reaches it.
GstPadProbeReturn OnPlaylistData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& check = *static_cast<PlaylistCheck*>(data);
  if (check.refused) return GST_PAD_PROBE_DROP;
  GstBuffer* const buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  check.pending.append(reinterpret_cast<const char*>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  std::string_view text(check.pending);
  for (auto end = text.find_first_of("\r\n"); end != std::string_view::npos;
       end = text.find_first_of("\r\n")) {
    if (NamesForeignUri(text.substr(0, end))) {
      check.refused = true;
      GstPtr<GstElement> demuxer(gst_pad_get_parent_element(pad));
      GError* const error =
          g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                      "The playlist names a resource that is not on the web: %.*s",
                      static_cast<int>(std::min<std::size_t>(end, 100)), text.data());
      if (demuxer) {
        gst_element_post_message(demuxer.get(),
                                 gst_message_new_error(GST_OBJECT(demuxer.get()), error, nullptr));
      }
      g_error_free(error);
      return GST_PAD_PROBE_DROP;
    }
    text.remove_prefix(end + 1);
  }
  check.pending.erase(0, check.pending.size() - text.size());
  return GST_PAD_PROBE_OK;
}

// The pipeline of a Source=uri: every HLS demuxer uridecodebin3 makes gets
// the playlist check.
void OnDeepElementAdded(GstBin* /*pipeline*/, GstBin* /*bin*/, GstElement* element,
                        gpointer /*unused*/) {
  GstElementFactory* const factory = gst_element_get_factory(element);
  const char* const name =
      factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  if (!name || !g_str_has_prefix(name, "hlsdemux")) return;
  const GstPtr<GstPad> sink(gst_element_get_static_pad(element, "sink"));
  if (!sink) return;
  gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, OnPlaylistData, new PlaylistCheck,
                    ReleasePlaylistCheck);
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

// Makes an element of `factory` and notes its name.
int32_t MakeElement(const char* factory, GstPtr<GstElement>& element,
                    std::vector<std::string>& names, std::string& detail) {
  element = Adopt(gst_element_factory_make(factory, nullptr));
  if (!element) {
    return Fail(Code::kElementMissing,
                std::string("The GStreamer element '") + factory + "' is not installed.", detail);
  }
  names.emplace_back(factory);
  return 0;
}

// The source element the configuration names; for Source=auto also what the
// camera found offers.
int32_t MakeSource(const ZelVideoConfig& config, GstPtr<GstElement>& element, CapsPtr& device_caps,
                   std::vector<std::string>& names, std::string& detail) {
  switch (config.source) {
    case ZelVideoSource::kTest:
      if (const int32_t code = MakeElement("videotestsrc", element, names, detail)) return code;
      // Live colour bars that scroll: frames come at the frame rate and differ,
      // and the picture has structure for the transforms to show.
      g_object_set(element.get(), "is-live", TRUE, "horizontal-speed", 4, nullptr);
      gst_util_set_object_arg(G_OBJECT(element.get()), "pattern", "smpte");
      return 0;
    case ZelVideoSource::kV4l2:
      if (const int32_t code = MakeElement("v4l2src", element, names, detail)) return code;
      g_object_set(element.get(), "device", config.device.c_str(), nullptr);
      return 0;
    case ZelVideoSource::kUri:
      if (const int32_t code = MakeElement("uridecodebin3", element, names, detail)) return code;
      g_object_set(element.get(), "uri", config.uri.c_str(), nullptr);
      g_signal_connect(element.get(), "source-setup", G_CALLBACK(OnSourceSetup),
                       GUINT_TO_POINTER(static_cast<guint>(config.timeout_ms)));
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
      if (!element) {
        return Fail(Code::kNoSource, "The camera found gives no source element.", detail);
      }
      GstElementFactory* const factory = gst_element_get_factory(element.get());
      names.emplace_back(factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                 : "device");
      return 0;
    }
    case ZelVideoSource::kAravis:
      // The camera is named at Open: naming it starts the camera search.
      return MakeElement("aravissrc", element, names, detail);
  }
  return Fail(Code::kNoSource, "The configuration names no known source.", detail);
}

// Makes and links the elements into `built`, which holds none yet.
int32_t BuildElements(const ZelVideoConfig& config, CapturePipeline& built, std::string& detail) {
  std::vector<std::string>& names = built.names;
  auto bin = Adopt(gst_pipeline_new("zel-capture"));
  GstPtr<GstElement> src, convert, scale, filter, appsink;
  CapsPtr device_caps;  // Source=auto: what the camera found offers
  if (!bin) return Fail(Code::kPipelineError, "No pipeline could be made.", detail);
  if (const int32_t code = MakeSource(config, src, device_caps, names, detail)) return code;
  // The camera the device monitor found says what it offers without being opened.
  GstPtr<GstElement> decoder;
  if (device_caps && OffersJpegOnly(*device_caps, config)) {
    if (const int32_t code = MakeElement("jpegdec", decoder, names, detail)) return code;
  }
  if (const int32_t code = MakeElement("videoconvert", convert, names, detail)) return code;
  const bool scaled = config.width > 0 || config.height > 0;
  if (scaled) {
    if (const int32_t code = MakeElement("videoscale", scale, names, detail)) return code;
  }
  if (const int32_t code = MakeElement("capsfilter", filter, names, detail)) return code;
  if (const int32_t code = MakeElement("appsink", appsink, names, detail)) return code;

  const CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", nullptr));
  if (config.pixel_bits > 0) {
    // 16-bit gray frames pass unconverted and keep the bits the camera uses;
    // the frame copy takes the top 8 of them. The test pattern is asked for
    // 16-bit gray, so that it shows the setting.
    GValue formats = G_VALUE_INIT;
    GValue format = G_VALUE_INIT;
    gst_value_list_init(&formats, 2);
    g_value_init(&format, G_TYPE_STRING);
    if (config.source != ZelVideoSource::kTest) {
      // First, so that 8-bit frames of any kind stay 8-bit.
      g_value_set_static_string(&format, "GRAY8");
      gst_value_list_append_value(&formats, &format);
    }
    g_value_set_static_string(&format, "GRAY16_LE");
    gst_value_list_append_value(&formats, &format);
    gst_caps_set_value(caps.get(), "format", &formats);
    g_value_unset(&format);
    g_value_unset(&formats);
  }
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
  // Deeper frames (Mono16) become 8-bit gray by their top bits, not dithered,
  // unless PixelBits lets them through.
  gst_util_set_object_arg(G_OBJECT(convert.get()), "dither", "none");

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
    g_signal_connect(bin.get(), "deep-element-added", G_CALLBACK(OnDeepElementAdded), nullptr);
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
  if (!linked)
    return Fail(Code::kPipelineError, "The pipeline's elements could not be linked.", detail);

  built.source = src.get();
  built.convert = convert.get();
  built.sink = std::move(appsink);
  built.pipeline = std::move(bin);
  return 0;
}

}  // namespace

bool InitGstreamer(std::string& detail) {
  static std::once_flag once;
  static bool ok = false;
  static std::string failure;
  std::call_once(once, [] {
    GError* raw = nullptr;
    ok = gst_init_check(nullptr, nullptr, &raw) != FALSE;
    const ErrorPtr error(raw);
    if (!ok) failure = error ? error->message : "GStreamer could not be initialised.";
  });
  if (!ok) detail = failure;
  return ok;
}

int32_t BuildPipeline(const ZelVideoConfig& config, CapturePipeline& built, std::string& detail) {
  if (std::string why; !InitGstreamer(why)) return Fail(Code::kInitFailed, why, detail);
  CapturePipeline next;
  if (const int32_t code = BuildElements(config, next, detail)) return code;
  built = std::move(next);
  return 0;
}

int32_t InsertJpegDecoder(CapturePipeline& built, std::string& detail) {
  GstPtr<GstElement> decoder;
  if (const int32_t code = MakeElement("jpegdec", decoder, built.names, detail)) return code;
  // Listed after the source, in the order of the pipeline.
  std::rotate(built.names.begin() + 1, built.names.end() - 1, built.names.end());
  gst_element_unlink(built.source, built.convert);
  gst_bin_add(GST_BIN(built.pipeline.get()), decoder.get());
  if (!gst_element_link_many(built.source, decoder.get(), built.convert, nullptr)) {
    return Fail(Code::kPipelineError, "The JPEG decoder could not be linked.", detail);
  }
  return 0;
}

namespace {

// What videoconvert cannot take but bayer2rgb can: 8-bit Bayer mosaics.
CapsPtr BayerFrames() {
  return CapsPtr(gst_caps_from_string("video/x-bayer,format={bggr,gbrg,grbg,rggb}"));
}

// The source's first event, with the source started (a camera says what it
// offers only then) and its caps not yet chosen: a source that offers Bayer
// mosaics and no raw frames gets bayer2rgb between it and what follows. The
// pad is blocked meanwhile, so relinking it is safe.
GstPadProbeReturn OnSourceStarts(GstPad* pad, GstPadProbeInfo* /*info*/, gpointer data) {
  CapturePipeline& built = *static_cast<CapturePipeline*>(data);
  const CapsPtr offered(gst_pad_query_caps(pad, nullptr));
  const CapsPtr raw(gst_caps_new_empty_simple("video/x-raw"));
  if (!offered || gst_caps_is_any(offered.get()) ||
      gst_caps_can_intersect(offered.get(), raw.get()) ||
      !gst_caps_can_intersect(offered.get(), BayerFrames().get())) {
    return GST_PAD_PROBE_REMOVE;
  }
  GstPtr<GstElement> demosaic = Adopt(gst_element_factory_make("bayer2rgb", nullptr));
  const GstPtr<GstPad> next(gst_pad_get_peer(pad));
  if (!demosaic || !next) {
    GST_ELEMENT_ERROR(built.source, CORE, MISSING_PLUGIN,
                      ("The camera sends Bayer frames and the GStreamer element 'bayer2rgb' "
                       "(gstreamer1.0-plugins-bad) is not installed."),
                      (nullptr));
    return GST_PAD_PROBE_REMOVE;
  }
  gst_bin_add(GST_BIN(built.pipeline.get()), demosaic.get());
  const GstPtr<GstPad> in(gst_element_get_static_pad(demosaic.get(), "sink"));
  const GstPtr<GstPad> out(gst_element_get_static_pad(demosaic.get(), "src"));
  gst_pad_unlink(pad, next.get());
  if (gst_pad_link(pad, in.get()) != GST_PAD_LINK_OK ||
      gst_pad_link(out.get(), next.get()) != GST_PAD_LINK_OK ||
      !gst_element_sync_state_with_parent(demosaic.get())) {
    GST_ELEMENT_ERROR(built.source, CORE, NEGOTIATION,
                      ("The Bayer demosaicer could not be linked."), (nullptr));
    return GST_PAD_PROBE_REMOVE;
  }
  built.names.insert(built.names.begin() + 1, "bayer2rgb");
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void DemosaicBayerFrames(CapturePipeline& built) {
  const GstPtr<GstPad> pad(gst_element_get_static_pad(built.source, "src"));
  if (!pad) return;
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, OnSourceStarts, &built,
                    nullptr);
}

// A camera that offers JPEG frames but no raw ones at the asked rate (many
// webcams deliver only MJPEG, or raw frames only at low rates) needs a
// decoder; one with raw frames keeps the direct path.
bool OffersJpegOnly(const GstCaps& offered, const ZelVideoConfig& config) {
  return !gst_caps_can_intersect(&offered, FramesAt("video/x-raw", config).get()) &&
         gst_caps_can_intersect(&offered, FramesAt("image/jpeg", config).get());
}

}  // namespace zel::gst
