/*
 * Turns a GStreamer error message into a failure: an error number for the caller and a text for
 * the reader. The error's domain and code choose the number, and the sender, the error's message
 * and its debug text make up the detail. The streaming variant starts from that result and may
 * then change the number according to which element sent the message. No state is kept between
 * calls.
 */
#include "gst_errors.h"

#include <string>
#include <string_view>

#include "gst_handles.h"

namespace zel::gst {

using Code = ZelVideoError;

// Codes are numbered afresh in each domain, so the domain is tested before the code. `details` may
// be null; what matches no case becomes kPipelineError.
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
    // The stream error's own code does not tell a failed negotiation from other stops; the flow
    // value does.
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
  const ErrorPtr error(raw_error);
  const GCharPtr debug(raw_debug);
  // The message keeps ownership of the details, so unlike the error and debug text they are not
  // freed here.
  const GstStructure* details = nullptr;
  gst_message_parse_error_details(message, &details);

  Failure failure;
  failure.code = error ? CodeFromError(*error, details) : Value(Code::kPipelineError);
  // GST_MESSAGE_SRC_NAME gives "(NULL)" for a message without a sender.
  GstObject* const sender = GST_MESSAGE_SRC(message);
  failure.detail = sender && GST_OBJECT_NAME(sender) ? GST_OBJECT_NAME(sender) : "pipeline";
  failure.detail += ": ";
  failure.detail += error ? error->message : "unknown error";
  // The debug text starts with where in GStreamer's sources the error arose;
  // its last line holds the reason (a system error, say).
  if (debug) {
    const std::string_view text(debug.get());
    const auto newline = text.find_last_of('\n');
    const std::string_view reason =
        newline == std::string_view::npos ? text : text.substr(newline + 1);
    // A debug text "a.c(10): open ():\nNo such file" adds " (No such file)"; one ending in a
    // newline adds nothing.
    if (!reason.empty()) failure.detail += " (" + std::string(reason) + ")";
  }
  return failure;
}

Failure StreamingFailureFromMessage(GstMessage* message) {
  Failure failure = FailureFromMessage(message);
  // A format mismatch or missing plugin keeps its code even when a source reports it, as the
  // device is not gone.
  if (failure.code == Value(Code::kNotNegotiated) || failure.code == Value(Code::kElementMissing)) {
    return failure;
  }
  GstObject* const sender = GST_MESSAGE_SRC(message);
  GstElementFactory* const factory =
      sender && GST_IS_ELEMENT(sender) ? gst_element_get_factory(GST_ELEMENT(sender)) : nullptr;
  const char* const klass =
      factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  // The class is a path such as "Source/Video", hence the substring search.
  if (klass && std::string_view(klass).find("Source") != std::string_view::npos) {
    failure.code = Value(Code::kDeviceLost);
    failure.detail = "the device stopped delivering frames: " + failure.detail;
  }
  return failure;
}

}  // namespace zel::gst
