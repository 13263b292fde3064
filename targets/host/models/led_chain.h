// Host board: the front panel's LED driver chain and scan switches.
//
// Nine chips of 16 channels each sit in one serial chain (the chip nearest
// the microcontroller first). Each clock shifts one bit of the data line
// into the chain; the number of clocks the latch-enable line stays high
// selects the command the chips execute when it falls: latch the shifted
// words into the greyscale memory (16 channels x the configured scan lines),
// Vsync, Preactive and the configuration register writes, operation on and
// off. The scan switches take one byte per scan line; three decoders
// (enable bits 0, 1 and 6, address bits 4, 3, 2 from the lowest, bit 5
// blanks them all) select the column of each 24-column block that the
// board wires to that output. Three chips in a row drive one block: red,
// green and blue; channel c lights row 15 - c for c < 8 and row c - 8 above.
//
// The image (host_front_panel.h) follows every change; a powered-down panel
// forgets its chips' contents.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LED_CHAIN_CHIPS 9u
#define LED_CHAIN_CHANNELS 16u
#define LED_CHAIN_MAX_SCAN_LINES 32u

// Panel supply on or off (off clears the chips).
void led_chain_set_power(bool on);
// Clocks the chain with the dual-line stream: each byte is four clocks,
// most significant pair first; the higher bit of a pair is the latch-enable
// line, the lower the data line.
void led_chain_shift(const uint8_t* data, size_t size);
// The port stops clocking and leaves the latch-enable line low.
void led_chain_idle(void);
// The bytes the scan switches take, one per scan line (`count` lines, in
// scan order); NULL or 0 lines: the scan stopped, every column off.
void led_chain_scan(const uint8_t* bytes, size_t count);

// The 8-bit level shown for a greyscale value (the firmware's gamma curve,
// exponent 1 / 0.35, undone at full brightness).
uint8_t led_chain_level(uint16_t pwm);

#ifdef __cplusplus
}
#endif
