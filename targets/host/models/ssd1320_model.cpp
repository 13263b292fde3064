// Host board: the SSD1320 OLED controller and its panel (ssd1320_model.h),
// and what the panel shows (host_back_panel.h).
#include "models/ssd1320_model.h"

#include <host_back_panel.h>
#include <host_port.h>

#include <string.h>

#include <array>

namespace {

// Each RAM byte holds two 4-bit pixels, low nibble the even pixel, so 80 column addresses cover
// 160 pixels per row.
constexpr uint32_t kRamColumns = 80;  // column addresses, two pixels each
constexpr uint32_t kRamPixels = kRamColumns * 2;
constexpr uint32_t kRamRows = 160;
constexpr uint32_t kComLines = 160;
constexpr uint32_t kPanelWidth = HOST_BACK_PANEL_WIDTH;
constexpr uint32_t kPanelHeight = HOST_BACK_PANEL_HEIGHT;
// The panel's row 0 sits on this COM line, the rows after it on the next.
constexpr uint32_t kPanelFirstCom = 40;
constexpr uint8_t kMaxLevel = 15;
// Maps the 16 levels onto 0..255: level 15 gives 15 * 17 = 255, level 5 gives 85.
constexpr uint8_t kGreyPerLevel = 17;
// Large enough for the longest command in the table below, 0xBE with 15 parameters.
constexpr size_t kMaxParameters = 15;
constexpr uint8_t kResetContrast = 0x7F;

// Frame timing (assumed figures, see the header).
constexpr uint64_t kOscBaseHz = 600000;
constexpr uint64_t kOscStepHz = 75000;
constexpr uint64_t kGreyScaleClocks = 32;
constexpr uint64_t kFrPulseDivisor = 8;  // FR is high for 1/8 of a frame
constexpr uint64_t kNsPerSecond = 1000000000ull;

// Commands.
constexpr uint8_t kCmdAddressingMode = 0x20;
constexpr uint8_t kCmdColumnWindow = 0x21;
constexpr uint8_t kCmdRowWindow = 0x22;
constexpr uint8_t kCmdContrast = 0x81;
constexpr uint8_t kCmdSegmentNormal = 0xA0;
constexpr uint8_t kCmdSegmentRemap = 0xA1;
constexpr uint8_t kCmdStartLine = 0xA2;
constexpr uint8_t kCmdFollowRam = 0xA4;
constexpr uint8_t kCmdEntireOn = 0xA5;
constexpr uint8_t kCmdNormalDisplay = 0xA6;
constexpr uint8_t kCmdInverseDisplay = 0xA7;
constexpr uint8_t kCmdMultiplex = 0xA8;
constexpr uint8_t kCmdDisplayOff = 0xAE;
constexpr uint8_t kCmdDisplayOn = 0xAF;
constexpr uint8_t kCmdComNormal = 0xC0;
constexpr uint8_t kCmdComRemap = 0xC8;
constexpr uint8_t kCmdDisplayOffset = 0xD3;
constexpr uint8_t kCmdClock = 0xD5;
constexpr uint8_t kCmdPrecharge = 0xD9;

// Parameter count of every command the controller knows; -1 for the others.
constexpr std::array<int8_t, 256> kParameterCounts = [] {
    // Every byte not listed stays -1, so take_command_byte counts it as unknown and starts no
    // command.
    std::array<int8_t, 256> counts{};
    counts.fill(-1);
    for (uint8_t command : {0xA0, 0xA1, 0xA4, 0xA5, 0xA6, 0xA7, 0xAE, 0xAF, 0xBF, 0xC0, 0xC8, 0xE3}) {
        counts[command] = 0;
    }
    for (uint8_t command : {0x20, 0x81, 0xA2, 0xA8, 0xAD, 0xBC, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB, 0xFD}) {
        counts[command] = 1;
    }
    counts[kCmdColumnWindow] = 2;
    counts[kCmdRowWindow] = 2;
    counts[0xD8] = 3;
    counts[0xBE] = 15;
    return counts;
}();

// The parameters last received for one command, kept whether or not execute acts on them.
struct Setting {
    uint8_t size = 0;
    std::array<uint8_t, kMaxParameters> parameters{};
};

// The whole controller state lives in the single `panel` below; every function in this file reads
// or changes it directly.
struct Panel {
    // pins
    bool cs = true;
    // High means pixel data, low means a command byte.
    bool dc = true;
    bool vcc = false;
    bool fr = false;

    // command parser
    bool in_command = false;
    uint8_t command = 0;
    // Parameters the current command still needs; in_command is only set when this is at least 1,
    // so `received` stays below 15.
    uint8_t expected = 0;
    uint8_t received = 0;
    std::array<uint8_t, kMaxParameters> parameters{};

    // RAM and its write pointer
    uint8_t ram[kRamRows][kRamColumns] = {};
    // The write window; column and row are the write pointer, always kept inside the window by
    // write_data and the window commands.
    uint8_t column_start = 0;
    uint8_t column_end = kRamColumns - 1;
    uint8_t row_start = 0;
    uint8_t row_end = kRamRows - 1;
    uint8_t column = 0;
    uint8_t row = 0;
    bool vertical = false;

    // display settings
    bool segment_remap = false;
    bool com_remap = false;
    uint8_t start_line = 0;
    uint8_t offset = 0;
    // Number of COM lines scanned, 16..160; compute_picture leaves rows beyond it dark and
    // frame_period_ns scales with it.
    uint32_t multiplex = kComLines;
    uint8_t contrast = kResetContrast;
    bool display_on = false;
    bool entire_on = false;
    bool inverse = false;
    // Reset values of the clock and pre-charge settings that frame_period_ns reads.
    uint8_t clock = 0x00;
    uint8_t precharge = 0x22;
    std::array<Setting, 256> settings{};

    // FR
    uint32_t fr_event = 0;
    bool fr_running = false;
    // Both the fall and the next rise are timed from this instant, so pulses do not drift by the
    // callbacks' own lateness.
    uint64_t fr_rise_ns = 0;

    Ssd1320ModelCounters counters{};
};

Panel panel;
Ssd1320FrOutput fr_output = nullptr;
void* fr_context = nullptr;

// What the panel shows, as last published (dark at power-on).
HostBackPanelPicture shown = {{}, false, kResetContrast, 0};
HostBackPanelChangeCallback change_callback = nullptr;
void* change_context = nullptr;

void compute_picture(HostBackPanelPicture* picture) {
    // The grey is cleared first so an unlit panel, or a COM line outside the multiplex, reads as
    // black.
    memset(picture->grey, 0, sizeof(picture->grey));
    picture->lit = panel.vcc && panel.display_on;
    picture->contrast = panel.contrast;
    if (!picture->lit) return;
    for (uint32_t y = 0; y < kPanelHeight; y++) {
        const uint32_t com = kPanelFirstCom + y;
        uint32_t scan = (com + panel.offset) % kComLines;
        if (scan >= panel.multiplex) continue;  // this COM line is not scanned
        if (panel.com_remap) scan = panel.multiplex - 1 - scan;
        const uint32_t ram_row = (panel.start_line + scan) % kRamRows;
        for (uint32_t x = 0; x < kPanelWidth; x++) {
            const uint32_t segment = kRamPixels - 1 - x;
            const uint32_t pixel = panel.segment_remap ? kRamPixels - 1 - segment : segment;
            const uint8_t byte = panel.ram[ram_row][pixel / 2];
            uint8_t level = (pixel % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
            if (panel.entire_on) level = kMaxLevel;
            if (panel.inverse) level = kMaxLevel - level;
            picture->grey[y][x] = level * kGreyPerLevel;
        }
    }
}

// Publishes what the panel shows when it differs from the last picture.
void publish() {
    HostBackPanelPicture now;
    compute_picture(&now);
    // change_count is left out of the comparison; `now` only gets its count below, when something
    // did change.
    if (now.lit == shown.lit && now.contrast == shown.contrast && memcmp(now.grey, shown.grey, sizeof(now.grey)) == 0) {
        return;
    }
    now.change_count = shown.change_count + 1;
    shown = now;
    // The callback runs after `shown` is replaced, so a snapshot taken inside it already sees the
    // new picture.
    if (change_callback != nullptr) change_callback(change_context);
}

// Divide ratio times row clocks times scanned lines, over the oscillator. At reset: clock 0 gives
// divide 1 and 600 kHz, pre-charge 0x22 gives 2 + 2 + 32 = 36 clocks, so 36 * 160 lines / 600000
// Hz = 9.6 ms. A zero phase nibble counts as 1.
uint64_t frame_period_ns() {
    const uint64_t divide = (panel.clock & 0x0F) + 1u;
    const uint64_t oscillator = kOscBaseHz + kOscStepHz * (panel.clock >> 4);
    const uint64_t phase1 = (panel.precharge & 0x0F) == 0 ? 1 : (panel.precharge & 0x0F);
    const uint64_t phase2 = (panel.precharge >> 4) == 0 ? 1 : (panel.precharge >> 4);
    const uint64_t row_clocks = phase1 + phase2 + kGreyScaleClocks;
    return divide * row_clocks * panel.multiplex * kNsPerSecond / oscillator;
}

// The output callback hears only real level changes.
void set_fr(bool level) {
    if (panel.fr == level) return;
    panel.fr = level;
    if (fr_output != nullptr) fr_output(level, fr_context);
}

// fr_rise and fr_fall schedule each other, so one has to be declared ahead.
void fr_fall(void* context);

void fr_rise(void* context) {
    (void)context;
    panel.fr_rise_ns = host_time_now_ns();
    panel.counters.fr_pulses++;
    set_fr(true);
    // At reset timing the pulse lasts 9.6 ms / 8 = 1.2 ms.
    panel.fr_event = host_event_schedule(panel.fr_rise_ns + frame_period_ns() / kFrPulseDivisor, fr_fall, nullptr);
}

void fr_fall(void* context) {
    (void)context;
    set_fr(false);
    // The period is read again on each event, so a clock, pre-charge or multiplex change takes
    // effect from the next edge.
    panel.fr_event = host_event_schedule(panel.fr_rise_ns + frame_period_ns(), fr_rise, nullptr);
}

// The frame signal runs while the display is on.
void update_fr() {
    if (panel.display_on && !panel.fr_running) {
        panel.fr_running = true;
        panel.fr_rise_ns = host_time_now_ns();
        // The first rise comes one full frame after the display is turned on, not at once.
        panel.fr_event = host_event_schedule(panel.fr_rise_ns + frame_period_ns(), fr_rise, nullptr);
    } else if (!panel.display_on && panel.fr_running) {
        panel.fr_running = false;
        host_event_cancel(panel.fr_event);
        set_fr(false);
    }
}

// Stores at the pointer, then advances inside the window and wraps at its end. Example, horizontal
// mode, columns 2..3, rows 0..1: writes land at (0,2), (0,3), (1,2), (1,3), then (0,2) again.
void write_data(uint8_t byte) {
    panel.counters.data_bytes++;
    panel.ram[panel.row][panel.column] = byte;
    if (panel.vertical) {
        if (panel.row < panel.row_end) {
            panel.row++;
            return;
        }
        panel.row = panel.row_start;
        panel.column = panel.column < panel.column_end ? panel.column + 1 : panel.column_start;
    } else {
        if (panel.column < panel.column_end) {
            panel.column++;
            return;
        }
        panel.column = panel.column_start;
        panel.row = panel.row < panel.row_end ? panel.row + 1 : panel.row_start;
    }
}

// Runs once all parameters have arrived. The setting is stored even when a value is rejected
// below, and update_fr follows every command so display on or off starts or stops FR.
void execute() {
    const uint8_t* p = panel.parameters.data();
    Setting& setting = panel.settings[panel.command];
    setting.size = panel.received;
    setting.parameters = panel.parameters;
    panel.counters.commands++;
    switch (panel.command) {
        // Only mode 1 selects vertical addressing; 0, 2 and 3 all give horizontal.
        case kCmdAddressingMode: panel.vertical = (p[0] & 0x03) == 1; break;
        case kCmdColumnWindow:
            // a window outside the RAM or turned round is ignored
            if (p[0] <= p[1] && p[1] < kRamColumns) {
                panel.column_start = p[0];
                panel.column_end = p[1];
                panel.column = p[0];
            }
            break;
        case kCmdRowWindow:
            if (p[0] <= p[1] && p[1] < kRamRows) {
                panel.row_start = p[0];
                panel.row_end = p[1];
                panel.row = p[0];
            }
            break;
        case kCmdContrast: panel.contrast = p[0]; break;
        case kCmdSegmentNormal: panel.segment_remap = false; break;
        case kCmdSegmentRemap: panel.segment_remap = true; break;
        case kCmdStartLine:
            if (p[0] < kRamRows) panel.start_line = p[0];
            break;
        case kCmdFollowRam: panel.entire_on = false; break;
        case kCmdEntireOn: panel.entire_on = true; break;
        case kCmdNormalDisplay: panel.inverse = false; break;
        case kCmdInverseDisplay: panel.inverse = true; break;
        case kCmdMultiplex:
            // ratios below 16 lines are not valid on the part
            if (p[0] >= 15 && p[0] < kComLines) panel.multiplex = p[0] + 1u;
            break;
        case kCmdDisplayOff: panel.display_on = false; break;
        case kCmdDisplayOn: panel.display_on = true; break;
        case kCmdComNormal: panel.com_remap = false; break;
        case kCmdComRemap: panel.com_remap = true; break;
        case kCmdDisplayOffset:
            if (p[0] < kComLines) panel.offset = p[0];
            break;
        case kCmdClock: panel.clock = p[0]; break;
        case kCmdPrecharge: panel.precharge = p[0]; break;
        default: break;  // kept in the settings only
    }
    update_fr();
}

// While a command is open, bytes fill its parameters; otherwise the byte is looked up as a new
// command. The parameter array is cleared at each new command, so a stored setting holds zeros
// past what arrived.
void take_command_byte(uint8_t byte) {
    panel.counters.command_bytes++;
    if (panel.in_command) {
        panel.parameters[panel.received++] = byte;
        if (panel.received == panel.expected) {
            panel.in_command = false;
            execute();
        }
        return;
    }
    const int8_t count = kParameterCounts[byte];
    if (count < 0) {
        panel.counters.unknown_commands++;
        return;
    }
    panel.command = byte;
    panel.expected = static_cast<uint8_t>(count);
    panel.received = 0;
    panel.parameters.fill(0);
    if (count == 0) {
        execute();
    } else {
        panel.in_command = true;
    }
}

}  // namespace

// The picture is only published when CS rises, so what the panel shows changes once per transfer
// rather than per byte.
void ssd1320_model_set_cs(bool level) {
    if (panel.cs == level) return;
    panel.cs = level;
    if (level) {
        // a command cut short by the end of the transfer is dropped
        panel.in_command = false;
        publish();
    }
}

void ssd1320_model_set_dc(bool level) {
    panel.dc = level;
}

// Power alone decides whether the panel can be lit, so it republishes at once.
void ssd1320_model_set_vcc(bool level) {
    if (panel.vcc == level) return;
    panel.vcc = level;
    publish();
}

// Bytes clocked while deselected or flagged unreadable are only counted and change nothing.
void ssd1320_model_clock_byte(uint8_t byte, bool readable) {
    if (panel.cs) {
        panel.counters.bytes_without_cs++;
        return;
    }
    if (!readable) {
        panel.counters.unreadable_bytes++;
        return;
    }
    if (panel.dc) {
        // pixel data ends a command still waiting for parameters
        panel.in_command = false;
        write_data(byte);
    } else {
        take_command_byte(byte);
    }
}

void ssd1320_model_set_fr_output(Ssd1320FrOutput output, void* context) {
    fr_output = output;
    fr_context = context;
}

Ssd1320ModelCounters ssd1320_model_counters(void) {
    return panel.counters;
}

// `x` is in RAM pixel order, not panel order: no remap or offset is applied. Out of range reads 0.
uint8_t ssd1320_model_ram_pixel(uint32_t x, uint32_t row) {
    if (x >= kRamPixels || row >= kRamRows) return 0;
    const uint8_t byte = panel.ram[row][x / 2];
    return (x % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
}

uint8_t ssd1320_model_contrast(void) {
    return panel.contrast;
}

bool ssd1320_model_display_on(void) {
    return panel.display_on;
}

bool ssd1320_model_vcc(void) {
    return panel.vcc;
}

uint64_t ssd1320_model_frame_period_ns(void) {
    return frame_period_ns();
}

// Copies at most `size` bytes but returns the full count, so a caller can spot a short buffer; 0
// for a command never received or one without parameters.
size_t ssd1320_model_setting(uint8_t command, uint8_t* parameters, size_t size) {
    const Setting& setting = panel.settings[command];
    for (size_t i = 0; i < setting.size && i < size; i++) parameters[i] = setting.parameters[i];
    return setting.size;
}

// The last published picture, which may lag RAM writes until the next rise of CS.
void host_back_panel_snapshot(HostBackPanelPicture* picture) {
    *picture = shown;
}

uint32_t host_back_panel_change_count(void) {
    return shown.change_count;
}

void host_back_panel_set_change_callback(HostBackPanelChangeCallback callback, void* context) {
    change_callback = callback;
    change_context = context;
}
