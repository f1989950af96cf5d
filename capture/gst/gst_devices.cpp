#include "gst_devices.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "gst_errors.h"
#include "zel_worker.h"

namespace zel::gst {

using Code = ZelVideoError;

// Asks the device monitor for its video sources on a worker, so a provider
// that hangs cannot hold the caller beyond the time-out. The job owns what it
// touches; a worker still asking at the time-out goes to the reaper.
int32_t FindFirstCamera(std::chrono::milliseconds timeout, GstPtr<GstDevice>& device,
                        std::string& detail) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    GstPtr<GstDevice> device;
  };
  const auto shared = std::make_shared<Shared>();
  Worker worker;
  const bool posted = worker.Post([shared] {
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
  });
  if (!posted) {
    return Fail(Code::kPipelineError, "No thread could be started for the device monitor.", detail);
  }

  std::unique_lock lock(shared->mutex);
  const bool listed = shared->done_changed.wait_for(lock, timeout, [&] { return shared->done; });
  lock.unlock();
  // Joined at once when it has listed, handed to the reaper otherwise.
  worker.Retire(std::chrono::steady_clock::now() + (listed ? timeout : timeout.zero()));
  if (!listed) {
    return Fail(Code::kOpenTimeout,
                "The device monitor did not list its cameras within the time-out.", detail);
  }
  lock.lock();
  if (!shared->device) {
    return Fail(Code::kDeviceMissing, "The device monitor lists no camera.", detail);
  }
  device = std::move(shared->device);
  return 0;
}

// A file URI must name a regular file: reading a FIFO or a device would block
// the pipeline's thread beyond any time-out, or never end.
int32_t CheckFileUri(const std::string& uri, std::string& detail) {
  if (!gst_uri_has_protocol(uri.c_str(), "file")) return 0;
  GError* raw_error = nullptr;
  const GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, &raw_error));
  const ErrorPtr error(raw_error);
  if (!path) {
    return Fail(
        Code::kDeviceMissing,
        std::string("the file URI names no file: ") + (error ? error->message : uri.c_str()),
        detail);
  }
  std::error_code ec;
  const auto type = std::filesystem::status(path.get(), ec).type();
  if (type == std::filesystem::file_type::not_found) {
    return Fail(Code::kDeviceMissing, std::string("no such file ") + path.get(), detail);
  }
  if (ec) {
    return Fail(Code::kDeviceAccess, std::string(path.get()) + ": " + ec.message(), detail);
  }
  if (type != std::filesystem::file_type::regular) {
    return Fail(Code::kDeviceAccess, std::string(path.get()) + " is not a regular file", detail);
  }
  return 0;
}

int32_t CheckDeviceNode(const std::string& path, std::string& detail) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) {
    return Fail(Code::kDeviceMissing, "no such device " + path, detail);
  }
  if (ec) return Fail(Code::kDeviceAccess, path + ": " + ec.message(), detail);
  if (type != std::filesystem::file_type::character) {
    return Fail(Code::kDeviceAccess, path + " is not a device", detail);
  }
  return 0;
}

}  // namespace zel::gst
