// Load and save of 8-bit gray BMP files: ours, OpenCV's imread/imwrite, and
// the floors (a memcpy of the pixels, a plain read or write of the file's
// bytes). The third argument picks the folder: 0 is memory (/dev/shm when it
// exists), 1 a disk folder (/var/tmp, or ZEL_BENCH_DISK_DIR). imwrite does not
// flush the file to disk and our save does, so on a disk folder the save pays
// for a sync that imwrite leaves to the kernel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#ifdef ZEL_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

std::filesystem::path Folder(int64_t where) {
  std::error_code ec;
  if (where == 1) {
    const char* disk = std::getenv("ZEL_BENCH_DISK_DIR");
    return disk != nullptr ? disk : "/var/tmp";
  }
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::filesystem::path FileFor(const benchmark::State& state, const char* what) {
  return Folder(state.range(2)) /
         ("zel_bench_" + std::string(what) + "_" + std::to_string(state.range(0)) + "x" +
          std::to_string(state.range(1)) + ".bmp");
}

ZelImage Picture(int width, int height) {
  ZelImage image;
  image.Reset(width, height, ZelImage::kGray);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 3 + y * 5);
  }
  return image;
}

// A gray BMP written by us, the input of every load benchmark.
std::filesystem::path Input(const benchmark::State& state) {
  const std::filesystem::path path = FileFor(state, "in");
  ZelFileAccess access;
  access.SetFileName(path);
  access.SaveImage(Picture(state.range(0), state.range(1)));
  return path;
}

// Width, height, folder (0 memory, 1 disk).
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "disk"})->Unit(benchmark::kMicrosecond);
  for (int64_t where : {0, 1}) {
    b->Args({512, 480, where})->Args({2048, 2048, where})->Args({4096, 4096, where});
  }
}

void SetPixels(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                          state.range(1));
}

void BM_Load_Ours(benchmark::State& state) {
  ZelFileAccess access;
  access.SetFileName(Input(state));
  ZelImage image;
  for (auto _ : state) {
    access.LoadImage(image);
    benchmark::DoNotOptimize(image.Data());
  }
  int32_t code = 0;
  access.GetLastError(code);
  if (code != 0 || image.Width() != state.range(0)) state.SkipWithError("load failed");
  SetPixels(state);
}
BENCHMARK(BM_Load_Ours)->Apply(Sizes);

void BM_Save_Ours(benchmark::State& state) {
  const ZelImage image = Picture(state.range(0), state.range(1));
  ZelFileAccess access;
  access.SetFileName(FileFor(state, "out"));
  for (auto _ : state) access.SaveImage(image);
  int32_t code = 0;
  access.GetLastError(code);
  if (code != 0) state.SkipWithError("save failed");
  SetPixels(state);
}
BENCHMARK(BM_Save_Ours)->Apply(Sizes);

// A save onto a file with a second name: it cannot be replaced by a rename,
// so it is rewritten in place, after a complete copy of its old bytes is on
// disk beside it (removed again once the new bytes are).
void BM_Save_Ours_InPlace(benchmark::State& state) {
  const ZelImage image = Picture(state.range(0), state.range(1));
  const std::filesystem::path path = FileFor(state, "inplace");
  const std::filesystem::path other = FileFor(state, "inplace_link");
  ZelFileAccess access;
  access.SetFileName(path);
  access.SaveImage(image);
  std::error_code ec;
  std::filesystem::remove(other, ec);
  std::filesystem::create_hard_link(path, other, ec);
  if (ec) state.SkipWithError("no second name");
  for (auto _ : state) access.SaveImage(image);
  int32_t code = 0;
  access.GetLastError(code);
  if (code != 0) state.SkipWithError("save failed");
  std::filesystem::remove(other, ec);
  SetPixels(state);
}
BENCHMARK(BM_Save_Ours_InPlace)->Apply(Sizes);

#ifdef ZEL_HAVE_OPENCV
void BM_Load_OpenCV(benchmark::State& state) {
  const std::string path = Input(state).string();
  cv::Mat image;
  for (auto _ : state) {
    image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    benchmark::DoNotOptimize(image.data);
  }
  if (image.cols != state.range(0)) state.SkipWithError("imread failed");
  SetPixels(state);
}
BENCHMARK(BM_Load_OpenCV)->Apply(Sizes);

void BM_Save_OpenCV(benchmark::State& state) {
  const ZelImage picture = Picture(state.range(0), state.range(1));
  const cv::Mat image(picture.Height(), picture.Width(), CV_8UC1,
                      const_cast<uint8_t*>(picture.Data()), picture.Stride());
  const std::string path = FileFor(state, "cv").string();
  for (auto _ : state) {
    if (!cv::imwrite(path, image)) state.SkipWithError("imwrite failed");
  }
  SetPixels(state);
}
BENCHMARK(BM_Save_OpenCV)->Apply(Sizes);
#endif

// Floor: copying the pixels once.
void BM_Floor_Memcpy(benchmark::State& state) {
  const ZelImage source = Picture(state.range(0), state.range(1));
  std::vector<uint8_t> destination(source.ByteSize());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.Data(), source.ByteSize());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
BENCHMARK(BM_Floor_Memcpy)->Apply(Sizes);

// Floor: reading the file's bytes into a buffer that is already there.
void BM_Floor_ReadFile(benchmark::State& state) {
  const std::filesystem::path path = Input(state);
  std::vector<uint8_t> buffer(std::filesystem::file_size(path));
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, buffer.data(), buffer.size(), 0) != ssize_t(buffer.size())) {
      state.SkipWithError("read failed");
    }
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  SetPixels(state);
}
BENCHMARK(BM_Floor_ReadFile)->Apply(Sizes);

// Floor: writing the file's bytes to a new file (no temporary, no sync).
void BM_Floor_WriteFile(benchmark::State& state) {
  const std::filesystem::path input = Input(state);
  std::vector<uint8_t> buffer(std::filesystem::file_size(input), 7);
  const std::filesystem::path path = FileFor(state, "raw");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size())) {
      state.SkipWithError("write failed");
    }
    if (fd >= 0) ::close(fd);
  }
  SetPixels(state);
}
BENCHMARK(BM_Floor_WriteFile)->Apply(Sizes);

// Floor of a durable save: the same write followed by fdatasync, the least a
// save that promises the bytes are on disk must pay.
void BM_Floor_WriteFileSync(benchmark::State& state) {
  const std::filesystem::path input = Input(state);
  std::vector<uint8_t> buffer(std::filesystem::file_size(input), 7);
  const std::filesystem::path path = FileFor(state, "rawsync");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    if (fd >= 0) ::close(fd);
  }
  SetPixels(state);
}
BENCHMARK(BM_Floor_WriteFileSync)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
