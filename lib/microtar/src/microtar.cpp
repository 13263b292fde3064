// Reader of POSIX ustar archives (see microtar.h).
#include "microtar.h"

#include <array>
#include <climits>
#include <cstring>

namespace {

// This is the largest offset the reader handles, because positions are kept in 32-bit unsigned
// fields. read_header rejects any entry whose data or next header would lie beyond it.
constexpr uint64_t kMaxOffset = UINT32_MAX;

// Field offsets and sizes of the ustar header record.
struct Field {
    size_t offset;
    size_t size;
};
// These are the standard ustar offsets. Only the fields decoded here are listed; the bytes after
// the link name are never read.
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kGroup{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr size_t kTypeOffset = 156;
constexpr Field kLinkName{157, 100};
static_assert(kLinkName.offset + kLinkName.size <= MTAR_RECORD_SIZE);
static_assert(kName.size == MTAR_NAME_MAX && kLinkName.size == MTAR_NAME_MAX);

using Record = std::array<uint8_t, MTAR_RECORD_SIZE>;

// An octal field: leading spaces, at least one digit 0-7, then the end of
// the field or a NUL or space, after which only NULs and spaces may follow.
bool parse_octal(const Record& r, Field f, uint64_t max, uint64_t* value) {
    size_t i = 0;
    while (i < f.size && r[f.offset + i] == ' ') i++;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < f.size; i++, digits++) {
        uint8_t c = r[f.offset + i];
        if (c < '0' || c > '7') break;
        v = v * 8 + (c - '0');
        // The bound is checked after every digit, so v never grows much past max and cannot
        // overflow 64 bits. For example, a mode field "0000644" followed by a NUL yields 0644 =
        // 420.
        if (v > max) return false;
    }
    // A field of only spaces or NULs has no digit and is rejected, not read as zero.
    if (digits == 0) return false;
    // Trailing text such as "12x" fails even though digits were read before it.
    for (; i < f.size; i++) {
        uint8_t c = r[f.offset + i];
        if (c != 0 && c != ' ') return false;
    }
    *value = v;
    return true;
}

bool parse_unsigned(const Record& r, Field f, unsigned* value) {
    uint64_t v = 0;
    // The UINT_MAX bound makes the narrowing cast below lossless.
    if (!parse_octal(r, f, UINT_MAX, &v)) return false;
    *value = static_cast<unsigned>(v);
    return true;
}

// Copies up to the first NUL, or the whole field if it has none, so out needs f.size + 1 bytes.
// Both name and linkname have MTAR_NAME_MAX + 1 bytes.
void copy_text(const Record& r, Field f, char* out) {
    size_t n = 0;
    while (n < f.size && r[f.offset + n] != 0) n++;
    std::memcpy(out, r.data() + f.offset, n);
    out[n] = '\0';
}

bool is_null_record(const Record& r) {
    for (uint8_t b : r) {
        if (b != 0) return false;
    }
    return true;
}

// The stored checksum against the sum of the record with the checksum
// field counted as spaces (unsigned bytes, or signed as some old writers
// did).
bool checksum_matches(const Record& r) {
    uint64_t stored = 0;
    // The 8 bytes of the checksum field count as spaces, adding 256. A header whose other bytes
    // sum to 1000 must therefore store 1256, which is octal 2350.
    if (!parse_octal(r, kChecksum, 07777777, &stored)) return false;
    int64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < r.size(); i++) {
        bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
        uint8_t b = in_field ? ' ' : r[i];
        unsigned_sum += b;
        // Bytes at 0x80 and above count as negative here.
        signed_sum += static_cast<int8_t>(b);
    }
    return static_cast<int64_t>(stored) == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

int read_exact(mtar_t* tar, void* data, unsigned size) {
    int n = tar->ops->read(tar->stream, data, size);
    if (n < 0) return n;
    // A short read, such as 300 of 512 bytes, becomes MTAR_EREADFAIL. pos advances only after a
    // full read.
    if (static_cast<unsigned>(n) != size) return MTAR_EREADFAIL;
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int seek_to(mtar_t* tar, unsigned offset) {
    int err = tar->ops->seek(tar->stream, offset);
    // A positive non-zero seek result becomes MTAR_ESEEKFAIL; negative codes pass through
    // unchanged.
    if (err != 0) return err < 0 ? err : MTAR_ESEEKFAIL;
    tar->pos = offset;
    return MTAR_ESUCCESS;
}

// Reads the header record at the current position into tar->header;
// MTAR_ENULLRECORD at the end of the archive.
int read_header(mtar_t* tar) {
    Record r;
    // The offset is taken before the read because next is measured from the header's own start.
    unsigned header_offset = tar->pos;
    int err = read_exact(tar, r.data(), MTAR_RECORD_SIZE);
    if (err != MTAR_ESUCCESS) return err;
    if (is_null_record(r)) return MTAR_ENULLRECORD;
    if (!checksum_matches(r)) return MTAR_EBADCHKSUM;

    mtar_header_t h{};
    uint64_t size = 0;
    if (!parse_octal(r, kSize, kMaxOffset, &size)) return MTAR_EBADNUMBER;
    // Example: size 1000 pads to 1024, so a header at 0 gives next = 0 + 512 + 1024 = 1536. Size 0
    // gives the header offset plus 512.
    uint64_t padded = (size + MTAR_RECORD_SIZE - 1) / MTAR_RECORD_SIZE * MTAR_RECORD_SIZE;
    uint64_t next = uint64_t{header_offset} + MTAR_RECORD_SIZE + padded;
    // The next header must still be readable at a 32-bit offset.
    if (next > kMaxOffset - MTAR_RECORD_SIZE) return MTAR_EBADNUMBER;
    if (!parse_unsigned(r, kMode, &h.mode) || !parse_unsigned(r, kOwner, &h.owner) ||
        !parse_unsigned(r, kGroup, &h.group) || !parse_unsigned(r, kMtime, &h.mtime)) {
        return MTAR_EBADNUMBER;
    }
    h.size = static_cast<unsigned>(size);
    h.type = r[kTypeOffset];
    copy_text(r, kName, h.name);
    copy_text(r, kLinkName, h.linkname);
    // tar->header, remaining_data and next_header change only once every field has decoded. Until
    // then only pos has moved.
    tar->header = h;
    tar->remaining_data = h.size;
    tar->next_header = static_cast<unsigned>(next);
    return MTAR_ESUCCESS;
}

}  // namespace

extern "C" {

int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    if (tar == nullptr) return MTAR_EFAILURE;
    // Zeroing first means that even a rejected init leaves the state closed for mtar_is_open and
    // mtar_close.
    std::memset(tar, 0, sizeof *tar);
    if (ops == nullptr || (access != MTAR_ACCESS_READ && access != MTAR_ACCESS_WRITE)) return MTAR_EFAILURE;
    if (ops->read == nullptr && ops->write == nullptr) return MTAR_EFAILURE;
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    tar->is_open = true;
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
    if (!mtar_is_open(tar)) return MTAR_EFAILURE;
    // is_open is cleared before the close operation runs, so a second mtar_close returns
    // MTAR_EFAILURE without calling close again.
    tar->is_open = false;
    tar->remaining_data = 0;
    return tar->ops->close != nullptr ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
}

bool mtar_is_open(const mtar_t* tar) {
    return tar != nullptr && tar->is_open;
}

char mtar_access_mode(const mtar_t* tar) {
    return mtar_is_open(tar) ? tar->access : 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param) {
    if (!mtar_is_open(tar) || cb == nullptr || tar->access != MTAR_ACCESS_READ) return MTAR_EFAILURE;
    if (tar->ops->read == nullptr || tar->ops->seek == nullptr) return MTAR_EFAILURE;
    int err = seek_to(tar, 0);
    while (err == MTAR_ESUCCESS) {
        err = read_header(tar);
        if (err == MTAR_ENULLRECORD) {
            err = MTAR_ESUCCESS;
            break;
        }
        if (err != MTAR_ESUCCESS) break;
        err = cb(tar, &tar->header, param);
        // Clearing this after every visit makes mtar_read_data return 0 outside a visit.
        tar->remaining_data = 0;
        if (err != 0) break;
        // A visit that closed the archive ends the walk here, before the closed stream is used
        // again.
        if (!tar->is_open) {
            err = MTAR_EFAILURE;
            break;
        }
        // The seek is skipped only when the visit left the stream exactly at the next header.
        // Example: 1024 bytes fully read puts pos at next. 1000 bytes fully read leaves pos 24
        // bytes short, so the seek runs.
        if (tar->pos != tar->next_header) err = seek_to(tar, tar->next_header);
    }
    tar->remaining_data = 0;
    return err;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if (!mtar_is_open(tar) || tar->access != MTAR_ACCESS_READ) return MTAR_EFAILURE;
    unsigned n = size < tar->remaining_data ? size : tar->remaining_data;
    // The count is clamped so that it fits the int result.
    if (n > INT_MAX) n = INT_MAX;
    // The zero case returns before the null check, so ptr may be null once nothing remains.
    if (n == 0) return 0;
    if (ptr == nullptr) return MTAR_EFAILURE;
    int err = read_exact(tar, ptr, n);
    if (err != MTAR_ESUCCESS) {
        // After a failed read the rest of the entry is dropped, and mtar_foreach seeks on to
        // next_header.
        tar->remaining_data = 0;
        return err;
    }
    tar->remaining_data -= n;
    return static_cast<int>(n);
}

bool mtar_eof_data(const mtar_t* tar) {
    return tar == nullptr || tar->remaining_data == 0;
}

// Positive or unlisted codes give "unknown error".
const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS: return "success";
        case MTAR_EFAILURE: return "failure";
        case MTAR_EOPENFAIL: return "could not open";
        case MTAR_EREADFAIL: return "could not read";
        case MTAR_EWRITEFAIL: return "could not write";
        case MTAR_ESEEKFAIL: return "could not seek";
        case MTAR_EBADCHKSUM: return "bad header checksum";
        case MTAR_ENULLRECORD: return "null record";
        case MTAR_EBADNUMBER: return "bad numeric header field";
        default: return "unknown error";
    }
}

}  // extern "C"
