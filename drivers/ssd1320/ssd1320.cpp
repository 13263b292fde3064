// The SSD1320 controller driver: the init table and its interpreter, and
// every write as one hold of the back display's bus handle.
#include "ssd1320/ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>
#include <hal/gpio.h>

namespace {

constexpr uint32_t kTimeoutMs = 100;
constexpr uint8_t kMaxRecordLength = 15;
constexpr uint8_t kCmdContrast = 0x81;
constexpr uint8_t kCmdDisplayOff = 0xAE;
constexpr uint8_t kCmdDisplayOn = 0xAF;
constexpr uint32_t kSettleMs = 1;
constexpr uint32_t kSupplyOnMs = 5;
constexpr uint32_t kDisplayOnMs = 10;
constexpr size_t kClearBlock = 32;

// Columns 0 … 79 (two pixels per column address), rows 0 … 159.
constexpr uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

constexpr uint8_t kZeros[kClearBlock] = {};

VornHalSpiBusHandle* const kHandle = &vorn_hal_spi_bus_handle_back_display;

// The window command, then the pixel bytes: one hold of the bus.
template <typename WritePixels>
void write_frame(WritePixels write_pixels) {
    vorn_hal_spi_acquire(kHandle);
    vorn_hal_gpio_write(&gpio_back_display_dc, false);
    vorn_hal_spi_bus_tx(kHandle, kWindow, sizeof(kWindow), kTimeoutMs);
    vorn_hal_gpio_write(&gpio_back_display_dc, true);
    write_pixels();
    vorn_hal_spi_release(kHandle);
}

}  // namespace

const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0x00,
    0xAE,  // display off
    0x01,
    0xD5,
    0x22,  // clock divide ratio and oscillator frequency
    0x01,
    0xA8,
    0x4F,  // multiplex ratio: 80 lines
    0x01,
    0xD3,
    0x78,  // display offset 120
    0x01,
    0xA2,
    0x00,  // display start line 0
    0x00,
    0xA1,  // segment remap
    0x00,
    0xC0,  // COM scan direction
    0x01,
    0xDA,
    0x32,  // COM pins configuration
    0x01,
    0x81,
    0x27,  // contrast 39 (the service sets its own right after)
    0x01,
    0xBC,
    0x10,  // pre-charge voltage
    0x01,
    0xD9,
    0x42,  // pre-charge period
    0x01,
    0xDB,
    0x30,  // VCOMH deselect level
    0x01,
    0xAD,
    0x10,  // current reference
    0x03,
    0xD8,
    0xD5,
    0xF0,
    0x21,  // controller setting
    // grey levels 1 … 15 (rising): a command byte and fifteen parameters
    0x0F,
    0xBE,
    0x00,
    0x02,
    0x04,
    0x06,
    0x09,
    0x0D,
    0x11,
    0x15,
    0x19,
    0x1E,
    0x24,
    0x2A,
    0x31,
    0x38,
    0x3F,
    0x01,
    0x20,
    0x00,  // memory addressing mode 0 (horizontal)
    0x00,
    0xA4,  // display follows RAM
    0x00,
    0xA6,  // normal (not inverted) display
    SSD1320_TABLE_END,
};

void ssd1320_send_command(VornHalSpiBusHandle* handle, const uint8_t* bytes, size_t len) {
    vorn_check(handle != nullptr && bytes != nullptr);
    vorn_hal_gpio_write(&gpio_back_display_dc, false);
    vorn_hal_spi_acquire(handle);
    vorn_hal_spi_bus_tx(handle, bytes, len, kTimeoutMs);
    vorn_hal_spi_release(handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len) {
    vorn_check(table != nullptr);
    size_t at = 0;
    for (;;) {
        vorn_check(at < table_len);
        const uint8_t length = table[at++];
        if (length == SSD1320_TABLE_END) return;
        if (length == SSD1320_TABLE_WAIT) {
            vorn_check(at < table_len);
            vorn_delay_ms(table[at++]);
            continue;
        }
        vorn_check(length <= kMaxRecordLength);
        // the command byte and its parameters must lie inside the table
        vorn_check(table_len - at >= length + 1u);
        ssd1320_send_command(kHandle, &table[at], length + 1u);
        at += length + 1u;
    }
}

void ssd1320_init(void) {
    vorn_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    vorn_hal_gpio_write(&gpio_back_display_vcc_en, false);
    vorn_hal_gpio_write(&gpio_back_display_dc, true);
    vorn_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    vorn_delay_ms(kSettleMs);

    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();

    vorn_hal_gpio_write(&gpio_back_display_vcc_en, true);
    vorn_delay_ms(kSupplyOnMs);
    ssd1320_sleep_mode(false);
    vorn_delay_ms(kDisplayOnMs);
}

void ssd1320_clear(void) {
    write_frame([] {
        for (size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearBlock) {
            vorn_hal_spi_bus_tx(kHandle, kZeros, kClearBlock, kTimeoutMs);
        }
    });
}

void ssd1320_draw(const uint8_t* buf) {
    vorn_check(buf != nullptr);
    write_frame([buf] { vorn_hal_spi_bus_tx(kHandle, buf, SSD1320_FRAME_SIZE, kTimeoutMs); });
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {kCmdContrast, contrast};
    ssd1320_send_command(kHandle, command, sizeof(command));
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? kCmdDisplayOff : kCmdDisplayOn;
    ssd1320_send_command(kHandle, &command, 1);
}
