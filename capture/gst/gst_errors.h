// Internal to the GStreamer capture: what GStreamer reports, as ZelVideoError
// codes with the pipeline's own words.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <utility>

#include <zel/zel_capture_source.h>

namespace zel::gst {

constexpr int32_t Value(ZelVideoError code) { return static_cast<int32_t>(code); }

// Puts `text` into `detail` and gives `code`: how every step reports a failure.
inline int32_t Fail(ZelVideoError code, std::string text, std::string& detail) {
  detail = std::move(text);
  return Value(code);
}

// A code and the words that explain it.
struct Failure {
  int32_t code = 0;
  std::string detail;
};

// The code for an error GStreamer posted; `details` are the message's extra
// fields (a streaming thread's flow return), or null.
int32_t CodeFromError(const GError& error, const GstStructure* details);

// The code and text of an error message from the bus: the element that posted
// it, its message and its debug text.
Failure FailureFromMessage(GstMessage* message);

// As FailureFromMessage, for an error that came while frames were streaming:
// a source element (a camera, a network or file source) that fails then has
// stopped delivering, kDeviceLost, unless it cannot deliver the format
// (kNotNegotiated) or lacks an element.
Failure StreamingFailureFromMessage(GstMessage* message);

}  // namespace zel::gst
