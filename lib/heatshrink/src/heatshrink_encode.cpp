// LZSS encoder for heatshrink-format streams (host only).
//
// The decoder's window reads as zero bytes before the first output, so the
// input is compressed as if one window of zero bytes preceded it: matches
// may start in those zeros.
//
// Match finder: for every input position, the longest earlier occurrence
// within the window, capped at the look-ahead size.
//  - Positions whose next three bytes are one repeated byte lie in a run.
//    Runs of three bytes or more are kept as (start, end) pairs, listed per
//    byte value; a match that goes beyond the run at the current position
//    must start exactly as far before the end of an earlier run of the same
//    byte as the current position is before the end of its own, so one
//    candidate per earlier run is enough.
//  - Every other position is found through hash chains over its first three
//    bytes (runs are kept out of the chains, which would otherwise be one
//    long list of useless candidates), plus tables of the last position of
//    each byte and byte pair for the short matches that pay off only with
//    small windows and look-aheads.
//  - The best match of a position, shortened by one, is a match of the next
//    position, so each search starts from it and only looks for better.
//
// Parse: with fixed-size fields a back-reference costs the same whatever its
// length, and the cheapest encoding of the rest of the input never grows
// when the rest gets shorter, so the cheapest choice at a position is either
// a literal or its longest match. A backward pass over each block of input
// picks between the two by the cost of the rest of the block.
#include "heatshrink_encode.h"

#include <cstring>
#include <new>
#include <vector>

#include "heatshrink_decoder.h"

namespace {

constexpr uint32_t kLiteralBits = 9;
constexpr unsigned kHashBits = 16;
constexpr size_t kBlockSize = size_t{1} << 20;
// Hash-chain candidates visited per position before the search gives up.
constexpr unsigned kMaxChain = 256;
// Earlier runs of the same byte visited per position.
constexpr unsigned kMaxRuns = 1024;
constexpr size_t kMinRun = 3;
constexpr int32_t kNone = -1;

class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    void put(uint32_t value, unsigned count) {
        acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1u));
        acc_bits_ += count;
        while (acc_bits_ >= 8) {
            acc_bits_ -= 8;
            if (size_ < capacity_) out_[size_] = static_cast<uint8_t>(acc_ >> acc_bits_);
            size_++;
        }
    }

    // Pads the last byte with zero bits; the total size in bytes.
    size_t finish() {
        if (acc_bits_ > 0) put(0, 8 - acc_bits_);
        return size_;
    }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
    uint64_t acc_ = 0;
    unsigned acc_bits_ = 0;
};

inline uint32_t hash3(const uint8_t* p) {
    uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (key * 2654435761u) >> (32 - kHashBits);
}

inline size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

struct Run {
    size_t start;
    size_t end;                  // first position after the run
    int32_t previous_same_byte;  // index of the previous run of the same byte
};

struct Match {
    size_t length = 0;
    size_t distance = 0;

    void offer(size_t n, size_t d) {
        if (n > length) {
            length = n;
            distance = d;
        }
    }
};

class Encoder {
public:
    Encoder(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2)
        : window_(size_t{1} << window_sz2),
          max_length_(size_t{1} << lookahead_sz2),
          window_sz2_(window_sz2),
          lookahead_sz2_(lookahead_sz2),
          reference_bits_(1u + window_sz2 + lookahead_sz2),
          head_(size_t{1} << kHashBits, kNone),
          prev_(window_, kNone),
          last1_(256, kNone),
          last2_(65536, kNone) {
        buffer_.assign(window_ + size, 0);
        std::memcpy(buffer_.data() + window_, data, size);
        data_ = buffer_.data();
        size_ = buffer_.size();
        find_runs();
        for (size_t i = 0; i < window_; i++) {
            enter(i);
            insert(i);
        }
    }

    size_t run(uint8_t* out, size_t capacity) {
        BitWriter writer(out, capacity);
        std::vector<uint16_t> length;
        std::vector<uint16_t> distance;
        std::vector<uint32_t> cost;
        Match carry;  // best match of the previous position
        for (size_t start = window_; start < size_; start += kBlockSize) {
            size_t end = start + kBlockSize < size_ ? start + kBlockSize : size_;
            size_t count = end - start;
            length.assign(count, 0);
            distance.assign(count, 0);
            cost.assign(count + 1, 0);
            for (size_t i = start; i < end; i++) {
                size_t limit = end - i < max_length_ ? end - i : max_length_;
                Match best;
                if (carry.length > 1) best = {carry.length - 1 < limit ? carry.length - 1 : limit, carry.distance};
                enter(i);
                find_match(i, limit, best);
                insert(i);
                length[i - start] = static_cast<uint16_t>(best.length);
                distance[i - start] = static_cast<uint16_t>(best.distance);
                carry = best;
            }
            // The block ends every match: the next block starts afresh.
            carry = {};
            for (size_t k = count; k-- > 0;) {
                uint32_t c = cost[k + 1] + kLiteralBits;
                if (length[k] > 0) {
                    uint32_t r = cost[k + length[k]] + reference_bits_;
                    if (r < c)
                        c = r;
                    else
                        length[k] = 0;
                }
                cost[k] = c;
            }
            for (size_t k = 0; k < count;) {
                if (length[k] == 0) {
                    writer.put(1, 1);
                    writer.put(data_[start + k], 8);
                    k++;
                } else {
                    writer.put(0, 1);
                    writer.put(static_cast<uint32_t>(distance[k] - 1u), window_sz2_);
                    writer.put(static_cast<uint32_t>(length[k] - 1u), lookahead_sz2_);
                    k += length[k];
                }
            }
        }
        return writer.finish();
    }

private:
    void find_runs() {
        int32_t last_of_byte[256];
        for (auto& r : last_of_byte) r = kNone;
        for (size_t i = 0; i < size_;) {
            size_t j = i + 1;
            while (j < size_ && data_[j] == data_[i]) j++;
            if (j - i >= kMinRun) {
                runs_.push_back({i, j, last_of_byte[data_[i]]});
                last_of_byte[data_[i]] = static_cast<int32_t>(runs_.size() - 1);
            }
            i = j;
        }
    }

    // Moves the current run to the one position i is in (if any).
    void enter(size_t i) {
        while (current_run_ < runs_.size() && runs_[current_run_].end <= i) current_run_++;
    }

    // The run i lies in with at least kMinRun bytes to go, or null.
    const Run* run_at(size_t i) const {
        if (current_run_ >= runs_.size()) return nullptr;
        const Run& r = runs_[current_run_];
        return r.start <= i && r.end - i >= kMinRun ? &r : nullptr;
    }

    void find_match(size_t i, size_t limit, Match& best) {
        if (best.length >= limit) return;
        if (const Run* r = run_at(i)) {
            find_run_match(i, limit, *r, best);
        } else {
            find_chain_match(i, limit, best);
        }
        if (best.length < 2) find_short_match(i, limit, best);
    }

    // Position i lies in run r: the same byte up to r.end.
    void find_run_match(size_t i, size_t limit, const Run& r, Match& best) {
        const size_t to_go = r.end - i;
        // Within the run, one byte back matches up to its end.
        if (i > r.start) best.offer(to_go < limit ? to_go : limit, 1);
        if (best.length >= limit) return;
        unsigned visits = kMaxRuns;
        for (int32_t k = r.previous_same_byte; k != kNone && visits-- > 0; k = runs_[k].previous_same_byte) {
            const Run& other = runs_[k];
            if (other.end - 1 + window_ < i) break;  // this run and all older ones are out of reach
            size_t first = other.start + window_ < i ? i - window_ : other.start;
            if (to_go >= limit) {
                // A match as long as allowed: any start at least `limit`
                // bytes before the end of the other run.
                if (other.end - first >= limit) {
                    best.offer(limit, i - (other.end - limit));
                    return;
                }
                best.offer(other.end - first, i - first);
                continue;
            }
            if (other.end - first >= to_go) {
                // Start as far before the other run's end as i is before its
                // own; the match goes on beyond both runs.
                size_t j = other.end - to_go;
                size_t n = to_go + common_length(data_ + other.end, data_ + r.end, limit - to_go);
                best.offer(n, i - j);
                if (best.length >= limit) return;
            } else {
                best.offer(other.end - first, i - first);
            }
        }
    }

    void find_chain_match(size_t i, size_t limit, Match& best) {
        const uint8_t* here = data_ + i;
        if (limit >= 3 && i + 3 <= size_) {
            int32_t candidate = head_[hash3(here)];
            unsigned chain = kMaxChain;
            while (candidate != kNone && chain-- > 0) {
                size_t back = i - static_cast<size_t>(candidate);
                if (back > window_) break;
                const uint8_t* there = data_ + candidate;
                if (there[best.length] == here[best.length]) {
                    best.offer(common_length(there, here, limit), back);
                    if (best.length >= limit) return;
                }
                candidate = prev_[static_cast<size_t>(candidate) & (window_ - 1)];
            }
        }
    }

    // Matches of one or two bytes, which pay off only when a reference is
    // short.
    void find_short_match(size_t i, size_t limit, Match& best) {
        const uint8_t* here = data_ + i;
        if (best.length < 2 && limit >= 2 && reference_bits_ < 2 * kLiteralBits) {
            int32_t p = last2_[(uint32_t{here[0]} << 8) | here[1]];
            if (p != kNone && i - static_cast<size_t>(p) <= window_) {
                best.offer(common_length(data_ + p, here, limit), i - static_cast<size_t>(p));
            }
        }
        if (best.length < 1 && reference_bits_ < kLiteralBits) {
            int32_t p = last1_[here[0]];
            if (p != kNone && i - static_cast<size_t>(p) <= window_) best.offer(1, i - static_cast<size_t>(p));
        }
    }

    void insert(size_t i) {
        const uint8_t* here = data_ + i;
        if (i + 3 <= size_ && run_at(i) == nullptr) {
            uint32_t h = hash3(here);
            prev_[i & (window_ - 1)] = head_[h];
            head_[h] = static_cast<int32_t>(i);
        }
        if (i + 2 <= size_) last2_[(uint32_t{here[0]} << 8) | here[1]] = static_cast<int32_t>(i);
        last1_[here[0]] = static_cast<int32_t>(i);
    }

    size_t window_;
    size_t max_length_;
    uint8_t window_sz2_;
    uint8_t lookahead_sz2_;
    uint32_t reference_bits_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;  // chain links, indexed by position modulo the window
    std::vector<int32_t> last1_;
    std::vector<int32_t> last2_;
    std::vector<uint8_t> buffer_;  // a window of zeros, then the input
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<Run> runs_;
    size_t current_run_ = 0;
};

}  // namespace

extern "C" {

size_t heatshrink_encode_bound(size_t input_size) {
    return input_size + (input_size + 7) / 8;
}

bool heatshrink_encode(const uint8_t* in, size_t in_size, uint8_t window_sz2, uint8_t lookahead_sz2, uint8_t* out,
                       size_t out_capacity, size_t* out_size) {
    if (out_size == nullptr) return false;
    *out_size = 0;
    if (window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) return false;
    if (lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) return false;
    if (in_size == 0) return true;
    if (in == nullptr || out == nullptr) return false;
    // Positions are kept in 32-bit chain entries.
    if (in_size > static_cast<size_t>(INT32_MAX) - (size_t{1} << HEATSHRINK_MAX_WINDOW_BITS)) return false;
    try {
        Encoder encoder(in, in_size, window_sz2, lookahead_sz2);
        size_t size = encoder.run(out, out_capacity);
        if (size > out_capacity) return false;
        *out_size = size;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // extern "C"
