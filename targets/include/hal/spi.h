// Hardware layer: the SPI bus and its device handles.
//
// A bus is a controller with its lock and clock; a handle is one device's
// view of a bus: its chip select, its pins and the configuration preset the
// controller runs with while the handle holds the bus. A client acquires a
// handle (chip select low), transfers, and releases it. One bus is in use,
// SPI1, with one device on it, the back display.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// The register block of an SPI controller. Each board defines it.
typedef struct SpiRegs SpiRegs;

// The runtime's mutex (core/mutex.h), the bus lock.
typedef struct VornMutex VornMutex;

typedef struct VornHalSpiBus VornHalSpiBus;
typedef struct VornHalSpiBusHandle VornHalSpiBusHandle;

typedef enum {
    VornHalSpiBusEventInit = 0,
    VornHalSpiBusEventDeinit = 1,
    VornHalSpiBusEventLock = 2,
    VornHalSpiBusEventUnlock = 3,
    VornHalSpiBusEventActivate = 4,
    VornHalSpiBusEventDeactivate = 5,
} VornHalSpiBusEvent;

typedef enum {
    VornHalSpiBusHandleEventInit = 0,
    VornHalSpiBusHandleEventDeinit = 1,
    VornHalSpiBusHandleEventActivate = 2,
    VornHalSpiBusHandleEventDeactivate = 3,
} VornHalSpiBusHandleEvent;

typedef void (*VornHalSpiBusEventCallback)(VornHalSpiBus* bus, VornHalSpiBusEvent event);
typedef void (*VornHalSpiBusHandleEventCallback)(VornHalSpiBusHandle* handle, VornHalSpiBusHandleEvent event);

struct VornHalSpiBus {
    SpiRegs* spi;
    VornHalSpiBusHandle* current_handle;
    VornHalSpiBusEventCallback callback;
    VornMutex* mutex;  // made by the Init event
};

struct VornHalSpiBusHandle {
    VornHalSpiBus* bus;
    VornHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;  // NULL: not connected
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

// A configuration preset: values of the controller's register fields.
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VornHalSpiBusCfg;

// Register field values of the presets.
#define VORN_HAL_SPI_MODE_SLAVE 0u
#define VORN_HAL_SPI_MODE_MASTER (1u << 22)
#define VORN_HAL_SPI_FULL_DUPLEX 0u
#define VORN_HAL_SPI_SIMPLEX_TX (1u << 17)
#define VORN_HAL_SPI_SIMPLEX_RX (2u << 17)
#define VORN_HAL_SPI_HALF_DUPLEX_RX (3u << 17)
#define VORN_HAL_SPI_HALF_DUPLEX_TX ((3u << 17) | (1u << 11))
#define VORN_HAL_SPI_DATA_WIDTH_8BIT 7u
#define VORN_HAL_SPI_POLARITY_LOW 0u
#define VORN_HAL_SPI_POLARITY_HIGH (1u << 25)
#define VORN_HAL_SPI_PHASE_1EDGE 0u
#define VORN_HAL_SPI_PHASE_2EDGE (1u << 24)
#define VORN_HAL_SPI_NSS_SOFT (1u << 26)
#define VORN_HAL_SPI_NSS_HARD_OUTPUT (1u << 29)
#define VORN_HAL_SPI_BAUDRATE_PRESCALER_DIV2 0u
#define VORN_HAL_SPI_MSB_FIRST 0u
#define VORN_HAL_SPI_LSB_FIRST (1u << 23)
#define VORN_HAL_SPI_CRC_DISABLE 0u
#define VORN_HAL_SPI_CRC_ENABLE (1u << 22)

extern VornHalSpiBus vorn_hal_spi_bus_1;
extern VornHalSpiBusHandle vorn_hal_spi_bus_handle_back_display;
extern const VornHalSpiBusCfg vorn_hal_spi_preset_back_display;

// Bus Init (lock, no current handle) and Init of every handle (chip select
// high, pins configured). Early hardware initialisation.
void vorn_hal_spi_config_init_early(void);
// Logs that the layer is ready.
void vorn_hal_spi_config_init(void);

// Holds the bus for `handle`: lock, controller clock on, preset applied,
// chip select low. Holding a bus that another handle holds is a fatal check.
void vorn_hal_spi_acquire(VornHalSpiBusHandle* handle);
// Gives the bus back: chip select high, controller off, clock off, unlock.
// `handle` must be the one holding the bus (fatal check).
void vorn_hal_spi_release(VornHalSpiBusHandle* handle);

// Writes `size` bytes (non-zero) and waits for the end of the transmission.
// The handle must hold the bus. The timeout is not used: the call waits as
// long as the transfer takes. Returns true.
bool vorn_hal_spi_bus_tx(VornHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
// Reads `size` bytes, clocking out zeros. The handle must hold the bus.
bool vorn_hal_spi_bus_rx(VornHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout);
// Writes `tx_buffer` and reads as many bytes into `rx_buffer` at once.
bool vorn_hal_spi_bus_trx(VornHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                          uint32_t timeout);

// Applies a preset to a controller that is disabled (fatal check otherwise).
void vorn_hal_spi_bus_set_config(SpiRegs* spi, const VornHalSpiBusCfg* config);

// Deinit events of a bus (lock freed) and of a handle.
void vorn_hal_spi_bus_deinit(VornHalSpiBus* bus);
void vorn_hal_spi_bus_handle_deinit(VornHalSpiBusHandle* handle);

#ifdef __cplusplus
}
#endif
