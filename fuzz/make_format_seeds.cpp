// Writes the seed corpora of the PNG, TIFF and JPEG fuzzers: small gray and
// colour pictures in each format and its settings, into FOLDER/seeds-fuzz_png,
// seeds-fuzz_tiff and seeds-fuzz_jpeg. scripts/fuzz.sh adds Pillow's files.
//   make_format_seeds FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <zel/zel_formats.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // The name picks the output folder, so the two entries of a format, which differ in one option,
  // share it.
  struct Kind {
    zel::Format format;
    const char* name;
    zel::WriteOptions options;
  };
  const Kind kinds[] = {
      {zel::Format::kPng, "png", {95, 6, false}},   {zel::Format::kPng, "png", {95, 0, false}},
      {zel::Format::kTiff, "tiff", {95, 6, false}}, {zel::Format::kTiff, "tiff", {95, 6, true}},
      {zel::Format::kJpeg, "jpeg", {95, 6, false}}, {zel::Format::kJpeg, "jpeg", {30, 6, false}},
  };
  // Runs on across all kinds, so files in a shared folder never overwrite each other: 6 kinds, 2
  // modes and 3 sizes give zel_0 to zel_35, with PNG taking 0 to 11.
  int count = 0;
  for (const Kind& kind : kinds) {
    const std::filesystem::path seeds = folder / (std::string("seeds-fuzz_") + kind.name);
    // Each folder comes up twice; one that already exists is no error.
    std::filesystem::create_directories(seeds);
    for (int32_t mode : {ZelImage::kGray, ZelImage::kColor}) {
      for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{33, 17}}) {
        ZelImage image;
        image.Reset(width, height, mode);
        for (int32_t y = 0; y < height; ++y) {
          for (int32_t i = 0; i < width * image.Channels(); ++i) {
            // The cast keeps the low eight bits: i = 7 in row 0 gives 259, stored as 3. In colour,
            // i counts samples, so a pixel's channels differ.
            image.Row(y)[i] = static_cast<uint8_t>(i * 37 + y * 11);
          }
        }
        const zel::Result<std::vector<uint8_t>> bytes = zel::Encode(image, kind.format, kind.options);
        // The first failed encode ends the run; seeds written before it stay on disk.
        if (!bytes) {
          std::fprintf(stderr, "%s\n", bytes.error().Message().c_str());
          return 1;
        }
        std::ofstream out(seeds / ("zel_" + std::to_string(count++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
      }
    }
  }
  return 0;
}
