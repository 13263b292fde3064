// Kermit sender fuzz harness: the input is what the co-processor answers.
//   byte 0: bytes per feed (1..32); the rest: the answers.
// The sender starts a transfer of a fixed file and is fed the answers; when
// a feed fails it is reset and starts again, as the boot-loader driver's
// next attempt does. Every packet it sends must be framed (mark, end byte)
// and no longer than the largest long packet, and a long packet's length
// count must stay within the limit the sender holds; the sanitizers watch
// the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <core/init.h>
#include <kermit/kermit.h>

namespace {

// Data bytes of the largest long packet, and its framing.
constexpr size_t kMaxPacketSize = 9024 + 9;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kermit fuzz: %s\n", what);
        std::abort();
    }
}

struct Side {
    size_t position;
    const kermit_t* kermit;
};

// Every byte value, then a run of control bytes: 6000 bytes in all.
uint8_t file_byte(size_t position) {
    return position < 4096 ? static_cast<uint8_t>(position ^ (position >> 8)) : 0x00;
}
constexpr size_t kFileSize = 6000;

int32_t read_file(void* context, uint8_t* buffer, size_t size) {
    auto* side = static_cast<Side*>(context);
    size_t count = 0;
    while (count < size && side->position < kFileSize) buffer[count++] = file_byte(side->position++);
    return static_cast<int32_t>(count);
}

int32_t send_packet(void* context, const uint8_t* buffer, size_t size) {
    auto* side = static_cast<Side*>(context);
    require(size >= 6 && size <= kMaxPacketSize, "packet size");
    require(buffer[0] == 0x01 && buffer[size - 1] == 0x0D, "packet framing");
    if (buffer[1] == 0x20) {
        require(size >= 9, "long packet size");
        uint32_t count = (buffer[4] - 32u) * 95 + (buffer[5] - 32u);
        require(buffer[4] >= 32 && buffer[4] <= 126 && buffer[5] >= 32 && buffer[5] <= 126, "length characters");
        require(count <= side->kermit->max_ext_packet_length, "long packet over the limit");
    }
    return static_cast<int32_t>(size);
}

const kermit_io_t kIo = {read_file, send_packet};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        vorn_init();
        initialised = true;
    }
    if (size == 0) return 0;
    size_t chunk = 1 + data[0] % 32;
    Side side = {0, nullptr};
    kermit_t* kermit = kermit_alloc(&kIo, &side);
    side.kermit = kermit;
    require(kermit_start(kermit, 2), "Send-Init");
    for (size_t offset = 1; offset < size; offset += chunk) {
        size_t length = size - offset < chunk ? size - offset : chunk;
        if (kermit_feed_serial_data(kermit, data + offset, length)) continue;
        kermit_reset_state(kermit);
        side.position = 0;
        require(kermit_start(kermit, 2), "Send-Init after a reset");
    }
    kermit_free(kermit);
    return 0;
}
