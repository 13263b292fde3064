// LZSS encoder for heatshrink-format streams (host only).
//
// The decoder's window reads as zero bytes before the first output, so the
// input is compressed as if one window of zero bytes preceded it: matches
// may start in those zeros. Positions count from the start of those zeros.
//
// The input is taken in blocks; each block is copied, with the window
// before it, into one reused buffer followed by zero bytes, so hashing and
// word-wise compares may read past the data.
//
// Match finder: for every position, the longest earlier occurrence within
// the window, capped at the look-ahead size, looked for with bounded effort.
//  - Positions whose next three bytes are one repeated byte lie in a run.
//    Runs of three bytes or more are kept as (start, end) pairs, listed per
//    byte value; a match that goes beyond the run at the current position
//    must start exactly as far before the end of an earlier run of the same
//    byte as the current position is before the end of its own, so one
//    candidate per earlier run is enough.
//  - Every other position goes into two hash chains, newest first: the
//    short chains by the shortest match that pays (one to four bytes), the
//    long chains by eight bytes. A match of n bytes is a match of every
//    shorter length, so when the newest real entry of the long chain (past
//    entries that only collide) shows no match of eight bytes, the longest
//    match is shorter and lies in the short chain; otherwise it lies in the
//    long chain, which is short even in text, where chains of three bytes
//    run long. Each walk compares a bounded number of entries.
//  - A table of the last position of each byte value gives the one-byte
//    matches that pay off only with the smallest window.
//  - The best match of a position, shortened by one, is a match of the next
//    position, so each search starts from it and only looks for better.
//
// Parse: with fixed-size fields a back-reference costs the same whatever its
// length, and the cheapest encoding of the rest of the input never grows
// when the rest gets shorter, so the cheapest choice at a position is either
// a literal or its longest match. A backward pass over each block picks
// between the two by the cost of the rest of the block.
#include "heatshrink_encode.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "heatshrink_decoder.h"

namespace {

constexpr uint32_t kLiteralBits = 9;
// Positions parsed together (at least; four look-aheads when that is more).
// A block ends every match, and its parse arrays stay small.
constexpr size_t kBlockSize = size_t{1} << 15;
// Bytes hashed by the long chains: every look-ahead size holds them.
constexpr size_t kLongKey = 8;
// Bytes after the data (zero past the input), read by hashing and word-wise
// compares.
constexpr size_t kTail = 16;
// Positions ahead whose chain heads are fetched into the cache early.
constexpr size_t kAhead = 8;
// Entries looked at while looking for a match of kLongKey bytes.
constexpr unsigned kProbeDepth = 4;
// Entries compared per walk for the longest match.
constexpr unsigned kWalkDepth = 8;
// Hash table entries per window position, as a power of two.
constexpr unsigned kHashBitsOverWindow = 2;
constexpr unsigned kMinHashBits = 10;
// Bytes compared per chain entry; a longer match is measured afterwards.
constexpr size_t kNiceLength = 258;
// Earlier runs of the same byte visited per position.
constexpr unsigned kMaxRuns = 1024;
constexpr size_t kMinRun = 3;
constexpr int32_t kNone = -1;
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    // Appends the low `count` bits of value (count <= 32).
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
[[gnu::always_inline]] inline size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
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
    uint32_t start;
    uint32_t end;                // first position after the run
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

// A position's hash in the short and in the long chains.
struct Hashes {
    uint32_t short_key;
    uint32_t long_key;
};

// Hash chains: positions whose keys hash alike, newest first.
struct Chains {
    std::vector<int32_t> heads;  // newest position per hash
    std::vector<uint16_t> gaps;  // per position modulo two windows: back to the next entry, 0 for none
};

class Encoder {
public:
    Encoder(const uint8_t* in, size_t in_size, uint8_t window_sz2, uint8_t lookahead_sz2)
        : in_(in),
          window_(size_t{1} << window_sz2),
          max_length_(size_t{1} << lookahead_sz2),
          size_(window_ + in_size),
          block_(block_size(max_length_, in_size)),
          lookahead_sz2_(lookahead_sz2),
          reference_bits_(1u + window_sz2 + lookahead_sz2),
          hash_bits_(window_sz2 + kHashBitsOverWindow < kMinHashBits ? kMinHashBits : window_sz2 + kHashBitsOverWindow),
          last1_(256, kNone) {
        size_t shortest = 1;  // the shortest match that costs less than its literals
        while (reference_bits_ >= kLiteralBits * shortest) shortest++;
        short_mask_ = (uint64_t{1} << (8 * shortest)) - 1;
        for (Chains* c : {&short_, &long_}) {
            c->heads.assign(size_t{1} << hash_bits_, kNone);
            c->gaps.assign(2 * window_, 0);
        }
        buffer_.resize(window_ + block_ + kTail);
        find_runs();
    }

    size_t run(uint8_t* out, size_t capacity) {
        BitWriter writer(out, capacity);
        std::vector<uint16_t> length(block_);
        std::vector<uint16_t> distance(block_);
        std::vector<uint32_t> cost(block_ + 1);
        std::vector<Hashes> hashes(block_ + kAhead);
        for (size_t start = window_; start < size_; start += block_) {
            size_t end = start + block_ < size_ ? start + block_ : size_;
            size_t count = end - start;
            load(start - window_, end + kTail);
            if (start == window_) {
                // The zeros before the input are matched against, not encoded.
                for (size_t i = 0; i < window_; i++) {
                    Match ignored;
                    step(i, 1, ignored, hashes_of(i));
                }
            }
            // The hashes of the block's positions, and of kAhead more: the
            // chain heads of the position kAhead further on are fetched into
            // the cache while this one is searched.
            for (size_t k = 0; k < count + kAhead; k++) hashes[k] = hashes_of(start + k);
            Match carry;  // best match of the previous position
            for (size_t i = start; i < end; i++) {
                const Hashes next = hashes[i - start + kAhead];
                __builtin_prefetch(&short_.heads[next.short_key]);
                __builtin_prefetch(&long_.heads[next.long_key]);
                const size_t limit = end - i < max_length_ ? end - i : max_length_;
                // The previous position's match, one byte shorter (its limit
                // was at most one more than this one).
                Match best = {carry.length - (carry.length > 0), carry.distance};
                step(i, limit, best, hashes[i - start]);
                length[i - start] = static_cast<uint16_t>(best.length);
                distance[i - start] = static_cast<uint16_t>(best.distance);
                carry = best;
            }
            cost[count] = 0;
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
            const uint8_t* block_data = at(start);
            for (size_t k = 0; k < count;) {
                if (length[k] == 0) {
                    writer.put(0x100u | block_data[k], 1 + 8);
                    k++;
                } else {
                    writer.put(static_cast<uint32_t>(distance[k] - 1u) << lookahead_sz2_ | (length[k] - 1u),
                               reference_bits_);
                    k += length[k];
                }
            }
        }
        return writer.finish();
    }

private:
    // Positions per parse block: kBlockSize or four look-aheads, and no more
    // than the input, which then is one block (the buffer and the parse
    // arrays are as large as a block).
    static size_t block_size(size_t max_length, size_t in_size) {
        const size_t block = 4 * max_length > kBlockSize ? 4 * max_length : kBlockSize;
        return in_size < block ? in_size : block;
    }

    // Points into the buffer at position p, which load() must have covered.
    const uint8_t* at(size_t p) const { return buffer_.data() + (p - base_); }

    // Fills the buffer with positions [from, to).
    void load(size_t from, size_t to) {
        uint8_t* dst = buffer_.data();
        size_t p = from;
        if (p < window_) {
            size_t n = (to < window_ ? to : window_) - p;
            std::memset(dst, 0, n);
            dst += n;
            p += n;
        }
        if (p < to && p < size_) {
            size_t n = (to < size_ ? to : size_) - p;
            std::memcpy(dst, in_ + (p - window_), n);
            dst += n;
            p += n;
        }
        if (p < to) std::memset(dst, 0, to - p);
        base_ = from;
    }

    void find_runs() {
        int32_t last_of_byte[256];
        for (auto& r : last_of_byte) r = kNone;
        // The window's zeros, and any zeros the input starts with.
        size_t i = window_;
        while (i < size_ && in_[i - window_] == 0) i++;
        runs_.push_back({0, static_cast<uint32_t>(i), kNone});
        last_of_byte[0] = 0;
        while (i < size_) {
            const uint8_t b = in_[i - window_];
            size_t j = i + 1;
            if (j == size_ || in_[j - window_] != b) {
                i = j;
                continue;
            }
            // Whole words of b, then single bytes.
            const uint64_t pattern = b * 0x0101010101010101ull;
            for (uint64_t w; j + 8 <= size_; j += 8) {
                std::memcpy(&w, in_ + (j - window_), sizeof w);
                if (w != pattern) {
                    j += static_cast<size_t>(std::countr_zero(w ^ pattern)) / 8;
                    break;
                }
            }
            while (j < size_ && in_[j - window_] == b) j++;
            if (j - i >= kMinRun) {
                runs_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), last_of_byte[b]});
                last_of_byte[b] = static_cast<int32_t>(runs_.size() - 1);
            }
            i = j;
        }
    }

    // Finds whether position i lies in a run with at least kMinRun bytes to
    // go, and up to where that answer holds. Positions only grow.
    void update_run_state(size_t i) {
        while (current_run_ < runs_.size() && runs_[current_run_].end - (kMinRun - 1) <= i) current_run_++;
        if (current_run_ == runs_.size()) {
            in_run_ = false;
            run_state_end_ = SIZE_MAX;
        } else if (runs_[current_run_].start <= i) {
            in_run_ = true;
            run_state_end_ = runs_[current_run_].end - (kMinRun - 1);
        } else {
            in_run_ = false;
            run_state_end_ = runs_[current_run_].start;
        }
    }

    // Takes position i into the match finder and improves `best` to the
    // longest match of at most `limit` bytes it knows for i.
    [[gnu::always_inline]] void step(size_t i, size_t limit, Match& best, Hashes hashes) {
        if (i >= run_state_end_) update_run_state(i);
        if (in_run_) {
            find_run_match(i, limit, runs_[current_run_], best);
        } else {
            chain_match(i, limit, best, hashes);
        }
        // Single bytes, which pay off only with the smallest window and
        // look-ahead.
        if (reference_bits_ < kLiteralBits) {
            uint8_t b = *at(i);
            int32_t p = last1_[b];
            if (best.length < 1 && p != kNone && i - static_cast<size_t>(p) <= window_) {
                best.offer(1, i - static_cast<size_t>(p));
            }
            last1_[b] = static_cast<int32_t>(i);
        }
    }

    // Position i lies in run r: the same byte up to r.end.
    [[gnu::always_inline]] void find_run_match(size_t i, size_t limit, const Run& r, Match& best) {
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
                size_t n = to_go + common_length(at(other.end), at(r.end), limit - to_go);
                best.offer(n, i - j);
                if (best.length >= limit) return;
            } else {
                best.offer(other.end - first, i - first);
            }
        }
    }

    uint64_t word_at(size_t p) const {
        uint64_t w;
        std::memcpy(&w, at(p), sizeof w);
        return w;
    }

    uint32_t hash(uint64_t key) const { return static_cast<uint32_t>((key * kHashMultiplier) >> (64 - hash_bits_)); }

    Hashes hashes_of(size_t p) const {
        const uint64_t key = word_at(p);
        return {hash(key & short_mask_), hash(key)};
    }

    // Makes i the newest entry of its chain; returns the previous newest.
    [[gnu::always_inline]] int32_t insert(Chains& chains, uint32_t h, size_t i) {
        int32_t newest = chains.heads[h];
        // A gap of more than a window ends the chain.
        size_t gap = i - static_cast<size_t>(static_cast<int64_t>(newest));
        chains.gaps[i & (2 * window_ - 1)] = static_cast<uint16_t>(gap <= window_ ? gap : window_ + 1);
        chains.heads[h] = static_cast<int32_t>(i);
        return newest;
    }

    // Offers the chain entries from `candidate` on (at most `depth`, within
    // the window) until best reaches `target` bytes; gives up after `probe`
    // entries if none has matched kLongKey bytes. i is at least a window
    // into the positions, so the end of a chain (kNone, or a gap of more
    // than a window) is out of the window.
    [[gnu::always_inline]] void walk(const Chains& chains, int32_t candidate, unsigned probe, unsigned depth, size_t i,
                                     size_t target, Match& best) const {
        if (target <= 2 * sizeof(uint64_t)) {
            walk_with(chains, candidate, probe, depth, i, target, best, [&](const uint8_t* there, const uint8_t* here) {
                uint64_t x[2];
                uint64_t y[2];
                std::memcpy(x, there, sizeof x);
                std::memcpy(y, here, sizeof y);
                // Two words hold every match this short.
                if (x[0] != y[0]) return static_cast<size_t>(std::countr_zero(x[0] ^ y[0])) / 8;
                if (x[1] != y[1]) return 8 + static_cast<size_t>(std::countr_zero(x[1] ^ y[1])) / 8;
                return size_t{16};
            });
        } else {
            walk_with(chains, candidate, probe, depth, i, target, best,
                      [&](const uint8_t* there, const uint8_t* here) { return common_length(there, here, target); });
        }
    }

    // walk(), with `measure` giving the bytes in common at two positions (at
    // least all up to `target`).
    template <typename Measure>
    [[gnu::always_inline]] void walk_with(const Chains& chains, int32_t candidate, unsigned probe, unsigned depth,
                                          size_t i, size_t target, Match& best, Measure measure) const {
        const uint8_t* here = at(i);
        const uint16_t* gaps = chains.gaps.data();
        const size_t mask = 2 * window_ - 1;
        Match found = best;
        for (int64_t c = candidate; depth-- > 0; c -= gaps[static_cast<size_t>(c) & mask]) {
            const size_t back = i - static_cast<size_t>(c);
            if (back > window_ || (probe-- == 0 && found.length < kLongKey)) break;
            size_t n = measure(here - back, here);
            if (n > found.length) {
                found = {n < target ? n : target, back};
                if (n >= target) break;
            }
        }
        best = found;
    }

    [[gnu::always_inline]] void chain_match(size_t i, size_t limit, Match& best, Hashes hashes) {
        const int32_t short_newest = insert(short_, hashes.short_key, i);
        const int32_t long_newest = insert(long_, hashes.long_key, i);
        if (i < window_) return;  // the zeros before the input are not encoded
        const size_t cap = limit < kNiceLength ? limit : kNiceLength;
        if (best.length >= cap) return;
        if (best.length >= kLongKey) {
            walk(long_, long_newest, kWalkDepth, kWalkDepth, i, cap, best);
        } else if (cap >= kLongKey) {
            // The long chain, unless its first entries (colliding ones)
            // show no match of kLongKey bytes.
            Match found;
            walk(long_, long_newest, kProbeDepth, kWalkDepth, i, cap, found);
            if (found.length >= kLongKey) {
                best.offer(found.length, found.distance);
            } else {
                walk(short_, short_newest, kWalkDepth, kWalkDepth, i, kLongKey - 1, best);
            }
        } else {
            walk(short_, short_newest, kWalkDepth, kWalkDepth, i, cap, best);
        }
        if (best.length == cap && cap < limit) {
            // Compared only up to the cap: measure the whole match.
            const uint8_t* here = at(i);
            best.length += common_length(here - best.distance + cap, here + cap, limit - cap);
        }
    }

    const uint8_t* in_;
    size_t window_;
    size_t max_length_;
    size_t size_;   // the window of zeros and the input
    size_t block_;  // positions per parse block
    uint8_t lookahead_sz2_;
    uint32_t reference_bits_;
    unsigned hash_bits_;
    uint64_t short_mask_;  // the bytes of the shortest match that pays
    Chains short_;         // by the shortest match that pays
    Chains long_;          // by kLongKey bytes
    std::vector<int32_t> last1_;
    std::vector<uint8_t> buffer_;  // positions [base_, base_ + buffer_.size())
    size_t base_ = 0;
    std::vector<Run> runs_;
    size_t current_run_ = 0;
    bool in_run_ = false;
    size_t run_state_end_ = 0;  // the first position update_run_state() must see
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
