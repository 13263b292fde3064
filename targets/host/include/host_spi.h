// Host board: what sits on the SPI buses' wires.
//
// A device model on a bus receives every byte the controller shifts out,
// most significant bit first as it appears on the data line, and answers
// with the byte it shifts back (0 when it drives no data line). The bus
// tells whether the byte could be sampled at all: a clock polarity and phase
// the device cannot read, a frame size other than 8 bits, or data and clock
// pins not switched to the controller make it unreadable.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <hal/spi.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t (*HostSpiDevice)(uint8_t byte, bool readable, void* context);

// Connects the device model of `bus` (NULL: nothing on the wires).
void host_spi_connect(VornHalSpiBus* bus, HostSpiDevice device, void* context);

// The controller's state as the firmware left it.
typedef struct {
    bool clock_on;
    bool enabled;
    uint32_t cfg1;
    uint32_t cfg2;
    uint32_t cr1;
    uint32_t crc_poly;
    uint64_t bytes_out;
} HostSpiState;
void host_spi_get_state(const VornHalSpiBus* bus, HostSpiState* state);

// Connects the back panel (the SSD1320 model) to SPI1 and to its pins: chip
// select, data/command and supply enable as the firmware drives them, and
// its FR output on the FR pin. Part of the board's early set-up.
void host_back_panel_connect(void);

#ifdef __cplusplus
}
#endif
