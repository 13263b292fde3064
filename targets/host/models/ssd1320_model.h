// Host board: the SSD1320 OLED controller and its 160 × 80 panel, at its
// pins: chip select, data/command, serial data clocked in a byte at a time,
// the panel's high-voltage supply, and the FR (frame) output.
//
// The controller keeps 160 × 160 pixels of 4-bit grey RAM, addressed as 80
// column addresses of two pixels (the low nibble is the even pixel) by 160
// rows. Commands (data/command low) set the column and row window the data
// bytes (data/command high) fill, the addressing mode, the segment remap,
// the COM scan direction, the multiplex ratio, the display offset and the
// start line, the contrast, the display mode and sleep; the other settings
// of the command set are taken in with their parameters and kept.
//
// How the panel is wired to the controller (this board's panel): its 80 rows
// sit on COM40 … COM119 (row 0 on COM40) and its 160 columns on the segments
// in reverse order (column 0 on SEG159). So a scan line i (0 … multiplex
// ratio − 1) driving RAM row (start line + i) lands on COM (i − offset)
// mod 160, and with the segment remap on, column x shows RAM pixel x. The
// board's init table (offset 120, remap on, normal COM direction) shows RAM
// rows 0 … 79 upright on the panel.
//
// While the display is on, the FR output gives one high pulse at the start
// of every frame. The frame rate follows the settings as on the chip:
// oscillator / (divide ratio × row clocks × multiplex ratio), with the row
// clocks the two pre-charge phases plus a fixed grey-scale time. The
// oscillator frequency per setting is this model's assumption (about
// 80 frames a second for the board's table), not a figure of the part.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Pin levels driven by the board.
void ssd1320_model_set_cs(bool level);
void ssd1320_model_set_dc(bool level);
void ssd1320_model_set_vcc(bool level);

// One byte clocked in on the serial data pin, most significant bit first as
// the controller reads it. `readable` is false when the clock runs in a
// mode the controller cannot sample (it counts such bytes and drops them).
void ssd1320_model_clock_byte(uint8_t byte, bool readable);

// The FR output (called on every level change, from a model event).
typedef void (*Ssd1320FrOutput)(bool level, void* context);
void ssd1320_model_set_fr_output(Ssd1320FrOutput output, void* context);

// Inspection for tests.
struct Ssd1320ModelCounters {
    uint64_t data_bytes;        // pixel bytes written into RAM
    uint64_t command_bytes;     // bytes taken with data/command low
    uint64_t commands;          // complete commands carried out
    uint64_t unknown_commands;  // command bytes the controller does not know
    uint64_t unreadable_bytes;  // bytes clocked in a mode it cannot sample
    uint64_t bytes_without_cs;  // bytes clocked while chip select was high
    uint64_t fr_pulses;         // rising edges of FR
};
Ssd1320ModelCounters ssd1320_model_counters(void);

// 4-bit level of RAM pixel (x 0 … 159, row 0 … 159).
uint8_t ssd1320_model_ram_pixel(uint32_t x, uint32_t row);
uint8_t ssd1320_model_contrast(void);
bool ssd1320_model_display_on(void);
bool ssd1320_model_vcc(void);
// The time from one FR rising edge to the next with the current settings.
uint64_t ssd1320_model_frame_period_ns(void);
// A setting taken in with its parameters: the last parameters of `command`
// (up to `size` bytes); returns how many it had (0 when never received or
// when the command has none).
size_t ssd1320_model_setting(uint8_t command, uint8_t* parameters, size_t size);
