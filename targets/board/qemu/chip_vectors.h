// The vectors of the emulator's interrupt lines: none belongs to a driver,
// every line runs the start-up code's default handler.
#pragma once

#include <stdint.h>

using ChipVector = void (*)(void);

constexpr ChipVector chip_line_vector(uint32_t line, ChipVector fallback) {
    (void)line;
    return fallback;
}
