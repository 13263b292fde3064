// The LED driver chain of the front panel. A frame is gamma-corrected,
// put into the chips' shift order and encoded for the octal SPI port's two
// data lines (serial data and latch enable); the transfer is started from
// the scan timer's interrupt so that a frame never lands in the middle of a
// scan pass.
#include "front_display_driver.h"

#include "front_display_scan.h"

#include <core/check.h>
#include <core/kernel.h>
#include <hal/dma.h>
#include <hal/front_display_bus.h>
#include <hal/interrupt.h>

#include <bit>
#include <math.h>
#include <string.h>

namespace {

constexpr uint32_t kWordBytes = 4;
// Each 16-bit word takes 16 clocks at two bits per clock (data and latch), packed four clocks per
// byte, so 4 bytes a word. Each transmit slot carries three words: blue, green and red.
constexpr uint32_t kPixelBytes = 3 * kWordBytes;
constexpr uint32_t kGroupCount = FRONT_DISPLAY_SLOTS / 3;
constexpr uint32_t kChipGroups = 3;
// Warm-up transfers after a start; each carries a Vsync command.
constexpr uint32_t kWarmUpTransfers = 10;
// The transfer after the warm-up switches the scan lines on.
constexpr uint32_t kScanEnableTransfer = kWarmUpTransfers + 1;
constexpr uint32_t kStartFrameIntervalMs = 5;
// Three clocks of latch enable with data low, then one idle clock.
constexpr uint8_t kVsyncByte = 0xA8;

// Nibble bits 3, 2, 1, 0 -> byte bits 6, 4, 2, 0 (the data line's half of
// each clock).
constexpr uint8_t kInterleaveLut[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                        0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// 384 groups × 3 slots × 12 bytes = 13824.
static_assert(FRONT_DISPLAY_SPI_BUF_SIZE == kGroupCount * 3 * kPixelBytes);
static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg2) == 2 && sizeof(LedDriverCfg3) == 2 &&
              sizeof(LedDriverCfg4) == 2);
// One Preactive word plus one word for each of the nine chips: (1 + 9) × 4 = 40.
static_assert(FRONT_DISPLAY_REG_WRITE_SIZE == (1 + 3 * kChipGroups) * kWordBytes);

// Bit-field order is left to the compiler; the static_asserts below pin the layout. Here scan_line
// 23 at bits 8 … 12 gives 0x1700, and data_mapping_en 3 at bits 4 … 5 gives 0x30, so the value is
// 0x1730.
constexpr uint16_t cfg1_value() {
    LedDriverCfg1 cfg{};
    cfg.scan_line = 23;  // 24 scan lines
    cfg.data_mapping_en = 3;
    return std::bit_cast<uint16_t>(cfg);
}

// Bit 0 gives 1, igain at bits 1 … 8 gives 0x1FE, i_div4n at bit 9 gives 0x200, and blanking 31 <<
// 10 gives 0x7C00, for 0x7FFF in all.
constexpr uint16_t cfg2_value(uint16_t blanking) {
    LedDriverCfg2 cfg{};
    cfg.text_ghost_opt_dis = 1;
    cfg.igain = 0xFF;
    cfg.i_div4n = 1;
    cfg.blanking = blanking;
    return std::bit_cast<uint16_t>(cfg);
}

// 3 + 4 (up_sel) + 0xF0 (pwm_add) + 0x100 (reg_en) + 0x4000 (test_12_14 at bit 12) = 0x41F7.
constexpr uint16_t cfg3_value() {
    LedDriverCfg3 cfg{};
    cfg.test_cfg = 3;
    cfg.up_sel = 1;
    cfg.pwm_add = 15;
    cfg.reg_en = 1;
    cfg.test_12_14 = 4;
    return std::bit_cast<uint16_t>(cfg);
}

// mapping_en is bit 0 and pwm_add_en is bit 14, giving 0x4001.
constexpr uint16_t cfg4_value() {
    LedDriverCfg4 cfg{};
    cfg.mapping_en = 1;
    cfg.pwm_add_en = 1;
    return std::bit_cast<uint16_t>(cfg);
}

struct ConfigWrite {
    LedDriverCommand cmd;
    uint16_t data[3];
};

// Sent at init, in this order.
constexpr ConfigWrite kConfiguration[] = {
    {LedDriverCmdWriteCfg1, {cfg1_value(), cfg1_value(), cfg1_value()}},
    {LedDriverCmdWriteCfg2, {cfg2_value(31), cfg2_value(28), cfg2_value(23)}},
    {LedDriverCmdWriteCfg3, {cfg3_value(), cfg3_value(), cfg3_value()}},
    {LedDriverCmdWriteCfg4, {cfg4_value(), cfg4_value(), cfg4_value()}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};
static_assert(cfg1_value() == 0x1730);
static_assert(cfg2_value(31) == 0x7FFF && cfg2_value(28) == 0x73FF && cfg2_value(23) == 0x5FFF);
static_assert(cfg3_value() == 0x41F7);
static_assert(cfg4_value() == 0x4001);

FrontDisplayDriver led_driver;

// Reuses the first 40 bytes of spi_buf, so it must not overlap a frame transfer; init runs it
// before any frame. With the channel interrupt off and completion polled, these writes never reach
// the DMA interrupt's counting.
void led_driver_write_reg(FrontDisplayDriver* driver, LedDriverCommand cmd, const uint16_t data[3]) {
    led_driver_encode_reg(driver, cmd, data);
    vorn_hal_front_display_port_dma_interrupt_enable(driver->dma_channel, false);
    vorn_hal_front_display_port_dma_clear_complete(driver->dma_channel);
    vorn_hal_front_display_port_dma_setup(driver->dma_channel, driver->spi_buf, FRONT_DISPLAY_REG_WRITE_SIZE);
    vorn_hal_front_display_port_dma_enable(driver->dma_channel);
    while (!vorn_hal_front_display_port_dma_is_complete(driver->dma_channel)) {}
    vorn_hal_front_display_port_dma_clear_complete(driver->dma_channel);
}

// The channel is set up only; front_display_driver_send_buf_start, called from the scan timer's
// interrupt, enables it.
void front_display_driver_send_buffer(FrontDisplayDriver* driver) {
    vorn_hal_front_display_port_dma_clear_complete(driver->dma_channel);
    vorn_hal_front_display_port_dma_interrupt_enable(driver->dma_channel, true);
    // enabled later, from the scan timer's interrupt
    vorn_hal_front_display_port_dma_setup(driver->dma_channel, driver->spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

void front_display_driver_dma_isr(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    if (vorn_hal_front_display_port_dma_interrupt_is_enabled(driver->dma_channel) &&
        vorn_hal_front_display_port_dma_is_complete(driver->dma_channel)) {
        vorn_hal_front_display_port_dma_interrupt_enable(driver->dma_channel, false);
    }
    // The first ten interrupts only count. The eleventh switches the scan output on. Each later
    // one reports a finished frame to the service.
    if (driver->refresh_count < kWarmUpTransfers) {
        driver->refresh_count = driver->refresh_count + 1;
    } else if (driver->refresh_count == kWarmUpTransfers) {
        front_display_scan_output_enable(true);
        driver->refresh_count = kScanEnableTransfer;
    } else if (driver->load_done_callback != nullptr) {
        driver->load_done_callback(driver->callback_context);
    }
}

}  // namespace

void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness) {
    vorn_check(lut != nullptr);
    const uint32_t level = brightness > 100 ? 100 : brightness;
    // For example, brightness 100 gives 65535 and 50 gives 32767. With gamma 0.35 the exponent is
    // about 2.857, so at full brightness i = 128 gives about 9150 and i = 0 gives 0.
    const uint32_t max_value = (level * 65535u) / 100u;
    const float exponent = 1.0f / gamma;
    for (uint32_t i = 0; i < 256; i++) {
        lut[i] = static_cast<uint16_t>(static_cast<float>(max_value) * powf(static_cast<float>(i) / 255.0f, exponent));
    }
}

void front_display_index_lut_generate(uint16_t* lut) {
    vorn_check(lut != nullptr);
    for (uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        // t = line × 48 + channel × 3 + p. Channels 8 … 15 map to rows 0 … 7 and channels 0 … 7 to
        // rows 15 … 8. p = 0, 1, 2 selects columns 48 … 71, 24 … 47 and 0 … 23. Each of the 1152
        // pixels gets exactly one slot; for example, t = 0 maps to 15 × 72 + 48 = 1128.
        const uint32_t line = t / 48;
        const uint32_t channel = (t / 3) % 16;
        const uint32_t p = t % 3;
        const uint32_t y = channel >= 8 ? channel - 8 : 15 - channel;
        const uint32_t x = line + 48 - 24 * p;
        lut[t] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void led_driver_set_latch(uint8_t* data, size_t size, uint32_t clocks) {
    vorn_check(clocks <= size * 4);
    for (uint32_t c = 0; c < clocks; c++) {
        // Clocks count back from the end, and a byte sends its high bits first. So clock 0 is bit
        // 1 of the last byte, and clock 4 is bit 1 of the byte before it. The bits are OR-ed in,
        // so the data must be encoded first.
        data[size - 1 - c / 4] |= static_cast<uint8_t>(1u << (1 + 2 * (c % 4)));
    }
}

void led_driver_encode_cmd_16(uint8_t* out, uint16_t word, uint32_t clocks) {
    vorn_check(clocks <= 16);
    for (uint32_t n = 0; n < kWordBytes; n++) {
        // High nibble first. For example, 0x1234 becomes 0x01, 0x04, 0x05, 0x10.
        out[n] = kInterleaveLut[(word >> (12 - 4 * n)) & 0xF];
    }
    led_driver_set_latch(out, kWordBytes, clocks);
}

void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame) {
    vorn_check(driver != nullptr && frame != nullptr);
    uint8_t* out = driver->spi_buf;
    for (uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        // The index table gives the pixel number; × 3 selects its blue, green and red bytes.
        const uint8_t* pixel = &frame[3 * driver->index_lut[t]];
        if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
            // Gives the same bytes as encoding the three levels, since gamma_lut[0] is 0.
            memset(out, 0, kPixelBytes);
        } else {
            for (uint32_t c = 0; c < 3; c++) {
                led_driver_encode_cmd_16(&out[c * kWordBytes], driver->gamma_lut[pixel[c]], LedDriverCmdNone);
            }
        }
        out += kPixelBytes;
        // the last word of a group of three pixels latches the chips' data
        if (t % 3 == 2) led_driver_set_latch(out - kWordBytes, kWordBytes, LedDriverCmdDataLatch);
    }
}

// The layout of an all-black frame: zero data, with a one-clock latch at the end of each 36-byte
// group; the warm-up transfers send this.
void led_driver_encode_empty_buffer(FrontDisplayDriver* driver) {
    vorn_check(driver != nullptr);
    memset(driver->spi_buf, 0, sizeof(driver->spi_buf));
    for (uint32_t g = 0; g < kGroupCount; g++) {
        led_driver_set_latch(&driver->spi_buf[(g + 1) * 3 * kPixelBytes - kWordBytes], kWordBytes,
                             LedDriverCmdDataLatch);
    }
}

void led_driver_encode_reg(FrontDisplayDriver* driver, LedDriverCommand cmd, const uint16_t data[3]) {
    vorn_check(driver != nullptr && data != nullptr);
    uint8_t* out = driver->spi_buf;
    // A zero word whose last 14 clocks hold latch enable high.
    led_driver_encode_cmd_16(out, 0, LedDriverCmdPreactive);
    out += kWordBytes;
    for (uint32_t group = 0; group < kChipGroups; group++) {
        for (uint32_t i = 0; i < 3; i++) {
            led_driver_encode_cmd_16(out, data[2 - i], LedDriverCmdNone);
            out += kWordBytes;
        }
    }
    // The command's clock count, such as 4 for WriteCfg1, marks the end of the 36 data bytes.
    led_driver_set_latch(&driver->spi_buf[kWordBytes], 3 * kChipGroups * kWordBytes, cmd);
}

FrontDisplayDriver* front_display_driver_get(void) {
    return &led_driver;
}

void front_display_driver_init(uint8_t initial_brightness) {
    FrontDisplayDriver* driver = &led_driver;
    // Clears both counts and the callback, so every start repeats the warm-up and the callback
    // must be set after init.
    memset(driver, 0, sizeof(*driver));
    front_display_index_lut_generate(driver->index_lut);
    front_display_gamma_lut_generate(driver->gamma_lut, FRONT_DISPLAY_GAMMA, initial_brightness);

    vorn_hal_front_display_port_init();
    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&driver->dma_channel));
    vorn_hal_front_display_port_dma_init(driver->dma_channel);
    // The interrupt is installed before the configuration writes; they poll with the channel
    // interrupt off.
    vorn_hal_interrupt_set_isr_ex(
        static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(driver->dma_channel)),
        VornHalInterruptPriorityHighest, front_display_driver_dma_isr, driver);

    for (const ConfigWrite& write : kConfiguration) {
        led_driver_write_reg(driver, write.cmd, write.data);
    }
}

void front_display_driver_deinit(void) {
    FrontDisplayDriver* driver = &led_driver;
    vorn_hal_dma_free_gpdma_channel(driver->dma_channel);
    vorn_hal_front_display_port_deinit();
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_start(void) {
    FrontDisplayDriver* driver = &led_driver;
    led_driver_encode_empty_buffer(driver);
    // A transfer completes within the interval, but only after the next
    // look at the count: the loop sends the ten warm-up frames and the
    // eleventh, which switches the scan lines on.
    while (driver->refresh_count < kWarmUpTransfers) {
        vorn_delay_ms(kStartFrameIntervalMs);
        front_display_driver_send_buffer(driver);
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    vorn_check(frame_buf != nullptr);
    // Overwrites spi_buf, so a frame must not be sent while the previous transfer runs;
    // front_display guards this with send_in_progress.
    led_driver_encode_buffer(&led_driver, frame_buf);
    front_display_driver_send_buffer(&led_driver);
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Takes effect from the next encoded frame.
    front_display_gamma_lut_generate(led_driver.gamma_lut, FRONT_DISPLAY_GAMMA, brightness);
}

void front_display_driver_vsync_trig(void) {
    // Only at the first ten frame points after init, counted from the zero that init leaves.
    if (led_driver.vsync_count < kWarmUpTransfers) {
        vorn_hal_front_display_port_write_byte(kVsyncByte);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

void front_display_driver_send_buf_start(void) {
    vorn_hal_front_display_port_dma_enable(led_driver.dma_channel);
}
