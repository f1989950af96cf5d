// Reference pictures stored as PNG, read with libpng (no Qt): the BMP suite
// pairs each file with the PNG it should look like.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

// A picture as 8-bit R, G, B, A samples, rows top-down without padding;
// alpha not premultiplied.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;

  const uint8_t* Pixel(int x, int y) const {
    return samples.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// Reads the PNG file at `path` into `picture`. False, with libpng's reason in
// `error`, when the file cannot be read; `picture` is then empty.
inline bool ReadPng(const std::string& path, RgbaPicture& picture, std::string& error) {
  picture = RgbaPicture{};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    error = image.message;
    return false;
  }
  // No gamma conversion: 16-bit samples are scaled to 8 bits as they stand,
  // like the 8-bit ones, which are taken as sRGB already.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> samples(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.samples = std::move(samples);
  return true;
}
