// Internal to the GStreamer capture: the pipeline a configuration asks for,
// made and linked but not started.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zel/zel_video_config.h>

#include "gst_handles.h"

namespace zel::gst {

// A built pipeline
//   <source> [! jpegdec | ! bayer2rgb] ! videoconvert [! videoscale] ! capsfilter GRAY8 ! appsink
// and the elements the capture drives directly.
struct CapturePipeline {
  GstPtr<GstElement> pipeline;
  GstElement* source = nullptr;    // owned by the pipeline
  GstElement* convert = nullptr;   // owned by the pipeline
  GstPtr<GstElement> sink;         // the appsink
  std::vector<std::string> names;  // the elements' factory names, source first
};

// gst_init once for the process, from whichever thread comes first. False with
// the reason in `detail` when GStreamer cannot start.
bool InitGstreamer(std::string& detail);

// Makes and links the pipeline for `config` into `built`: 0, or a ZelVideoError
// code with the reason in `detail` and `built` left as it was. Source=auto asks
// the device monitor for its first camera; nothing else opens a device.
int32_t BuildPipeline(const ZelVideoConfig& config, CapturePipeline& built, std::string& detail);

// Puts a JPEG decoder between the built pipeline's source and its converter:
// 0, or a ZelVideoError code with the reason in `detail`.
int32_t InsertJpegDecoder(CapturePipeline& built, std::string& detail);

// Makes a source that turns out to offer only Bayer mosaics (a colour
// industrial camera) deliver through bayer2rgb, decided when it starts, before
// its caps are chosen. Call before the pipeline starts; `built` must outlive
// its pipeline's streaming.
void DemosaicBayerFrames(CapturePipeline& built);

// Whether a camera offering `offered` needs a JPEG decoder: it offers JPEG
// frames, and no raw ones, at the configured rate (at any rate when none is).
bool OffersJpegOnly(const GstCaps& offered, const ZelVideoConfig& config);

}  // namespace zel::gst
