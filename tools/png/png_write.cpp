/*
 * Encodes an 8-bit RGB or grey picture as PNG in memory, then writes it to a file. Each pixel is
 * repeated scale times across and down, and each output row gets filter byte 0. The rows are
 * deflated at best compression into one IDAT chunk, between IHDR and IEND. `png_write` encodes,
 * writes to `path` + ".part", then renames that over `path`.
 */
#include "png_write.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// PNG numbers are big-endian.
void put_u32(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// The CRC covers the type and the data but not the length, so `start` is taken after the length is
// written.
void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string png_encode(const uint8_t* pixels, uint32_t width, uint32_t height, PngFormat format, uint32_t scale) {
    // A scale of 0 is treated as 1.
    if (scale == 0) scale = 1;
    const uint32_t channels = format == PngFormat::Rgb ? 3 : 1;
    const uint32_t out_width = width * scale;
    const uint32_t out_height = height * scale;

    // Filter byte 0 (none) before every row.
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(out_height) * (1 + out_width * channels));
    for (uint32_t y = 0; y < out_height; y++) {
        raw.push_back(0);
        // Output row y repeats source row y / scale: with scale 3, rows 0–2 all come from row 0.
        const uint8_t* row = pixels + static_cast<size_t>(y / scale) * width * channels;
        for (uint32_t x = 0; x < out_width; x++) {
            const uint8_t* pixel = row + static_cast<size_t>(x / scale) * channels;
            raw.insert(raw.end(), pixel, pixel + channels);
        }
    }
    // The buffer is sized for the worst case; `compress2` then sets `packed_size` to the real
    // length.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
              Z_BEST_COMPRESSION);
    packed.resize(packed_size);

    // The fixed 8-byte PNG signature.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, out_width);
    put_u32(header, out_height);
    header.push_back(8);                                 // bits per channel
    // Colour type 2 is truecolour RGB and 0 is greyscale.
    header.push_back(format == PngFormat::Rgb ? 2 : 0);  // colour type
    header.append(3, '\0');                              // deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", std::string());
    return out;
}

bool png_write(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, PngFormat format,
               uint32_t scale, std::string* error) {
    const std::string data = png_encode(pixels, width, height, format, scale);
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        // The single check below catches both a failed open and a failed write.
        if (file) file.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!file) {
            if (error) *error = temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    // Readers of the folder (an image viewer refreshing) never see half a file.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
