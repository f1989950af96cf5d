// Internal to the GStreamer capture: owning handles for GStreamer and GLib
// objects, so every ref, map and allocation is paired with its release.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

namespace zel::gst {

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
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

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

}  // namespace zel::gst
