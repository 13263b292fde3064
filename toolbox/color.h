// 24-bit colours.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// In this order, so that a 0xRRGGBB value read little-endian fills it.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

// Red from bits 16-23, green from 8-15, blue from 0-7; `hex` must be below
// 0x1000000.
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}

static_assert(sizeof(Color) == 3);
#endif
