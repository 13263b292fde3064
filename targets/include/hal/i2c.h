// Hardware layer: the I2C bus and the handles of the devices on it.
//
// A bus is the controller with its lock and power; a handle is one device's
// view of a bus with its own configuration. A client acquires a handle
// (taking the bus), performs transfers and releases it. Addresses are the
// 8-bit form (7-bit address shifted left, read/write bit 0).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The controller of one bus. Each board defines it: the device as the chip's
// registers, the host board as a simulated controller.
typedef struct VornHalI2cController VornHalI2cController;

typedef enum {
    VornHalI2cBusEventInit = 0,
    VornHalI2cBusEventDeinit = 1,
    VornHalI2cBusEventLock = 2,
    VornHalI2cBusEventUnlock = 3,
    VornHalI2cBusEventActivate = 4,
    VornHalI2cBusEventDeactivate = 5,
} VornHalI2cBusEvent;

typedef enum {
    VornHalI2cBusHandleEventActivate = 0,
    VornHalI2cBusHandleEventDeactivate = 1,
} VornHalI2cBusHandleEvent;

// How a transfer begins.
typedef enum {
    VornHalI2cBeginStart = 0,    // new transfer with START
    VornHalI2cBeginRestart = 1,  // repeated START
    VornHalI2cBeginResume = 2,   // continue a paused transfer, no START
} VornHalI2cBegin;

// How a transfer ends.
typedef enum {
    VornHalI2cEndStop = 0,          // STOP at the end
    VornHalI2cEndAwaitRestart = 1,  // no STOP, a restart follows
    VornHalI2cEndPause = 2,         // no STOP, the transfer continues
} VornHalI2cEnd;

typedef struct VornHalI2cBus VornHalI2cBus;
typedef struct VornHalI2cBusHandle VornHalI2cBusHandle;

typedef void (*VornHalI2cBusEventCallback)(VornHalI2cBus* bus, VornHalI2cBusEvent event);
typedef void (*VornHalI2cBusHandleEventCallback)(VornHalI2cBusHandle* handle, VornHalI2cBusHandleEvent event);

struct VornHalI2cBus {
    VornHalI2cController* i2c;
    VornHalI2cBusHandle* current_handle;  // the handle holding the bus, or null
    VornHalI2cBusEventCallback callback;
};

struct VornHalI2cBusHandle {
    VornHalI2cBus* bus;
    VornHalI2cBusHandleEventCallback callback;
};

extern VornHalI2cBus vorn_hal_i2c_bus_1;           // I2C1
extern VornHalI2cBusHandle vorn_hal_i2c_handle_1;  // the charger's handle

// Init / Deinit of bus 1 (Init creates the bus mutex and clears
// current_handle). vorn_hal_i2c_init only reports the layer ready.
void vorn_hal_i2c_init_early(void);
void vorn_hal_i2c_deinit_early(void);
void vorn_hal_i2c_init(void);

// Takes the bus (waiting without limit) for `handle`; acquiring a bus that
// is held, or a failed lock, is a fatal check.
void vorn_hal_i2c_acquire(VornHalI2cBusHandle* handle);
// Gives the bus back; `handle` must be the one holding it (fatal check).
void vorn_hal_i2c_release(VornHalI2cBusHandle* handle);

// The general transfers; `handle` must hold the bus (fatal check). `timeout`
// is in milliseconds from the call. NACK, a busy bus and timeouts give false.
bool vorn_hal_i2c_tx_ext(VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout);
bool vorn_hal_i2c_rx_ext(VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout);

// START, write, STOP; a zero timeout is a fatal check.
bool vorn_hal_i2c_tx(VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
// START, read, STOP; a zero timeout is a fatal check.
bool vorn_hal_i2c_rx(VornHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
// A full write transfer with STOP, then a full read transfer with STOP (no
// repeated start); true if both succeed.
bool vorn_hal_i2c_trx(VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

// Whether the device acknowledges its address.
bool vorn_hal_i2c_is_device_ready(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint32_t timeout);

// Register helpers: the register (or memory) address is one byte; 16-bit
// values go on the wire high byte first.
bool vorn_hal_i2c_read_reg_8(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool vorn_hal_i2c_read_reg_16(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t* data,
                              uint32_t timeout);
bool vorn_hal_i2c_write_reg_8(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
bool vorn_hal_i2c_write_reg_16(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout);
bool vorn_hal_i2c_read_mem(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout);
bool vorn_hal_i2c_write_mem(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, const uint8_t* data,
                            size_t len, uint32_t timeout);

#ifdef __cplusplus
}
#endif
