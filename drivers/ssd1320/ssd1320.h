// The SSD1320 OLED controller of the back panel (160 × 80, 16 grey
// levels), written over the back display's SPI bus handle with the
// data/command line: low for commands, high for pixel data.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <hal/spi.h>

#ifdef __cplusplus
extern "C" {
#endif

// A packed frame: 160 × 80 pixels, 4 bits each, two to a byte (the low
// nibble is the left pixel).
#define SSD1320_FRAME_SIZE 6400u

// Init table records: a length byte n (0 … 15) followed by a command byte
// and its n parameters; SSD1320_TABLE_WAIT d waits d milliseconds;
// SSD1320_TABLE_END ends the table.
#define SSD1320_TABLE_WAIT 0xFEu
#define SSD1320_TABLE_END 0xFFu
#define SSD1320_INIT_TABLE_SIZE 66u

extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];

// Power-up: supply enable and data/command pins, the init table, RAM
// cleared, panel supply on, display on.
void ssd1320_init(void);
// Interprets an init table. A length byte from 16 to 253, or a record that
// reads past `table_len`, is a fatal check.
void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len);
// One command with its parameters in one transfer (data/command low).
void ssd1320_send_command(VornHalSpiBusHandle* handle, const uint8_t* bytes, size_t len);
// Writes zeros to the whole frame window.
void ssd1320_clear(void);
// Writes a packed frame of SSD1320_FRAME_SIZE bytes.
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
// Display off (asleep) or on.
void ssd1320_sleep_mode(bool sleep);

#ifdef __cplusplus
}
#endif
