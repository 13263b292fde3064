// The vectors of the chip's interrupt lines: those the shared drivers own,
// the start-up code's default handler elsewhere.
#pragma once

#include <stm32u5/vectors.h>

constexpr stm32u5::Vector chip_line_vector(uint32_t line, stm32u5::Vector fallback) {
    return stm32u5::line_vector(line, fallback);
}
