// Fuzzes the video configuration reader: any bytes get a verdict, never a
// crash, and a configuration it accepts lies within the documented ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>

#include <zel/zel_video_config.h>

namespace {

// Aborts instead of using assert, so a broken expectation still ends the run when NDEBUG is
// defined.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Accepts tab but no other ASCII control byte. The unsigned cast matters where char is signed:
// 0xC3 would be -61, below 0x20, and UTF-8 text would fail.
bool Clean(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > zel::kMaxVideoConfigBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZelVideoConfig config;
  // These starting values show what the parser wrote: camera must survive an error, while line and
  // reason must be replaced on success.
  config.camera = "untouched";
  int32_t line = -1;
  std::string reason = "stale";
  const ZelVideoConfigError error = zel::ParseVideoConfig(text, config, &line, &reason);
  // The sign is tested first, since the cast would turn -1 into a huge number. Input of n bytes
  // has at most n line breaks, hence n + 1 lines.
  Check(line >= 0 && static_cast<std::size_t>(line) <= size + 1);
  Check(reason.empty() == (error == ZelVideoConfigError::kNone));
  if (error != ZelVideoConfigError::kNone) {
    Check(config.camera == "untouched");
    Check(line == 0 || error != ZelVideoConfigError::kNoVideoSection);
    return 0;
  }
  Check(line == 0);
  Check(config.width >= 0 && config.width <= ZelVideoConfig::kMaxDimension);
  Check(config.height >= 0 && config.height <= ZelVideoConfig::kMaxDimension);
  Check(config.timeout_ms >= 1 && config.timeout_ms <= ZelVideoConfig::kMaxTimeoutMs);
  Check(config.pixel_bits == 0 || (config.pixel_bits >= ZelVideoConfig::kMinPixelBits &&
                                   config.pixel_bits <= ZelVideoConfig::kMaxPixelBits));
  Check(config.frame_rate_den >= 1);
  if (config.frame_rate_num != 0) {
    Check(config.frame_rate_num > 0);
    // Multiplying out avoids a rounded division, and 64 bits keep the product from overflowing.
    Check(int64_t{config.frame_rate_num} <=
          int64_t{ZelVideoConfig::kMaxFrameRate} * config.frame_rate_den);
    // The rate must be in lowest terms: 50/2 has a common divisor of 2 and would abort.
    Check(std::gcd(config.frame_rate_num, config.frame_rate_den) == 1);
  }
  if (config.source == ZelVideoSource::kV4l2) Check(!config.device.empty());
  if (config.source == ZelVideoSource::kUri) Check(zel::IsCameraUriScheme(config.uri));
  Check(Clean(config.device) && Clean(config.uri) && Clean(config.camera));
  return 0;
}
