// A tar stream in memory behind the four stream operations, with counters
// and injectable failures, for the ustar reader's tests and fuzz harness.
#ifndef CORVANE_TESTS_MEM_STREAM_H
#define CORVANE_TESTS_MEM_STREAM_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "microtar.h"

namespace tar_test {

struct MemStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int reads = 0;
    int seeks = 0;
    int closes = 0;
    int fail_read_at = -1;  // the read with this index fails
    int fail_seek_at = -1;  // the seek with this index fails
    int extra_read = 0;     // a read claims this many bytes more than asked

    static int read(void* stream, void* out, unsigned size) {
        auto* s = static_cast<MemStream*>(stream);
        if (s->reads++ == s->fail_read_at) return MTAR_EREADFAIL;
        if (size > s->data.size() - s->pos) return MTAR_EREADFAIL;
        std::memcpy(out, s->data.data() + s->pos, size);
        s->pos += size;
        return static_cast<int>(size) + s->extra_read;
    }
    static int write(void*, const void*, unsigned) { return MTAR_EWRITEFAIL; }
    static int seek(void* stream, unsigned offset) {
        auto* s = static_cast<MemStream*>(stream);
        if (s->seeks++ == s->fail_seek_at || offset > s->data.size()) return MTAR_ESEEKFAIL;
        s->pos = offset;
        return 0;
    }
    static int close(void* stream) {
        static_cast<MemStream*>(stream)->closes++;
        return 0;
    }
    static constexpr mtar_ops_t kOps = {read, write, seek, close};
};

}  // namespace tar_test

#endif  // CORVANE_TESTS_MEM_STREAM_H
