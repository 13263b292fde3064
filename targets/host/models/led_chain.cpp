// Host board: the front panel's LED driver chain, scan switches and the
// image they light.
#include "led_chain.h"

#include "host_front_panel.h"

#include <pthread.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kColumnsPerBlock = 24;
constexpr uint32_t kWidth = HOST_FRONT_PANEL_WIDTH;
constexpr uint32_t kHeight = HOST_FRONT_PANEL_HEIGHT;
// Words each chip can hold: 32 scan lines x 16 channels = 512. Only the first lines x 16 are in
// use, as chain_memory_slots() works out from the configuration.
constexpr uint32_t kMemorySlots = LED_CHAIN_MAX_SCAN_LINES * LED_CHAIN_CHANNELS;
// Exponent of led_chain_level(): 16384 (about a quarter of full scale) gives 255 x 0.25^0.35,
// about 157, and 65535 gives 255.
constexpr double kGamma = 0.35;

// Commands by the length of the latch-enable pulse, in clocks.
enum Command : uint32_t {
    // chain_execute() receives exactly this count of high clocks when the line falls.
    kDataLatch = 1,
    kWriteCfg5Dbg = 2,
    kVsync = 3,
    kWriteCfg1 = 4,
    kReadCfg4 = 11,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
    kMbist = 15,
};

// Scan switch byte: the blank bit, the decoders' enable bits, their
// address bits from the lowest.
constexpr uint8_t kScanBlank = 0x20;
constexpr uint8_t kDecoderEnable[3] = {0x01, 0x02, 0x40};
constexpr uint8_t kAddressBits[3] = {0x10, 0x08, 0x04};

// The column each decoder output switches on, as the board is wired.
constexpr uint32_t decoder_column(uint32_t decoder, uint32_t output) {
    // Decoder 0 maps output 0 to column 23 and output n to n - 1; decoders 1 and 2 map output n to
    // 7 + n and 15 + n, so together they cover columns 0 to 23.
    if (decoder == 0) return output == 0 ? kColumnsPerBlock - 1 : output - 1;
    return decoder * 8 - 1 + output;
}

// `shift` is the chip's 16-bit input register, `config` the words the WriteCfg commands copy from
// it, `memory` the greyscale words latched from it.
struct Chip {
    uint16_t shift;
    uint16_t config[4];
    uint16_t memory[kMemorySlots];
};

struct Chain {
    bool powered;
    bool operating;
    // True only between Preactive and the next executed command, which clears it.
    bool preactive;
    uint32_t latch_run;  // clocks the latch-enable line has been high
    uint32_t write_slot;
    std::array<Chip, LED_CHAIN_CHIPS> chips;
    uint32_t scan_lines;  // lines the scan switches take per pass (0: stopped)
    uint8_t scan_bytes[LED_CHAIN_MAX_SCAN_LINES];
    HostFrontPanelStats stats;
};

// UINT32_MAX in the before-scan counters means no lit scan since the last reset; note_scan_lit()
// replaces it once.
constexpr HostFrontPanelStats initial_stats() {
    HostFrontPanelStats stats{};
    stats.latches_before_scan = UINT32_MAX;
    stats.vsyncs_before_scan = UINT32_MAX;
    return stats;
}

constexpr Chain initial_chain() {
    Chain initial{};
    initial.stats = initial_stats();
    return initial;
}

constinit Chain chain = initial_chain();

// The image and its watchers: read from any host thread.
pthread_mutex_t image_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by image_mutex together with the count and callback pair; the chain state above is used
// without it.
uint8_t image[HOST_FRONT_PANEL_IMAGE_SIZE];
uint32_t image_changes;
HostFrontPanelChangeCallback change_callback;
void* change_context;

// Keeps `powered`, which the caller sets, and the scan bytes, which belong to the scan switches.
void chain_reset() {
    chain.operating = false;
    chain.preactive = false;
    chain.latch_run = 0;
    chain.write_slot = 0;
    std::memset(chain.chips.data(), 0, sizeof(Chip) * chain.chips.size());
    chain.stats = initial_stats();
}

// Greyscale memory slots in use: 16 channels per configured scan line.
uint32_t chain_memory_slots() {
    // Bits 8 to 12 of configuration word 0 hold the scan line count minus one: 0x0700 gives 8
    // lines and 128 slots, and cleared chips give 1 line and 16 slots.
    const uint32_t lines = (chain.chips[0].config[0] >> 8 & 0x1F) + 1;
    return lines * LED_CHAIN_CHANNELS;
}

// Columns of one block switched on by a scan byte (bit n: column n).
uint32_t scan_columns(uint8_t byte) {
    // Blank wins over every enable bit. Example: 0x11 (decoder 0, address bit 0) gives output 1
    // and column 0, so 0x1; 0x31 gives 0.
    if (byte & kScanBlank) return 0;
    uint32_t output = 0;
    for (uint32_t bit = 0; bit < 3; bit++) {
        if (byte & kAddressBits[bit]) output |= 1u << bit;
    }
    uint32_t columns = 0;
    for (uint32_t decoder = 0; decoder < 3; decoder++) {
        if (byte & kDecoderEnable[decoder]) columns |= 1u << decoder_column(decoder, output);
    }
    return columns;
}

uint32_t scan_lit_columns() {
    uint32_t columns = 0;
    for (uint32_t line = 0; line < chain.scan_lines; line++) columns |= scan_columns(chain.scan_bytes[line]);
    // The union over all lines, so a column lit by two lines counts once.
    return static_cast<uint32_t>(__builtin_popcount(columns));
}

void chain_render(uint8_t* out) {
    std::memset(out, 0, HOST_FRONT_PANEL_IMAGE_SIZE);
    if (!chain.powered || !chain.operating) return;
    const uint32_t slots = chain_memory_slots();
    for (uint32_t line = 0; line < chain.scan_lines; line++) {
        const uint32_t columns = scan_columns(chain.scan_bytes[line]);
        // Blanked lines and lines beyond the configured count stay dark.
        if (columns == 0 || line * LED_CHAIN_CHANNELS >= slots) continue;
        for (uint32_t column = 0; column < kColumnsPerBlock; column++) {
            if (!(columns & (1u << column))) continue;
            for (uint32_t chip = 0; chip < LED_CHAIN_CHIPS; chip++) {
                // Chips 0-2 drive block 0, 3-5 block 1, 6-8 block 2; chip 4 at column 5 writes the
                // green byte of x = 29.
                const uint32_t x = (chip / 3) * kColumnsPerBlock + column;
                const uint32_t colour = chip % 3;  // red, green, blue
                for (uint32_t channel = 0; channel < LED_CHAIN_CHANNELS; channel++) {
                    const uint32_t y = channel < 8 ? kHeight - 1 - channel : channel - 8;
                    const uint16_t pwm = chain.chips[chip].memory[line * LED_CHAIN_CHANNELS + channel];
                    out[(y * kWidth + x) * 3 + colour] = led_chain_level(pwm);
                }
            }
        }
    }
}

// Renders the image and tells the watcher when it changed.
void chain_update_image() {
    // Renders outside the lock and calls the watcher after releasing it, so a callback may call
    // host_front_panel_snapshot(), which takes image_mutex again.
    uint8_t next[HOST_FRONT_PANEL_IMAGE_SIZE];
    chain_render(next);
    pthread_mutex_lock(&image_mutex);
    const bool changed = std::memcmp(next, image, sizeof(image)) != 0;
    uint32_t changes = image_changes;
    if (changed) {
        std::memcpy(image, next, sizeof(image));
        changes = ++image_changes;
    }
    const HostFrontPanelChangeCallback callback = change_callback;
    void* const context = change_context;
    pthread_mutex_unlock(&image_mutex);
    if (changed && callback != nullptr) callback(changes, context);
}

void chain_execute(uint32_t command) {
    HostFrontPanelStats& stats = chain.stats;
    // Preactive applies only to the command right after it, so the flag is captured and cleared
    // before the switch.
    const bool preactive = chain.preactive;
    chain.preactive = false;
    switch (command) {
        case kDataLatch: {
            for (Chip& chip : chain.chips) chip.memory[chain.write_slot] = chip.shift;
            // Wraps at the configured slot count: with 1 scan line the 17th latch overwrites slot
            // 0.
            chain.write_slot = (chain.write_slot + 1) % chain_memory_slots();
            stats.latch_count++;
            return;
        }
        case kVsync:
            chain.write_slot = 0;
            stats.vsync_count++;
            return;
        case kPreactive:
            chain.preactive = true;
            stats.preactive_count++;
            return;
        case kWriteCfg5Dbg:
        case kMbist: return;
        default: break;
    }
    // Commands 4 to 13 act only right after Preactive: 12 and 13 switch operation, and 4, 6, 8 and
    // 10 copy each shift register into configuration words 0 to 3. Odd values 5 to 11 then do
    // nothing; without Preactive all of them count as unknown.
    if (command >= kWriteCfg1 && command <= kDisOp && preactive) {
        if (command == kEnOp || command == kDisOp) {
            chain.operating = command == kEnOp;
        } else if (command <= kReadCfg4 && command % 2 == 0) {
            for (Chip& chip : chain.chips) chip.config[(command - kWriteCfg1) / 2] = chip.shift;
        }
        return;
    }
    stats.unknown_commands++;
}

// Shifts `count` data bits (most significant first) through the chain.
void chain_shift_bits(uint32_t bits, uint32_t count) {
    // chips[0] takes the new bits at the bottom, and each register's top `count` bits move on to
    // the next chip. With count 4, 0xABCD and incoming 0x5 give 0xBCD5, passing 0xA on.
    uint32_t carry = bits;
    for (Chip& chip : chain.chips) {
        const uint32_t out = chip.shift >> (16 - count);
        chip.shift = static_cast<uint16_t>(chip.shift << count | carry);
        carry = out;
    }
}

void chain_clock(bool latch_enable, bool data) {
    // The falling edge executes the command before this clock's data bit shifts in; data shifts on
    // every clock.
    if (!latch_enable && chain.latch_run > 0) {
        chain_execute(chain.latch_run);
        chain.latch_run = 0;
    }
    chain_shift_bits(data ? 1 : 0, 1);
    if (latch_enable) chain.latch_run++;
}

// Four clocks of one byte; bytes without latch enable shift at once.
void chain_byte(uint8_t byte) {
    // 0xAA masks the four latch-enable bits. With none set and no run pending no command can fire,
    // so data bits 6, 4, 2 and 0 shift as one nibble: 0x45 gives 1011 binary.
    if ((byte & 0xAA) == 0 && chain.latch_run == 0) {
        const uint32_t data = (byte >> 3 & 8) | (byte >> 2 & 4) | (byte >> 1 & 2) | (byte & 1);
        chain_shift_bits(data, 4);
        return;
    }
    for (int shift = 6; shift >= 0; shift -= 2) chain_clock((byte >> (shift + 1)) & 1, (byte >> shift) & 1);
}

void note_scan_lit() {
    HostFrontPanelStats& stats = chain.stats;
    stats.lit_columns = scan_lit_columns();
    // Only the first lit scan while powered sets the counts; they stay until chain_reset().
    if (stats.lit_columns > 0 && stats.latches_before_scan == UINT32_MAX && chain.powered) {
        stats.latches_before_scan = stats.latch_count;
        stats.vsyncs_before_scan = stats.vsync_count;
    }
}

}  // namespace

void led_chain_set_power(bool on) {
    // A change in either direction resets the chips.
    if (on == chain.powered) return;
    chain_reset();
    chain.powered = on;
    note_scan_lit();
    chain_update_image();
}

void led_chain_shift(const uint8_t* data, size_t size) {
    if (!chain.powered) return;
    for (size_t i = 0; i < size; i++) chain_byte(data[i]);
}

void led_chain_idle(void) {
    if (!chain.powered) return;
    // A pending run executes as if its falling edge arrived. The image is re-rendered here, on
    // scan and on power changes, not by led_chain_shift().
    if (chain.latch_run > 0) {
        chain_execute(chain.latch_run);
        chain.latch_run = 0;
    }
    chain_update_image();
}

void led_chain_scan(const uint8_t* bytes, size_t count) {
    // Taken even while unpowered; bytes past 32 lines are ignored.
    if (bytes == nullptr) count = 0;
    if (count > LED_CHAIN_MAX_SCAN_LINES) count = LED_CHAIN_MAX_SCAN_LINES;
    chain.scan_lines = static_cast<uint32_t>(count);
    if (count > 0) std::memcpy(chain.scan_bytes, bytes, count);
    note_scan_lit();
    chain_update_image();
}

uint8_t led_chain_level(uint16_t pwm) {
    return static_cast<uint8_t>(std::lround(255.0 * std::pow(pwm / 65535.0, kGamma)));
}

// The returned count matches the copied image, as both are read under one lock.
uint32_t host_front_panel_snapshot(uint8_t* rgb) {
    pthread_mutex_lock(&image_mutex);
    std::memcpy(rgb, image, sizeof(image));
    const uint32_t changes = image_changes;
    pthread_mutex_unlock(&image_mutex);
    return changes;
}

uint32_t host_front_panel_change_count(void) {
    pthread_mutex_lock(&image_mutex);
    const uint32_t changes = image_changes;
    pthread_mutex_unlock(&image_mutex);
    return changes;
}

// A change already picked up by chain_update_image() may still reach the old callback after this
// returns.
void host_front_panel_set_change_callback(HostFrontPanelChangeCallback callback, void* context) {
    pthread_mutex_lock(&image_mutex);
    change_callback = callback;
    change_context = context;
    pthread_mutex_unlock(&image_mutex);
}

void host_front_panel_get_stats(HostFrontPanelStats* stats) {
    *stats = chain.stats;
    stats->powered = chain.powered;
    stats->operating = chain.operating;
    for (uint32_t chip = 0; chip < LED_CHAIN_CHIPS; chip++) {
        std::memcpy(stats->config[chip], chain.chips[chip].config, sizeof(stats->config[chip]));
    }
}
