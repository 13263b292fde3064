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
//  - Every other position goes into a binary search tree of the positions
//    that start with the same two bytes (three, hashed, when two-byte matches
//    do not pay), ordered by the bytes that follow;
//    inserting it as the root visits its nearest neighbours in that order,
//    one of which shares the longest prefix with it. The walk is cut after
//    kMaxDepth nodes. A table of the last position of each byte value gives
//    the one-byte matches that pay off only with the smallest window.
//  - The best match of a position, shortened by one, is a match of the next
//    position, so each search starts from it and only looks for better.
//
// Parse: with fixed-size fields a back-reference costs the same whatever its
// length, and the cheapest encoding of the rest of the input never grows
// when the rest gets shorter, so the cheapest choice at a position is either
// a literal or its longest match. A backward pass over each block of input
// picks between the two by the cost of the rest of the block.
#include "heatshrink_encode.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "heatshrink_decoder.h"

namespace {

constexpr uint32_t kLiteralBits = 9;
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kSlack = 8;
// Tree nodes visited per position before the search gives up.
constexpr unsigned kMaxDepth = 64;
// Bytes compared per tree node; longer matches are measured afterwards.
constexpr size_t kNiceLength = 258;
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

// Bytes in common at a and b, at most `limit`. Reads whole 8-byte words, so
// up to 7 bytes past `limit` must be readable.
inline size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    static_assert(std::endian::native == std::endian::little);
    size_t n = 0;
    while (n < limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (x != y) {
            n += static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            return n < limit ? n : limit;
        }
        n += sizeof x;
    }
    return limit;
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
          compare_cap_(max_length_ < kNiceLength ? max_length_ : kNiceLength),
          window_sz2_(window_sz2),
          lookahead_sz2_(lookahead_sz2),
          reference_bits_(1u + window_sz2 + lookahead_sz2),
          roots_(size_t{1} << 16, kNone),
          children_(4 * window_, kNone),
          last1_(256, kNone),
          three_byte_roots_(reference_bits_ >= 2 * kLiteralBits) {
        // Zero bytes past the end let common_length read whole words.
        buffer_.assign(window_ + size + kSlack, 0);
        std::memcpy(buffer_.data() + window_, data, size);
        data_ = buffer_.data();
        size_ = window_ + size;
        find_runs();
        for (size_t i = 0; i < window_; i++) {
            Match ignored;
            step(i, 1, ignored);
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
                step(i, limit, best);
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

    // The run position i lies in with at least kMinRun bytes to go, or null.
    const Run* run_at(size_t i) {
        while (current_run_ < runs_.size() && runs_[current_run_].end <= i) current_run_++;
        if (current_run_ >= runs_.size()) return nullptr;
        const Run& r = runs_[current_run_];
        return r.start <= i && r.end - i >= kMinRun ? &r : nullptr;
    }

    // Takes position i into the match finder and improves `best` to the
    // longest match of at most `limit` bytes it knows for i.
    void step(size_t i, size_t limit, Match& best) {
        if (const Run* r = run_at(i)) {
            find_run_match(i, limit, *r, best);
        } else if (i + 2 <= size_) {
            tree_match(i, limit, best);
        }
        // Single bytes, which pay off only with the smallest window and
        // look-ahead.
        if (best.length < 1 && reference_bits_ < kLiteralBits) {
            int32_t p = last1_[data_[i]];
            if (p != kNone && i - static_cast<size_t>(p) <= window_) best.offer(1, i - static_cast<size_t>(p));
        }
        last1_[data_[i]] = static_cast<int32_t>(i);
    }

    // Position i lies in run r: the same byte up to r.end.
    void find_run_match(size_t i, size_t limit, const Run& r, Match& best) {
        if (best.length >= limit) return;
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

    // Binary search tree of the positions (outside runs) that start with the
    // same two bytes, ordered by the bytes that follow them, newest at the
    // root. Inserting position i as the new root walks the path on which its
    // nearest neighbours in that order lie, and the longest match with any
    // position in the tree is with one of them.
    void tree_match(size_t i, size_t limit, Match& best) {
        const uint8_t* here = data_ + i;
        const size_t cap = size_ - i < compare_cap_ ? size_ - i : compare_cap_;
        const size_t mask = children_.size() / 2 - 1;
        uint32_t key = (uint32_t{here[0]} << 8) | here[1];
        // When two-byte matches do not pay, trees of three-byte prefixes
        // (hashed) are smaller and quicker to walk.
        if (three_byte_roots_ && i + 3 <= size_) key = (((key << 8) | here[2]) * 2654435761u) >> 16;
        int32_t candidate = roots_[key];
        roots_[key] = static_cast<int32_t>(i);
        int32_t* smaller = &children_[2 * (i & mask)];     // where the next smaller position goes
        int32_t* larger = &children_[2 * (i & mask) + 1];  // where the next larger position goes
        size_t smaller_length = 0;                         // bytes in common with every position on the smaller side
        size_t larger_length = 0;
        Match found;
        for (unsigned depth = kMaxDepth;; depth--) {
            size_t back = candidate == kNone ? 0 : i - static_cast<size_t>(candidate);
            if (candidate == kNone || back > window_ || depth == 0) {
                *smaller = kNone;
                *larger = kNone;
                break;
            }
            const uint8_t* there = data_ + candidate;
            int32_t* node = &children_[2 * (static_cast<size_t>(candidate) & mask)];
            size_t n = smaller_length < larger_length ? smaller_length : larger_length;
            n += common_length(there + n, here + n, cap - n);
            found.offer(n, back);
            if (n >= cap) {
                // Equal as far as compared: i takes the candidate's place.
                *smaller = node[0];
                *larger = node[1];
                break;
            }
            if (there[n] < here[n]) {
                *smaller = candidate;
                smaller = &node[1];
                candidate = node[1];
                smaller_length = n;
            } else {
                *larger = candidate;
                larger = &node[0];
                candidate = node[0];
                larger_length = n;
            }
        }
        if (found.length > limit) found.length = limit;
        if (found.length == compare_cap_ && found.length < limit) {
            // Compared only up to the cap: measure the whole match.
            found.length +=
                common_length(data_ + i - found.distance + found.length, here + found.length, limit - found.length);
        }
        best.offer(found.length, found.distance);
    }

    size_t window_;
    size_t max_length_;
    size_t compare_cap_;
    uint8_t window_sz2_;
    uint8_t lookahead_sz2_;
    uint32_t reference_bits_;
    std::vector<int32_t> roots_;     // tree root per first two bytes
    std::vector<int32_t> children_;  // two links per position, indexed by position modulo twice the window
    std::vector<int32_t> last1_;
    bool three_byte_roots_;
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
