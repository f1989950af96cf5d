// PNG, TIFF and JPEG read and write of 8-bit gray pictures: zel::Read and
// zel::Write against OpenCV's imread and imwrite, one thread, files in memory
// (/dev/shm, or ZEL_BENCH_DIR), and the same in memory (Decode and Encode
// against imdecode and imencode). bench/bench_formats_pillow.py times Pillow
// on the pictures this program leaves in the folder; scripts/bench_formats.sh
// runs both. Settings, the same for every library:
//   PNG   zlib level 6, the adaptive filter choice (least sum of magnitudes a row)
//   TIFF  uncompressed, 8-bit gray
//   JPEG  quality 95, baseline, the accurate integer DCT, standard Huffman tables
// zel::Write flushes the file to disk before it returns and imwrite does not;
// on tmpfs the flush costs nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zel/zel_formats.h>
#ifdef ZEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
  if (const char* dir = std::getenv("ZEL_BENCH_DIR")) return dir;
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

const char* Extension(int64_t format) {
  switch (static_cast<zel::Format>(format)) {
    case zel::Format::kPng:
      return ".png";
    case zel::Format::kTiff:
      return ".tif";
    case zel::Format::kJpeg:
      return ".jpg";
    default:
      return ".bmp";
  }
}

std::string Name(const benchmark::State& state, const char* what) {
  return "zel_bench_formats_" + std::string(what) + "_" + std::to_string(state.range(0)) + "x" +
         std::to_string(state.range(1));
}

// A photograph-like picture: soft shapes, fine texture and a little noise, so
// that neither deflate nor JPEG meets an unusually easy input.
ZelImage Picture(int width, int height) {
  ZelImage image;
  image.Reset(width, height, ZelImage::kGray);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double u = x * 512.0 / width;
      const double v = y * 480.0 / height;
      const double value = 128 + 70 * std::sin(u / 37.0) * std::cos(v / 53.0) +
                           25 * std::sin((u + 2 * v) / 7.0) + static_cast<int>(noise >> 29) - 4;
      row[x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
  return image;
}

const zel::WriteOptions kOptions{95, 6, false};

// The picture of the benchmark's size, also left as raw bytes for the Pillow script.
const ZelImage& Input(const benchmark::State& state) {
  static ZelImage image;
  static int64_t made = 0;  // width x height of `image` once made
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  if (made != (int64_t{width} << 32 | height)) {
    image = Picture(width, height);
    made = int64_t{width} << 32 | height;
    std::ofstream raw(Folder() / (Name(state, "picture") + ".gray"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(image.Data()),
              static_cast<std::streamsize>(image.ByteSize()));
  }
  return image;
}

// A file of the benchmark's format, written by us, as every read reads it.
fs::path InputFile(const benchmark::State& state) {
  const fs::path path = Folder() / (Name(state, "in") + Extension(state.range(2)));
  zel::Write(path, Input(state), kOptions).value();
  return path;
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "format"})->Unit(benchmark::kMillisecond)->MinTime(0.5);
  for (zel::Format format : {zel::Format::kPng, zel::Format::kTiff, zel::Format::kJpeg}) {
    b->Args({512, 480, static_cast<int64_t>(format)});
    b->Args({4096, 4096, static_cast<int64_t>(format)});
  }
}

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                          state.range(1));
}

void BM_Read_Zel(benchmark::State& state) {
  const fs::path path = InputFile(state);
  for (auto _ : state) {
    zel::Result<ZelImage> image = zel::Read(path);
    if (!image) state.SkipWithError(image.error().Message().c_str());
    benchmark::DoNotOptimize(image->Data());
  }
  SetPixels(state);
}
BENCHMARK(BM_Read_Zel)->Apply(Args);

void BM_Write_Zel(benchmark::State& state) {
  const ZelImage& image = Input(state);
  const fs::path path = Folder() / (Name(state, "out_zel") + Extension(state.range(2)));
  for (auto _ : state) {
    if (zel::Status saved = zel::Write(path, image, kOptions); !saved) {
      state.SkipWithError(saved.error().Message().c_str());
    }
  }
  SetPixels(state);
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_Write_Zel)->Apply(Args);

void BM_Decode_Zel(benchmark::State& state) {
  const std::vector<uint8_t> bytes =
      zel::Encode(Input(state), static_cast<zel::Format>(state.range(2)), kOptions).value();
  for (auto _ : state) {
    zel::Result<ZelImage> image = zel::Decode(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(image->Data());
  }
  SetPixels(state);
}
BENCHMARK(BM_Decode_Zel)->Apply(Args);

void BM_Encode_Zel(benchmark::State& state) {
  const ZelImage& image = Input(state);
  for (auto _ : state) {
    zel::Result<std::vector<uint8_t>> bytes =
        zel::Encode(image, static_cast<zel::Format>(state.range(2)), kOptions);
    benchmark::DoNotOptimize(bytes->data());
  }
  SetPixels(state);
}
BENCHMARK(BM_Encode_Zel)->Apply(Args);

#ifdef ZEL_HAVE_OPENCV
std::vector<int> OpenCvParams(int64_t format) {
  switch (static_cast<zel::Format>(format)) {
    case zel::Format::kPng:
      return {cv::IMWRITE_PNG_COMPRESSION, 6};
    case zel::Format::kTiff:
      return {cv::IMWRITE_TIFF_COMPRESSION, 1};  // none
    default:
      return {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_OPTIMIZE, 0};
  }
}

cv::Mat Wrap(const ZelImage& image) {
  return cv::Mat(image.Height(), image.Width(), CV_8UC1, const_cast<uint8_t*>(image.Data()),
                 static_cast<std::size_t>(image.Stride()));
}

void BM_Read_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::string path = InputFile(state).string();
  for (auto _ : state) {
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (image.empty()) state.SkipWithError("imread failed");
    benchmark::DoNotOptimize(image.data);
  }
  SetPixels(state);
}
BENCHMARK(BM_Read_OpenCV)->Apply(Args);

void BM_Write_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat image = Wrap(Input(state));
  const std::string path =
      (Folder() / (Name(state, "out_opencv") + Extension(state.range(2)))).string();
  const std::vector<int> params = OpenCvParams(state.range(2));
  for (auto _ : state) {
    if (!cv::imwrite(path, image, params)) state.SkipWithError("imwrite failed");
  }
  SetPixels(state);
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_Write_OpenCV)->Apply(Args);

void BM_Decode_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::vector<uint8_t> bytes =
      zel::Encode(Input(state), static_cast<zel::Format>(state.range(2)), kOptions).value();
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                       const_cast<uint8_t*>(bytes.data()));
  for (auto _ : state) {
    cv::Mat image = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
    benchmark::DoNotOptimize(image.data);
  }
  SetPixels(state);
}
BENCHMARK(BM_Decode_OpenCV)->Apply(Args);

void BM_Encode_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat image = Wrap(Input(state));
  const std::vector<int> params = OpenCvParams(state.range(2));
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    cv::imencode(Extension(state.range(2)), image, bytes, params);
    benchmark::DoNotOptimize(bytes.data());
  }
  SetPixels(state);
}
BENCHMARK(BM_Encode_OpenCV)->Apply(Args);
#endif

}  // namespace

BENCHMARK_MAIN();
