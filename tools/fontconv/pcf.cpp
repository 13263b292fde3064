// X11 PCF ("portable compiled format") reader: table of contents, metrics,
// bitmaps, encodings and properties; everything else is skipped.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bitmap_font.h"

namespace fontconv {
namespace {

// Table type bits as they appear in the table of contents; `lookup` in `parse_pcf` matches an
// entry's type against exactly one of these values.
constexpr uint32_t kTableProperties = 1u << 0;
constexpr uint32_t kTableAccelerators = 1u << 1;
constexpr uint32_t kTableMetrics = 1u << 2;
constexpr uint32_t kTableBitmaps = 1u << 3;
constexpr uint32_t kTableEncodings = 1u << 5;
constexpr uint32_t kTableBdfAccelerators = 1u << 8;

// Format word bits: `kFormatMsbByte` switches the table's numbers to big-endian and
// `kFormatMsbBit` marks the leftmost pixel as the high bit of a byte. The bits kept by
// `kFormatMask` select the layout: `kFormatCompressedMetrics` or `kFormatDefault`. The low two
// bits and bits 4–5 are read in `read_bitmaps`.
constexpr uint32_t kFormatMsbByte = 1u << 2;
constexpr uint32_t kFormatMsbBit = 1u << 3;
constexpr uint32_t kFormatCompressedMetrics = 0x100;
constexpr uint32_t kFormatMask = 0xFFFFFF00u;
constexpr uint32_t kFormatDefault = 0x000;
// An encoding entry with this value maps its code to no glyph.
constexpr uint16_t kNoGlyph = 0xFFFF;

// Bounded reads from one table; every read past the end of the file throws.
class Reader {
public:
    // Holds references, so `data` and `name` must outlive the reader. `fail` puts `name` in front
    // of its message.
    Reader(const std::vector<uint8_t>& data, const std::string& name) : data_(data), name_(name) {}

    // An offset equal to the file size is accepted, but any read after it then fails.
    void seek(size_t offset) {
        if (offset > data_.size()) fail("offset beyond the end of the file");
        pos_ = offset;
    }
    size_t pos() const { return pos_; }
    void set_msb(bool msb) { msb_ = msb; }

    // Each of these reads with the byte order chosen by `set_msb`. The signed forms reinterpret
    // the same bits, so bytes FF FE read big-endian give -2.
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int16_t i16() { return static_cast<int16_t>(take(2)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    // Little-endian regardless of the table's byte order (file header, table
    // of contents, each table's format word).
    uint32_t u32_lsb() {
        // Saves and restores the flag, so a big-endian table stays big-endian after a
        // little-endian read.
        const bool msb = msb_;
        msb_ = false;
        const uint32_t value = u32();
        msb_ = msb;
        return value;
    }
    // Returns a pointer into `data_` with no copy; it stays valid only while that vector is alive
    // and unchanged.
    const uint8_t* bytes(size_t count) {
        need(count);
        const uint8_t* p = data_.data() + pos_;
        pos_ += count;
        return p;
    }

    [[noreturn]] void fail(const std::string& what) const { throw FontError(name_ + ": " + what); }

private:
    void need(size_t count) const {
        // Written as a subtraction so the check cannot overflow; `pos_` never exceeds the size
        // because `seek` and `need` both keep it within the file.
        if (count > data_.size() - pos_) fail("truncated PCF file");
    }
    // Builds up to 8 bytes into one value: bytes 01 02 give 0x0102 when `msb_` is set and 0x0201
    // when it is not.
    uint64_t take(size_t count) {
        need(count);
        uint64_t value = 0;
        for (size_t i = 0; i < count; i++) {
            const uint64_t byte = data_[pos_ + i];
            value |= msb_ ? byte << (8 * (count - 1 - i)) : byte << (8 * i);
        }
        pos_ += count;
        return value;
    }

    const std::vector<uint8_t>& data_;
    const std::string& name_;
    size_t pos_ = 0;
    bool msb_ = false;
};

// One table-of-contents entry; all four fields are read little-endian.
struct Table {
    uint32_t type;
    uint32_t format;
    uint32_t size;
    uint32_t offset;
};

struct Metric {
    int left_bearing;
    int right_bearing;
    int width;
    int ascent;
    int descent;
};

// Positions the reader at the table's contents and returns its format.
uint32_t open_table(Reader& reader, const Table& table) {
    // Each table starts with its own little-endian format word. Bit 2 of that word then sets the
    // byte order for the rest of the table.
    reader.seek(table.offset);
    const uint32_t format = reader.u32_lsb();
    if (format != table.format) reader.fail("table format differs from the table of contents");
    reader.set_msb((format & kFormatMsbByte) != 0);
    return format;
}

std::vector<Metric> read_metrics(Reader& reader, const Table& table) {
    const uint32_t format = open_table(reader, table);
    std::vector<Metric> metrics;
    // Compressed entries are five bytes, each biased by 0x80, so 0x7E means -2 and 0x85 means 5.
    // The 16-bit count limits them to 65535.
    if ((format & kFormatMask) == kFormatCompressedMetrics) {
        const uint16_t count = reader.u16();
        metrics.reserve(count);
        for (uint16_t i = 0; i < count; i++) {
            Metric m{};
            m.left_bearing = reader.u8() - 0x80;
            m.right_bearing = reader.u8() - 0x80;
            m.width = reader.u8() - 0x80;
            m.ascent = reader.u8() - 0x80;
            m.descent = reader.u8() - 0x80;
            metrics.push_back(m);
        }
    } else if ((format & kFormatMask) == kFormatDefault) {
        const uint32_t count = reader.u32();
        // Uncompressed entries take 12 bytes (six 16-bit fields), so the count is capped by the
        // table size before `reserve`.
        if (count > table.size / 12) reader.fail("metrics count exceeds its table");
        metrics.reserve(count);
        for (uint32_t i = 0; i < count; i++) {
            Metric m{};
            m.left_bearing = reader.i16();
            m.right_bearing = reader.i16();
            m.width = reader.i16();
            m.ascent = reader.i16();
            m.descent = reader.i16();
            // The attributes field is read only to step past it.
            reader.u16();  // attributes
            metrics.push_back(m);
        }
    } else {
        reader.fail("unknown metrics format");
    }
    return metrics;
}

// Mirrors the bit order: 0x01 becomes 0x80 and 0x06 becomes 0x60.
uint8_t reverse_bits(uint8_t byte) {
    uint8_t out = 0;
    for (int i = 0; i < 8; i++) out = static_cast<uint8_t>(out | (((byte >> i) & 1) << (7 - i)));
    return out;
}

// Glyph rows as stored, turned into most-significant-bit-first bytes.
void read_bitmaps(Reader& reader, const Table& table, const std::vector<Metric>& metrics, std::vector<Glyph>& glyphs) {
    const uint32_t format = open_table(reader, table);
    // Bitmap i is paired with metric i, so the two counts must match.
    const uint32_t count = reader.u32();
    if (count != metrics.size()) reader.fail("bitmap count differs from metrics count");
    std::vector<uint32_t> offsets(count);
    for (auto& offset : offsets) offset = reader.u32();
    // Four data sizes follow, one per row padding of 1, 2, 4 or 8 bytes. The format's low two bits
    // pick the one that applies to this file.
    uint32_t sizes[4];
    for (auto& size : sizes) size = reader.u32();
    const uint32_t pad_index = format & 3;
    const size_t data_size = sizes[pad_index];
    const uint8_t* data = reader.bytes(data_size);
    const size_t row_pad = size_t{1} << pad_index;
    // Bits 4–5 give the scan unit: 1, 2, 4 or 8 bytes.
    const size_t scan_unit = size_t{1} << ((format >> 4) & 3);
    const bool msb_bit = (format & kFormatMsbBit) != 0;
    const bool msb_byte = (format & kFormatMsbByte) != 0;

    glyphs.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        const Metric& m = metrics[i];
        Glyph& g = glyphs[i];
        // Box from the metric: left bearing 1 and right bearing 7 give width 6, and ascent 10 with
        // descent 2 gives height 12.
        g.advance = m.width;
        g.left = m.left_bearing;
        g.top = m.ascent;
        g.width = m.right_bearing - m.left_bearing;
        g.height = m.ascent + m.descent;
        if (g.width < 0 || g.height < 0) reader.fail("negative glyph size");
        g.pixels.assign(static_cast<size_t>(g.width) * g.height, 0);
        // Width 12 needs 2 bytes of pixels per row; with 4-byte padding the stride is 4.
        const size_t row_bytes = (static_cast<size_t>(g.width) + 7) / 8;
        const size_t stride = (row_bytes + row_pad - 1) / row_pad * row_pad;
        // The offset is checked first so the subtraction after it cannot wrap.
        if (offsets[i] > data_size || stride * g.height > data_size - offsets[i]) {
            reader.fail("glyph bitmap outside the bitmap data");
        }
        std::vector<uint8_t> row(stride);
        for (int y = 0; y < g.height; y++) {
            std::memcpy(row.data(), data + offsets[i] + stride * y, stride);
            // Least-significant-bit-first bytes are mirrored so that bit 7 is always the leftmost
            // pixel.
            if (!msb_bit) {
                for (auto& byte : row) byte = reverse_bits(byte);
            }
            // When the bit and byte order flags differ, the byte order inside each scan unit is
            // reversed: with 4-byte units, a b c d becomes d c b a.
            if (msb_bit != msb_byte && scan_unit > 1) {
                for (size_t unit = 0; unit + scan_unit <= stride; unit += scan_unit) {
                    for (size_t k = 0; k < scan_unit / 2; k++) std::swap(row[unit + k], row[unit + scan_unit - 1 - k]);
                }
            }
            for (int x = 0; x < g.width; x++) {
                // Pixel x is bit 7 − x mod 8 of byte x / 8, so x = 10 is bit 5 of byte 1. Each
                // pixel is stored as 0 or 1.
                g.pixels[static_cast<size_t>(y) * g.width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
            }
        }
    }
}

// Code (byte1 << 8 | byte2) → glyph index.
std::map<uint32_t, uint32_t> read_encodings(Reader& reader, const Table& table, size_t glyph_count) {
    open_table(reader, table);
    // The header order is: min byte2, max byte2, min byte1, max byte1, default character.
    const int min_byte2 = reader.i16();
    const int max_byte2 = reader.i16();
    const int min_byte1 = reader.i16();
    const int max_byte1 = reader.i16();
    reader.i16();  // default character
    // Both ranges must lie within 0–255 with min ≤ max; otherwise the font is rejected.
    if (min_byte2 < 0 || max_byte2 > 255 || min_byte2 > max_byte2 || min_byte1 < 0 || max_byte1 > 255 ||
        min_byte1 > max_byte1) {
        reader.fail("bad encoding ranges");
    }
    std::map<uint32_t, uint32_t> codes;
    // There is one 16-bit index per code, with byte1 in the outer loop. A single-byte font has
    // byte1 range 0–0, so its codes are just byte2.
    for (int byte1 = min_byte1; byte1 <= max_byte1; byte1++) {
        for (int byte2 = min_byte2; byte2 <= max_byte2; byte2++) {
            const uint16_t index = reader.u16();
            if (index == kNoGlyph) continue;
            if (index >= glyph_count) reader.fail("encoding names a missing glyph");
            // byte1 0x01 with byte2 0x41 gives key 0x0141.
            codes[static_cast<uint32_t>(byte1 << 8 | byte2)] = index;
        }
    }
    return codes;
}

// String-valued properties by name.
void read_properties(Reader& reader, const Table& table, std::map<std::string, std::string>& strings) {
    open_table(reader, table);
    const uint32_t count = reader.u32();
    // Each property takes at least 9 bytes (name offset, flag, value), which caps the count before
    // allocating.
    if (count > table.size / 9) reader.fail("property count exceeds its table");
    struct Prop {
        uint32_t name;
        bool is_string;
        int32_t value;
    };
    std::vector<Prop> props(count);
    for (auto& p : props) {
        p.name = reader.u32();
        p.is_string = reader.u8() != 0;
        p.value = reader.i32();
    }
    // Pads the 9-byte records to a 4-byte boundary; because 9 ≡ 1 mod 4, 3 properties (27 bytes)
    // get 1 byte of padding.
    if (count & 3) reader.bytes(4 - (count & 3));
    const uint32_t string_size = reader.u32();
    const char* pool = reinterpret_cast<const char*>(reader.bytes(string_size));
    // Offsets index the string pool. `strnlen` stops at the pool's end, so a string with no
    // terminator is cut there.
    auto text = [&](uint32_t offset) {
        if (offset >= string_size) reader.fail("property text outside its pool");
        return std::string(pool + offset, strnlen(pool + offset, string_size - offset));
    };
    // Only string properties are kept. If a name repeats, the later value replaces the earlier
    // one.
    for (const auto& p : props) {
        if (p.is_string) strings[text(p.name)] = text(static_cast<uint32_t>(p.value));
    }
}

}  // namespace

std::vector<uint8_t> read_font_file(const std::string& path) {
    // Only a `.gz` suffix after at least one other character selects gzip; everything else is read
    // as it is.
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    if (!gz) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw FontError(path + ": cannot open");
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) throw FontError(path + ": cannot open");
    std::vector<uint8_t> data;
    uint8_t chunk[16384];
    int got;
    while ((got = gzread(file, chunk, sizeof(chunk))) > 0) data.insert(data.end(), chunk, chunk + got);
    // The error is recorded before `gzclose` so the handle is released on both paths.
    const bool failed = got < 0;
    gzclose(file);
    if (failed) throw FontError(path + ": bad gzip data");
    return data;
}

BitmapFont parse_pcf(const std::vector<uint8_t>& data, const std::string& name) {
    Reader reader(data, name);
    // The file needs four magic bytes and a 32-bit table count, hence at least 8 bytes.
    if (data.size() < 8 || std::memcmp(data.data(), "\1fcp", 4) != 0) reader.fail("not a PCF file");
    reader.seek(4);
    const uint32_t table_count = reader.u32_lsb();
    // Caps the table count before the vector is sized from it.
    if (table_count > 64) reader.fail("too many tables");
    std::vector<Table> tables(table_count);
    for (auto& t : tables) {
        t.type = reader.u32_lsb();
        t.format = reader.u32_lsb();
        t.size = reader.u32_lsb();
        t.offset = reader.u32_lsb();
        // The last table's size may count padding past the end of the file;
        // every read is bounded by the file itself.
        if (t.offset > data.size()) reader.fail("table outside the file");
    }
    // Returns the first entry of a type, or null. `find` turns a missing entry into an error.
    auto lookup = [&](uint32_t type) -> const Table* {
        for (const auto& t : tables) {
            if (t.type == type) return &t;
        }
        return nullptr;
    };
    auto find = [&](uint32_t type) -> const Table& {
        const Table* table = lookup(type);
        if (table == nullptr) reader.fail("missing table " + std::to_string(type));
        return *table;
    };

    std::map<std::string, std::string> strings;
    // Properties come first so a non-Unicode font is rejected early. `strings[]` inserts an empty
    // value when the key is missing, and that fails the comparison.
    read_properties(reader, find(kTableProperties), strings);
    if (strings["CHARSET_REGISTRY"] != "ISO10646") reader.fail("not a Unicode (ISO10646) font");

    // Metrics must be read before bitmaps, which need them. Bitmaps come before encodings, which
    // check indices against the glyph count.
    const std::vector<Metric> metrics = read_metrics(reader, find(kTableMetrics));
    std::vector<Glyph> glyphs;
    read_bitmaps(reader, find(kTableBitmaps), metrics, glyphs);
    const auto codes = read_encodings(reader, find(kTableEncodings), glyphs.size());

    BitmapFont font;
    font.name = name;
    // The font's ascent and descent: eight flag bytes, then both as 32-bit
    // numbers at the head of the accelerator table.
    const Table* accelerators = lookup(kTableBdfAccelerators);
    if (accelerators == nullptr) accelerators = lookup(kTableAccelerators);
    if (accelerators == nullptr) reader.fail("missing accelerator table");
    open_table(reader, *accelerators);
    reader.bytes(8);
    font.ascent = reader.i32();
    font.descent = reader.i32();
    // Each code gets its own copy of its glyph, even when several codes share an index. Glyphs
    // that no code names are dropped.
    for (const auto& [code, index] : codes) font.glyphs[code] = glyphs[index];
    return font;
}

Glyph Glyph::trimmed() const {
    // Starting values of width and −1 mean that if no pixel is set, x1 stays negative.
    int x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (!pixel(x, y)) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    Glyph out;
    out.advance = advance;
    // A blank glyph keeps only its advance.
    if (x1 < 0) return out;
    // With left 1 and top 10, a first set pixel at column 2, row 3 gives left 3 and top 7.
    out.left = left + x0;
    out.top = top - y0;
    // The bounds are inclusive, hence the +1.
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) out.pixels[static_cast<size_t>(y) * out.width + x] = pixel(x0 + x, y0 + y);
    }
    return out;
}

}  // namespace fontconv
