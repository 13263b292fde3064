// PNG files of 8-bit pictures: RGB (3 bytes per pixel: red, green, blue) or
// grey (1 byte per pixel), rows top to bottom without padding. An optional
// whole-number scale repeats every pixel scale × scale times, so that a
// 72 × 16 panel can be looked at.
#pragma once

#include <cstdint>
#include <string>

enum class PngFormat { Rgb, Grey };

// Writes the picture to `path` (replacing it). False with `error` set when
// the file cannot be written.
bool png_write(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, PngFormat format,
               uint32_t scale = 1, std::string* error = nullptr);

// The file's bytes instead of a file.
std::string png_encode(const uint8_t* pixels, uint32_t width, uint32_t height, PngFormat format, uint32_t scale = 1);
