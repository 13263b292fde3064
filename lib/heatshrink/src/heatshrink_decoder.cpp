// LZSS decoder for heatshrink-format streams (see heatshrink_decoder.h for
// the format). A small state machine over a bit accumulator: every field is
// taken whole, so a field cut by the end of the buffered input waits in the
// accumulator for the next sink.
#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

enum class State : uint8_t {
    kTag,      // next: the 1-bit tag
    kLiteral,  // next: 8 bits of a literal
    kIndex,    // next: the distance field of a back-reference
    kCount,    // next: the length field of a back-reference
    kCopy,     // copying a back-reference (copy_remaining bytes left)
};

// The accumulator is refilled while it holds at most this many bits, so
// that a byte always fits in its 32 bits.
constexpr uint8_t kRefillBelow = 24;
// The most bits any item needs: tag, 15-bit distance, 14-bit length.
constexpr uint8_t kMaxItemBits = 1 + HEATSHRINK_MAX_WINDOW_BITS + HEATSHRINK_MAX_WINDOW_BITS - 1;

}  // namespace

struct heatshrink_decoder {
    uint16_t input_capacity;
    uint16_t input_size;   // bytes in input[]
    uint16_t input_index;  // next byte of input[] to move into the accumulator
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    State state;
    uint8_t bit_count;        // valid bits in `bits` (the lowest ones; oldest first)
    uint32_t bits;            // bit accumulator
    uint16_t distance;        // back-reference distance - 1
    uint16_t copy_remaining;  // bytes of the back-reference still to copy
    uint16_t head;            // window position of the next output byte
    uint8_t* input;           // input_capacity bytes
    uint8_t* window;          // 2^window_sz2 bytes
};

namespace {

// Moves buffered bytes into the accumulator until it holds at least `need`
// bits or the buffer is empty; true when `need` bits are there.
inline bool have_bits(heatshrink_decoder* d, uint8_t need) {
    while (d->bit_count <= kRefillBelow && d->input_index < d->input_size) {
        d->bits = (d->bits << 8) | d->input[d->input_index++];
        d->bit_count = static_cast<uint8_t>(d->bit_count + 8);
    }
    return d->bit_count >= need;
}

inline uint16_t take_bits(heatshrink_decoder* d, uint8_t count) {
    d->bit_count = static_cast<uint8_t>(d->bit_count - count);
    return static_cast<uint16_t>((d->bits >> d->bit_count) & ((1u << count) - 1u));
}

// Whether the decoder can still give output without more input.
bool output_pending(const heatshrink_decoder* d) {
    if (d->state == State::kCopy) return d->copy_remaining > 0;
    // Whole bytes still buffered are at least 8 more bits than the
    // accumulator holds; count them up to what any item needs.
    uint32_t available = d->bit_count + 8u * static_cast<uint32_t>(d->input_size - d->input_index);
    uint32_t reference_bits = static_cast<uint32_t>(d->window_sz2) + d->lookahead_sz2;
    switch (d->state) {
        case State::kTag: {
            if (available < 1) return false;
            bool literal;
            if (d->bit_count >= 1) {
                literal = ((d->bits >> (d->bit_count - 1)) & 1u) != 0;
            } else {
                literal = (d->input[d->input_index] & 0x80u) != 0;
            }
            return available >= 1 + (literal ? 8u : reference_bits);
        }
        case State::kLiteral: return available >= 8;
        case State::kIndex: return available >= reference_bits;
        case State::kCount: return available >= d->lookahead_sz2;
        case State::kCopy: break;
    }
    return false;
}

void clear_state(heatshrink_decoder* d) {
    d->input_size = 0;
    d->input_index = 0;
    d->state = State::kTag;
    d->bit_count = 0;
    d->bits = 0;
    d->distance = 0;
    d->copy_remaining = 0;
    d->head = 0;
    std::memset(d->window, 0, size_t{1} << d->window_sz2);
}

}  // namespace

extern "C" {

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0) return nullptr;
    if (window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) return nullptr;
    if (lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) return nullptr;
    size_t window_size = size_t{1} << window_sz2;
    auto* d =
        static_cast<heatshrink_decoder*>(std::malloc(sizeof(heatshrink_decoder) + input_buffer_size + window_size));
    if (d == nullptr) return nullptr;
    auto* storage = reinterpret_cast<uint8_t*>(d + 1);
    d->input_capacity = input_buffer_size;
    d->window_sz2 = window_sz2;
    d->lookahead_sz2 = lookahead_sz2;
    d->input = storage;
    d->window = storage + input_buffer_size;
    clear_state(d);
    return d;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    std::free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd != nullptr) clear_state(hsd);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if (hsd == nullptr || in_buf == nullptr || input_size == nullptr) return HSDR_SINK_ERROR_NULL;
    // Make the used part of the buffer free again.
    if (hsd->input_index > 0) {
        uint16_t left = static_cast<uint16_t>(hsd->input_size - hsd->input_index);
        std::memmove(hsd->input, hsd->input + hsd->input_index, left);
        hsd->input_size = left;
        hsd->input_index = 0;
    }
    size_t room = hsd->input_capacity - hsd->input_size;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    size_t count = size < room ? size : room;
    std::memcpy(hsd->input + hsd->input_size, in_buf, count);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + count);
    *input_size = count;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) return HSDR_POLL_ERROR_NULL;
    heatshrink_decoder* d = hsd;
    const uint16_t mask = static_cast<uint16_t>((1u << d->window_sz2) - 1u);
    uint8_t* window = d->window;
    size_t produced = 0;
    for (;;) {
        switch (d->state) {
            case State::kTag:
                if (produced == out_buf_size) goto out_full;
                if (!have_bits(d, 1)) goto need_input;
                d->state = take_bits(d, 1) ? State::kLiteral : State::kIndex;
                break;
            case State::kLiteral: {
                if (produced == out_buf_size) goto out_full;
                if (!have_bits(d, 8)) goto need_input;
                auto c = static_cast<uint8_t>(take_bits(d, 8));
                window[d->head] = c;
                d->head = static_cast<uint16_t>((d->head + 1) & mask);
                out_buf[produced++] = c;
                d->state = State::kTag;
                break;
            }
            case State::kIndex:
                if (!have_bits(d, d->window_sz2)) goto need_input;
                d->distance = take_bits(d, d->window_sz2);
                d->state = State::kCount;
                break;
            case State::kCount:
                if (!have_bits(d, d->lookahead_sz2)) goto need_input;
                d->copy_remaining = static_cast<uint16_t>(take_bits(d, d->lookahead_sz2) + 1u);
                d->state = State::kCopy;
                break;
            case State::kCopy: {
                size_t room = out_buf_size - produced;
                size_t count = d->copy_remaining < room ? d->copy_remaining : room;
                uint16_t head = d->head;
                const uint16_t back = static_cast<uint16_t>(d->distance + 1u);
                for (size_t i = 0; i < count; i++) {
                    uint8_t c = window[(head - back) & mask];
                    window[head] = c;
                    head = static_cast<uint16_t>((head + 1) & mask);
                    out_buf[produced++] = c;
                }
                d->head = head;
                d->copy_remaining = static_cast<uint16_t>(d->copy_remaining - count);
                if (d->copy_remaining > 0) goto out_full;
                d->state = State::kTag;
                break;
            }
            default: *output_size = produced; return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
out_full:
    *output_size = produced;
    if (output_pending(d)) return HSDR_POLL_MORE;
    // Fewer bits than the next item needs: take the rest of the buffer in
    // (it fits in the accumulator) so that the whole buffer is free again.
    have_bits(d, kMaxItemBits);
    return HSDR_POLL_EMPTY;
need_input:
    *output_size = produced;
    return HSDR_POLL_EMPTY;
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return HSDR_FINISH_ERROR_NULL;
    return output_pending(hsd) ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

}  // extern "C"
