// ustar reader fuzz harness. Input: 2 control bytes, then the archive.
//   byte 0: bit 0 set: rewrite the checksum of every record that is not all
//           zero before the walk (so that mutations get past the checksum);
//           bit 1 set: read each entry's data during the visit.
//   byte 1: bytes per mtar_read_data call (1..256).
// Checks: the walk ends, visits are at most one per record, reads never
// give more than asked or more than the entry holds, names fit their field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "microtar.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "microtar fuzz: %s\n", what);
        std::abort();
    }
}

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int stream_read(void* s, void* out, unsigned size) {
    auto* st = static_cast<Stream*>(s);
    if (size > st->size - st->pos) return MTAR_EREADFAIL;
    std::memcpy(out, st->data + st->pos, size);
    st->pos += size;
    return static_cast<int>(size);
}
int stream_write(void*, const void*, unsigned) {
    return MTAR_EWRITEFAIL;
}
int stream_seek(void* s, unsigned offset) {
    auto* st = static_cast<Stream*>(s);
    if (offset > st->size) return MTAR_ESEEKFAIL;
    st->pos = offset;
    return 0;
}
int stream_close(void*) {
    return 0;
}
const mtar_ops_t kOps = {stream_read, stream_write, stream_seek, stream_close};

struct Visits {
    size_t count = 0;
    size_t max_count;
    bool read_data;
    unsigned chunk;
};

int visit(mtar_t* tar, const mtar_header_t* h, void* param) {
    auto* v = static_cast<Visits*>(param);
    require(++v->count <= v->max_count, "more entries than records");
    require(std::strlen(h->name) <= MTAR_NAME_MAX && std::strlen(h->linkname) <= MTAR_NAME_MAX, "name too long");
    if (!v->read_data) return 0;
    std::vector<uint8_t> buf(v->chunk);
    unsigned total = 0;
    while (!mtar_eof_data(tar)) {
        int n = mtar_read_data(tar, buf.data(), v->chunk);
        if (n < 0) return n;
        require(n > 0 && static_cast<unsigned>(n) <= v->chunk, "read gave more than asked, or nothing");
        total += static_cast<unsigned>(n);
        require(total <= h->size, "read past the entry's data");
    }
    require(total == h->size, "entry data ended early");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    bool fix_checksums = (data[0] & 1) != 0;
    std::vector<uint8_t> archive(data + 2, data + size);
    if (fix_checksums) {
        for (size_t at = 0; at + MTAR_RECORD_SIZE <= archive.size(); at += MTAR_RECORD_SIZE) {
            uint8_t* r = archive.data() + at;
            bool zero = true;
            for (size_t i = 0; i < MTAR_RECORD_SIZE && zero; i++) zero = r[i] == 0;
            if (zero) continue;
            unsigned sum = 0;
            for (size_t i = 0; i < MTAR_RECORD_SIZE; i++) sum += (i >= 148 && i < 156) ? ' ' : r[i];
            std::snprintf(reinterpret_cast<char*>(r + 148), 8, "%06o", sum);
            r[155] = ' ';
        }
    }
    Stream stream{archive.data(), archive.size(), 0};
    mtar_t tar;
    require(mtar_init(&tar, MTAR_ACCESS_READ, &kOps, &stream) == MTAR_ESUCCESS, "init failed");
    Visits v{0, archive.size() / MTAR_RECORD_SIZE, (data[0] & 2) != 0, 1u + data[1]};
    int err = mtar_foreach(&tar, visit, &v);
    require(err <= 0, "walk gave a positive result");
    require(mtar_close(&tar) == 0, "close failed");
    return 0;
}
