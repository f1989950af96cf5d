// Internal to the GStreamer capture: finding the device a configuration names
// before a pipeline is built on it or started.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "gst_handles.h"

namespace zel::gst {

// The first video source the device monitor lists, waiting at most `timeout`
// for the list. 0, kOpenTimeout or kDeviceMissing, with the reason in `detail`.
int32_t FindFirstCamera(std::chrono::milliseconds timeout, GstPtr<GstDevice>& device,
                        std::string& detail);

// Whether a file URI names a regular file: 0, kDeviceMissing or kDeviceAccess
// with the reason in `detail`. Other URIs pass unchecked.
int32_t CheckFileUri(const std::string& uri, std::string& detail);

// Whether `path` names a character device, as a V4L2 device node is: 0,
// kDeviceMissing or kDeviceAccess with the reason in `detail`.
int32_t CheckDeviceNode(const std::string& path, std::string& detail);

}  // namespace zel::gst
