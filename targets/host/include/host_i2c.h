// Host board: the devices on the simulated I2C buses. A device answers the
// bus byte by byte; the bus controller (the hardware layer's transfers)
// addresses it by its 8-bit address.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // A START (or repeated START) with this device's address: true to
    // acknowledge it.
    bool (*start)(void* context, bool read);
    // A byte written by the controller: true to acknowledge it.
    bool (*write)(void* context, uint8_t value);
    // A byte read by the controller.
    uint8_t (*read)(void* context);
    // The STOP that ends the transfer.
    void (*stop)(void* context);
} HostI2cDeviceOps;

// Attaches a device to bus 1 at the 8-bit `address` (bit 0 ignored); a null
// `ops` detaches what is there. Ten-bit devices use `ten_bit`.
void host_i2c_attach(uint16_t address, bool ten_bit, const HostI2cDeviceOps* ops, void* context);

// Another master holds bus 1 (transfers that begin with START wait until it
// lets go, or time out).
void host_i2c_set_bus_busy(bool busy);

// A device holds the clock low (stretching) from the next byte on: the
// transfer makes no progress until its deadline.
void host_i2c_set_clock_stretch(bool stretching);

// Whether bus 1's controller clock is on (between acquire and release).
bool host_i2c_is_clock_enabled(void);
// Whether the controller is initialised with the charger's handle
// configuration (between acquire and release).
bool host_i2c_is_controller_enabled(void);

// The time one byte (nine clocks) takes on the bus at its configured rate.
#define HOST_I2C_BYTE_NS 90000ull

#ifdef __cplusplus
}
#endif
