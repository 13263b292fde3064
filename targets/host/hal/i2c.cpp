// Host board: the I2C buses and handles. A client acquires a handle (the
// bus lock, the bus clock and the handle's configuration), transfers, and
// releases it. Transfers drive the simulated controller: bytes take their
// time on the bus in virtual time, devices answer byte by byte (host_i2c.h),
// and a NACK, a busy bus or a passed deadline fail the transfer.

#include "i2c_controller.h"

#include <hal/cortex.h>

#include <core/check.h>
#include <core/log.h>
#include <host_port.h>

namespace {

constexpr const char kTag[] = "VornHalI2c";
// The controller moves at most this many bytes per programmed count; longer
// transfers continue in reloaded chunks.
constexpr size_t kChunkMax = 255;

// End mode of one programmed chunk.
enum class ChunkEnd { Stop, AwaitRestart, Pause, Reload };

ChunkEnd chunk_end_of(VornHalI2cEnd end) {
    switch (end) {
        case VornHalI2cEndStop: return ChunkEnd::Stop;
        case VornHalI2cEndAwaitRestart: return ChunkEnd::AwaitRestart;
        case VornHalI2cEndPause: return ChunkEnd::Pause;
    }
    vorn_crash("Invalid parameter");
}

HostI2cDevice* find_device(VornHalI2cController* i2c, uint16_t address, bool ten_bit) {
    const uint16_t key = ten_bit ? address : static_cast<uint16_t>(address & 0xFEu);
    for (HostI2cDevice& device : i2c->devices) {
        if (device.ops != nullptr && device.ten_bit == ten_bit && device.address == key) return &device;
    }
    return nullptr;
}

// The STOP condition: the addressed device sees it and the bus is free.
void send_stop(VornHalI2cController* i2c) {
    if (i2c->device != nullptr) i2c->device->ops->stop(i2c->device->context);
    i2c->device = nullptr;
    i2c->held = false;
}

// One byte time on the bus, unless a device stretches the clock: then the
// byte does not move and only time passes. False once the deadline passed.
bool wait_byte_slot(VornHalI2cController* i2c, const VornHalCortexTimer& deadline) {
    for (;;) {
        if (vorn_hal_cortex_timer_is_expired(deadline)) return false;
        host_time_busy_wait_ns(HOST_I2C_BYTE_NS);
        if (!i2c->stretching) return true;
    }
}

// The start condition of the first chunk. False on a NACK of the address
// (the controller then ends the transfer with a STOP).
bool begin_chunk(VornHalI2cController* i2c, uint16_t address, bool ten_bit, VornHalI2cBegin begin, bool read) {
    if (begin == VornHalI2cBeginResume) {
        // continues the paused transfer: same device, same direction
        return i2c->held && i2c->device != nullptr && i2c->reading == read;
    }
    HostI2cDevice* device = find_device(i2c, address, ten_bit);
    if (i2c->held && i2c->device != nullptr && i2c->device != device) {
        // a repeated START to another device: the previous one is no longer addressed
        i2c->device->ops->stop(i2c->device->context);
    }
    i2c->held = true;
    i2c->device = device;
    i2c->reading = read;
    if (device == nullptr || !device->ops->start(device->context, read)) {
        send_stop(i2c);
        return false;
    }
    return true;
}

// Moves the bytes of one chunk; false on a NACK (the controller sends the
// STOP itself) or when the deadline passes.
bool move_chunk(VornHalI2cController* i2c, uint8_t* rx, const uint8_t* tx, size_t count,
                const VornHalCortexTimer& deadline) {
    for (size_t i = 0; i < count; i++) {
        if (!wait_byte_slot(i2c, deadline)) return false;
        if (rx != nullptr) {
            rx[i] = i2c->device->ops->read(i2c->device->context);
        } else if (!i2c->device->ops->write(i2c->device->context, tx[i])) {
            send_stop(i2c);
            return false;
        }
    }
    return true;
}

bool transaction(VornHalI2cController* i2c, uint16_t address, bool ten_bit, uint8_t* rx, const uint8_t* tx, size_t size,
                 VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout) {
    const VornHalCortexTimer deadline = vorn_hal_cortex_timer_get(timeout * 1000u);
    const bool read = rx != nullptr;
    if (begin != VornHalI2cBeginRestart && begin != VornHalI2cBeginResume) {
        while (i2c->busy_external || i2c->held) {
            if (vorn_hal_cortex_timer_is_expired(deadline)) return false;
        }
    }

    size_t done = 0;
    bool first = true;
    do {
        const size_t remaining = size - done;
        const size_t count = remaining > kChunkMax ? kChunkMax : remaining;
        const ChunkEnd chunk_end = remaining > kChunkMax ? ChunkEnd::Reload : chunk_end_of(end);
        if (first && !begin_chunk(i2c, address, ten_bit, begin, read)) return false;
        first = false;
        if (!move_chunk(i2c, read ? rx + done : nullptr, read ? nullptr : tx + done, count, deadline)) {
            // a transfer cut off by its deadline leaves the bus free for the next one
            if (i2c->held) send_stop(i2c);
            return false;
        }
        if (chunk_end == ChunkEnd::Stop) send_stop(i2c);
        done += count;
    } while (done < size);
    return true;
}

void check_holds_bus(VornHalI2cBusHandle* handle) {
    vorn_check(handle != nullptr);
    vorn_check(handle->bus->current_handle == handle);
}

}  // namespace

extern "C" {

void vorn_hal_i2c_init_early(void) {
    vorn_hal_i2c_bus_1.callback(&vorn_hal_i2c_bus_1, VornHalI2cBusEventInit);
}

void vorn_hal_i2c_deinit_early(void) {
    vorn_hal_i2c_bus_1.callback(&vorn_hal_i2c_bus_1, VornHalI2cBusEventDeinit);
}

void vorn_hal_i2c_init(void) {
    VORN_LOG_I(kTag, "Init OK");
}

void vorn_hal_i2c_acquire(VornHalI2cBusHandle* handle) {
    vorn_check(handle != nullptr);
    VornHalI2cBus* bus = handle->bus;
    bus->callback(bus, VornHalI2cBusEventLock);
    vorn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VornHalI2cBusEventActivate);
    handle->callback(handle, VornHalI2cBusHandleEventActivate);
}

void vorn_hal_i2c_release(VornHalI2cBusHandle* handle) {
    vorn_check(handle != nullptr);
    VornHalI2cBus* bus = handle->bus;
    vorn_check(bus->current_handle == handle);
    handle->callback(handle, VornHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VornHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VornHalI2cBusEventUnlock);
}

bool vorn_hal_i2c_tx_ext(VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout) {
    check_holds_bus(handle);
    vorn_check(data != nullptr || size == 0);
    return transaction(handle->bus->i2c, address, ten_bit, nullptr, data, size, begin, end, timeout);
}

bool vorn_hal_i2c_rx_ext(VornHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VornHalI2cBegin begin, VornHalI2cEnd end, uint32_t timeout) {
    check_holds_bus(handle);
    vorn_check(data != nullptr);
    return transaction(handle->bus->i2c, address, ten_bit, data, nullptr, size, begin, end, timeout);
}

bool vorn_hal_i2c_tx(VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    vorn_check(timeout != 0);
    return vorn_hal_i2c_tx_ext(handle, address, false, data, size, VornHalI2cBeginStart, VornHalI2cEndStop, timeout);
}

bool vorn_hal_i2c_rx(VornHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    vorn_check(timeout != 0);
    return vorn_hal_i2c_rx_ext(handle, address, false, data, size, VornHalI2cBeginStart, VornHalI2cEndStop, timeout);
}

bool vorn_hal_i2c_trx(VornHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return vorn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           vorn_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool vorn_hal_i2c_is_device_ready(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint32_t timeout) {
    return vorn_hal_i2c_tx_ext(handle, i2c_addr, false, nullptr, 0, VornHalI2cBeginStart, VornHalI2cEndStop, timeout);
}

bool vorn_hal_i2c_read_reg_8(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout) {
    return vorn_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

bool vorn_hal_i2c_read_reg_16(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t* data,
                              uint32_t timeout) {
    vorn_check(data != nullptr);
    uint8_t bytes[2] = {};
    if (!vorn_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, bytes, sizeof(bytes), timeout)) return false;
    *data = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

bool vorn_hal_i2c_write_reg_8(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout) {
    const uint8_t bytes[2] = {reg_addr, data};
    return vorn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool vorn_hal_i2c_write_reg_16(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout) {
    const uint8_t bytes[3] = {reg_addr, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFFu)};
    return vorn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

bool vorn_hal_i2c_read_mem(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout) {
    return vorn_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool vorn_hal_i2c_write_mem(VornHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, const uint8_t* data,
                            size_t len, uint32_t timeout) {
    // the address byte, then the data in the same transfer
    if (!vorn_hal_i2c_tx_ext(handle, i2c_addr, false, &mem_addr, 1, VornHalI2cBeginStart, VornHalI2cEndPause,
                             timeout)) {
        return false;
    }
    return vorn_hal_i2c_tx_ext(handle, i2c_addr, false, data, len, VornHalI2cBeginResume, VornHalI2cEndStop, timeout);
}

void host_i2c_attach(uint16_t address, bool ten_bit, const HostI2cDeviceOps* ops, void* context) {
    VornHalI2cController* i2c = host_i2c_controller_1();
    const uint16_t key = ten_bit ? address : static_cast<uint16_t>(address & 0xFEu);
    HostI2cDevice* slot = find_device(i2c, address, ten_bit);
    if (slot == nullptr) {
        if (ops == nullptr) return;
        for (HostI2cDevice& device : i2c->devices) {
            if (device.ops == nullptr) {
                slot = &device;
                break;
            }
        }
        vorn_check(slot != nullptr);
    }
    if (i2c->device == slot) i2c->device = nullptr;
    *slot = HostI2cDevice{key, ten_bit, ops, context};
}

void host_i2c_set_bus_busy(bool busy) {
    host_i2c_controller_1()->busy_external = busy;
}

void host_i2c_set_clock_stretch(bool stretching) {
    host_i2c_controller_1()->stretching = stretching;
}

bool host_i2c_is_clock_enabled(void) {
    return host_i2c_controller_1()->clock_enabled;
}

bool host_i2c_is_controller_enabled(void) {
    return host_i2c_controller_1()->enabled;
}

}  // extern "C"
