// Host board: the SPI buses. The bus operations (lock, chip select through
// the handles' events, transfers) over simulated controllers whose
// registers hold what the firmware configured; the bytes go to the device
// model connected to the bus (host_spi.h), taking the time the controller's
// clock gives them on the wire.
#include <hal/spi.h>

#include <core/check.h>
#include <core/mutex.h>
#include <host_port.h>
#include <host_gpio.h>
#include <host_spi.h>

#include "spi_controller.h"

namespace {

// SPI1's kernel clock: the peripheral bus clock.
constexpr uint64_t kKernelClockHz = 160000000;
constexpr uint64_t kNsPerSecond = 1000000000ull;
// Bytes handed to the wire between two advances of virtual time.
constexpr size_t kWireChunk = 32;

// Register fields.
constexpr uint32_t kCfg1PrescalerShift = 28;
// Three-bit prescaler field; byte_time_ns turns its value p into a clock divisor of 2 << p, from 2
// up to 256.
constexpr uint32_t kCfg1PrescalerMask = 7u << kCfg1PrescalerShift;
constexpr uint32_t kCfg1CrcEnable = 1u << 22;
// Data-width field; byte_time_ns reads its value as the number of bits per frame minus one.
constexpr uint32_t kCfg1DataWidthMask = 0x1Fu;
constexpr uint32_t kCfg2SoftSelect = 1u << 26;
constexpr uint32_t kCfg2Polarity = 1u << 25;
constexpr uint32_t kCfg2Phase = 1u << 24;
constexpr uint32_t kCfg2LsbFirst = 1u << 23;
constexpr uint32_t kCfg2Master = 1u << 22;
constexpr uint32_t kCfg2SelectInverted = 1u << 28;
constexpr uint32_t kCfg2CommMask = 3u << 17;
// Only these bits survive into cfg2 in vorn_hal_spi_bus_set_config; any other bits in the config
// fields are dropped.
constexpr uint32_t kCfg2Mask = kCfg2SoftSelect | VORN_HAL_SPI_NSS_HARD_OUTPUT | kCfg2Polarity | kCfg2Phase |
                               kCfg2LsbFirst | kCfg2Master | kCfg2CommMask | kCfg2SelectInverted;
constexpr uint32_t kCr1InternalSelect = 1u << 12;
constexpr uint32_t kCr1HalfDuplexDir = 1u << 11;
// Set by spi_controller_start_master. Transfers require it, and disabling the controller clears
// it.
constexpr uint32_t kCr1Start = 1u << 9;
constexpr uint32_t kCr1Enable = 1u << 0;
constexpr uint32_t kDataWidth8 = VORN_HAL_SPI_DATA_WIDTH_8BIT;

// Mirrors the bit order so that bit 0 becomes bit 7. Example: for 0x01 the first pass gives 1, and
// the seven remaining passes shift that bit left to 0x80.
uint8_t reverse_bits(uint8_t byte) {
    uint8_t out = 0;
    for (int bit = 0; bit < 8; bit++) {
        out = static_cast<uint8_t>((out << 1) | ((byte >> bit) & 1u));
    }
    return out;
}

}  // namespace

// Simulated register state of one controller. device and device_context are set by
// host_spi_connect. bytes_out counts every byte exchanged, whether or not a device is connected.
struct SpiRegs {
    bool clock_on;
    uint32_t cfg1;
    uint32_t cfg2;
    uint32_t cr1;
    uint32_t crc_poly;
    uint64_t bytes_out;
    HostSpiDevice device;
    void* device_context;
};

// SPI1's registers, zero at start: clock off, controller disabled, no device connected.
SpiRegs host_spi1_regs = {};

namespace {

void check_writable(const SpiRegs* spi) {
    // a register write with the peripheral clock off is lost on the chip
    vorn_check(spi->clock_on);
}

// Shifts one byte out and one in, as the wire carries them.
uint8_t wire_exchange(VornHalSpiBusHandle* handle, uint8_t byte) {
    SpiRegs* spi = handle->bus->spi;
    spi->bytes_out++;
    // With no device connected, the wire reads back zero, but the byte has already been counted.
    if (spi->device == nullptr) return 0;
    const bool lsb_first = (spi->cfg2 & kCfg2LsbFirst) != 0;
    const bool polarity = (spi->cfg2 & kCfg2Polarity) != 0;
    const bool phase = (spi->cfg2 & kCfg2Phase) != 0;
    const bool pins = host_gpio_get_mode(handle->mosi) == GpioModeAltFunctionPushPull &&
                      host_gpio_get_mode(handle->sck) == GpioModeAltFunctionPushPull &&
                      host_gpio_get_alt_fn(handle->mosi) == GpioAltFn5SPI1 &&
                      host_gpio_get_alt_fn(handle->sck) == GpioAltFn5SPI1;
    // the devices here sample on the rising clock edge: modes 0 and 3
    const bool readable = pins && polarity == phase && (spi->cfg1 & kCfg1DataWidthMask) == kDataWidth8;
    // The device always sees bytes most significant bit first. In LSB-first mode the outgoing byte
    // is reversed before the call and the answer after it. The readable flag tells the device
    // whether the pins, clock mode and width let it read the byte.
    const uint8_t answer = spi->device(lsb_first ? reverse_bits(byte) : byte, readable, spi->device_context);
    return lsb_first ? reverse_bits(answer) : answer;
}

uint64_t byte_time_ns(const SpiRegs* spi) {
    // Example: prescaler field 0 gives divisor 2, and with a width field of 7 (8 bits) a byte
    // takes 8 * 2 * 1e9 / 160e6 = 100 ns. The division truncates. At most 32 bits times 256 times
    // 1e9 stays well within 64 bits.
    const uint64_t divisor = 2u << ((spi->cfg1 & kCfg1PrescalerMask) >> kCfg1PrescalerShift);
    const uint64_t bits = (spi->cfg1 & kCfg1DataWidthMask) + 1u;
    return bits * divisor * kNsPerSecond / kKernelClockHz;
}

// Every transfer needs the handle to hold the bus through vorn_hal_spi_acquire, with the
// controller clocked, enabled and started; the back display handle's Activate event does this.
void check_transfer(VornHalSpiBusHandle* handle, const void* buffer, size_t size) {
    vorn_check(handle != nullptr);
    vorn_check(handle->bus->current_handle == handle);
    vorn_check(buffer != nullptr);
    vorn_check(size > 0);
    const SpiRegs* spi = handle->bus->spi;
    vorn_check(spi->clock_on && (spi->cr1 & kCr1Enable) != 0 && (spi->cr1 & kCr1Start) != 0);
}

// Moves `size` bytes through the wire, a chunk at a time, each chunk taking
// its time on the bus. Either buffer may be null (nothing to send: zeros;
// nothing to keep).
void transfer(VornHalSpiBusHandle* handle, const uint8_t* tx, uint8_t* rx, size_t size) {
    // The byte time is read once per call, from the configuration in force when the transfer
    // begins.
    const uint64_t per_byte = byte_time_ns(handle->bus->spi);
    for (size_t done = 0; done < size;) {
        // Example: 70 bytes go as chunks of 32, 32 and 6, with virtual time advancing 32, 32 and 6
        // byte times after each chunk. A device sees all bytes of one chunk at the same virtual
        // time.
        const size_t chunk = size - done < kWireChunk ? size - done : kWireChunk;
        for (size_t i = 0; i < chunk; i++) {
            const uint8_t answer = wire_exchange(handle, tx != nullptr ? tx[done + i] : 0);
            if (rx != nullptr) rx[done + i] = answer;
        }
        done += chunk;
        host_time_busy_wait_ns(per_byte * chunk);
    }
}

}  // namespace

void spi_controller_set_clock(SpiRegs* spi, bool on) {
    spi->clock_on = on;
}

bool spi_controller_is_enabled(const SpiRegs* spi) {
    return (spi->cr1 & kCr1Enable) != 0;
}

// Disabling also clears Start, so after a re-enable spi_controller_start_master must run again
// before any transfer.
void spi_controller_enable(SpiRegs* spi, bool enabled) {
    check_writable(spi);
    if (enabled) {
        spi->cr1 |= kCr1Enable;
    } else {
        spi->cr1 &= ~(kCr1Enable | kCr1Start);
    }
}

// Start requires a controller that is enabled and configured as master.
void spi_controller_start_master(SpiRegs* spi) {
    check_writable(spi);
    vorn_check(spi_controller_is_enabled(spi) && (spi->cfg2 & kCfg2Master) != 0);
    spi->cr1 |= kCr1Start;
}

// Writes the whole configuration. The clock must be on and the controller disabled, so this runs
// after activation turns the clock on and before it enables the controller.
void vorn_hal_spi_bus_set_config(SpiRegs* spi, const VornHalSpiBusCfg* config) {
    vorn_check(spi != nullptr && config != nullptr);
    check_writable(spi);
    vorn_check(!spi_controller_is_enabled(spi));
    spi->cfg1 = (config->baud_prescaller & kCfg1PrescalerMask) | (config->crc_mode & kCfg1CrcEnable) |
                (config->data_width & kCfg1DataWidthMask);
    const bool master = config->mode == VORN_HAL_SPI_MODE_MASTER;
    // The inversion bit is read from cfg2 as it stands before cfg2 is rewritten below.
    const bool inverted_select = (spi->cfg2 & kCfg2SelectInverted) != 0;
    if (config->nss_mode == VORN_HAL_SPI_NSS_SOFT && (master || inverted_select)) {
        spi->cr1 |= kCr1InternalSelect;
    }
    // cfg2 takes the select, clock, bit-order, mode and communication fields, masked to kCfg2Mask;
    // transfer_dir also supplies cr1's half-duplex direction bit on the next line.
    spi->cfg2 = (config->nss_mode | config->clk_polarity | config->clk_phase | config->bit_order | config->mode |
                 (config->transfer_dir & kCfg2CommMask)) &
                kCfg2Mask;
    spi->cr1 = (spi->cr1 & ~kCr1HalfDuplexDir) | (config->transfer_dir & kCr1HalfDuplexDir);
    // crc_poly changes only when CRC is enabled; otherwise it keeps its previous value.
    if ((config->crc_mode & kCfg1CrcEnable) != 0) spi->crc_poly = config->crc_poly;
}

// Order matters. The bus mutex is taken first, so a second caller blocks here until release. The
// clock then goes on, so the handle's Activate event can write the registers.
void vorn_hal_spi_acquire(VornHalSpiBusHandle* handle) {
    vorn_check(handle != nullptr);
    VornHalSpiBus* bus = handle->bus;
    bus->callback(bus, VornHalSpiBusEventLock);
    bus->callback(bus, VornHalSpiBusEventActivate);
    // With the mutex held, current_handle must be null; otherwise the check crashes.
    vorn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VornHalSpiBusHandleEventActivate);
}

// Undoes acquire in reverse order. The handle deactivates while the clock is still on, then the
// clock goes off, and the mutex is released last.
void vorn_hal_spi_release(VornHalSpiBusHandle* handle) {
    vorn_check(handle != nullptr);
    VornHalSpiBus* bus = handle->bus;
    vorn_check(bus->current_handle == handle);
    handle->callback(handle, VornHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VornHalSpiBusEventDeactivate);
    bus->callback(bus, VornHalSpiBusEventUnlock);
}

// The timeout is ignored: the transfer takes its simulated wire time, and the function returns
// true whenever it returns. Receive-only mode is rejected.
bool vorn_hal_spi_bus_tx(VornHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, buffer, size);
    vorn_check((handle->bus->spi->cfg2 & kCfg2CommMask) != VORN_HAL_SPI_SIMPLEX_RX);
    transfer(handle, buffer, nullptr, size);
    return true;
}

bool vorn_hal_spi_bus_rx(VornHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, buffer, size);
    vorn_check((handle->bus->spi->cfg2 & kCfg2CommMask) != VORN_HAL_SPI_SIMPLEX_TX);
    transfer(handle, nullptr, buffer, size);
    return true;
}

bool vorn_hal_spi_bus_trx(VornHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                          uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, tx_buffer, size);
    vorn_check(rx_buffer != nullptr);
    // An exchange in both directions requires full-duplex mode.
    vorn_check((handle->bus->spi->cfg2 & kCfg2CommMask) == VORN_HAL_SPI_FULL_DUPLEX);
    transfer(handle, tx_buffer, rx_buffer, size);
    return true;
}

// Deinit is refused while a handle holds the bus.
void vorn_hal_spi_bus_deinit(VornHalSpiBus* bus) {
    vorn_check(bus != nullptr);
    vorn_check(bus->current_handle == nullptr);
    bus->callback(bus, VornHalSpiBusEventDeinit);
}

void vorn_hal_spi_bus_handle_deinit(VornHalSpiBusHandle* handle) {
    vorn_check(handle != nullptr);
    handle->callback(handle, VornHalSpiBusHandleEventDeinit);
}

// After this, wire_exchange calls the device once per byte, passing context back to it.
void host_spi_connect(VornHalSpiBus* bus, HostSpiDevice device, void* context) {
    bus->spi->device = device;
    bus->spi->device_context = context;
}

// Copies the registers and counters for inspection without changing them.
void host_spi_get_state(const VornHalSpiBus* bus, HostSpiState* state) {
    const SpiRegs* spi = bus->spi;
    state->clock_on = spi->clock_on;
    state->enabled = spi_controller_is_enabled(spi);
    state->cfg1 = spi->cfg1;
    state->cfg2 = spi->cfg2;
    state->cr1 = spi->cr1;
    state->crc_poly = spi->crc_poly;
    state->bytes_out = spi->bytes_out;
}
