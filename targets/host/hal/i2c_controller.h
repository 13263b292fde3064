// Host board: the simulated I2C controller behind a bus (shared by the
// transfers in i2c.cpp and the bus and handle events in i2c_config.cpp).
#pragma once

#include <hal/i2c.h>
#include <host_i2c.h>

#include <core/mutex.h>

#include <array>

struct HostI2cDevice {
    uint16_t address = 0;  // 8-bit form for 7-bit devices (bit 0 clear)
    bool ten_bit = false;
    const HostI2cDeviceOps* ops = nullptr;
    void* context = nullptr;
};

struct VornHalI2cController {
    VornMutex* mutex = nullptr;
    bool clock_enabled = false;  // the bus's kernel clock
    bool enabled = false;        // configured by the holding handle
    bool busy_external = false;  // another master holds the bus
    bool stretching = false;     // a device holds the clock low
    // Between a START and its STOP: the addressed device and the direction.
    bool held = false;
    HostI2cDevice* device = nullptr;
    bool reading = false;
    std::array<HostI2cDevice, 8> devices{};
};

// The controller of bus 1.
VornHalI2cController* host_i2c_controller_1();
