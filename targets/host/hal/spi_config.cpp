// Host board: the SPI bus in use (SPI1), its one handle (the back display)
// and the handle's preset; what their events do to the lock, the clock, the
// controller and the pins.
#include <hal/spi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <host_spi.h>

#include "spi_controller.h"

namespace {

constexpr const char kTag[] = "VornHalSpiConfig";

// SPI1 bus events. Init and Deinit create and free the mutex, Lock waits on it without limit, and
// Activate and Deactivate gate the controller clock.
void spi_bus_1_event(VornHalSpiBus* bus, VornHalSpiBusEvent event) {
    switch (event) {
        case VornHalSpiBusEventInit:
            bus->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            bus->current_handle = nullptr;
            break;
        case VornHalSpiBusEventDeinit:
            vorn_mutex_free(bus->mutex);
            bus->mutex = nullptr;
            break;
        case VornHalSpiBusEventLock: vorn_check(vorn_mutex_acquire(bus->mutex, VornWaitForever) == VornStatusOk); break;
        case VornHalSpiBusEventUnlock: vorn_check(vorn_mutex_release(bus->mutex) == VornStatusOk); break;
        case VornHalSpiBusEventActivate: spi_controller_set_clock(bus->spi, true); break;
        case VornHalSpiBusEventDeactivate: spi_controller_set_clock(bus->spi, false); break;
    }
}

void spi_handle_back_display_event(VornHalSpiBusHandle* handle, VornHalSpiBusHandleEvent event) {
    SpiRegs* spi = handle->bus->spi;
    switch (event) {
        case VornHalSpiBusHandleEventInit:
            // Chip select is driven high before the pin becomes an output, so the display starts
            // deselected.
            vorn_hal_gpio_write(handle->cs, true);
            vorn_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
            vorn_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                                  GpioAltFn5SPI1);
            vorn_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                                  GpioAltFn5SPI1);
            break;
        case VornHalSpiBusHandleEventDeinit:
            vorn_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
            vorn_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
            vorn_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
            break;
        case VornHalSpiBusHandleEventActivate:
            // Deactivate disables the controller, so the preset is written again on each
            // activation. The check comes first because set_config requires a disabled controller.
            if (!spi_controller_is_enabled(spi)) vorn_hal_spi_bus_set_config(spi, &vorn_hal_spi_preset_back_display);
            spi_controller_enable(spi, true);
            spi_controller_start_master(spi);
            // The display is selected only after the controller is started.
            vorn_hal_gpio_write(handle->cs, false);
            break;
        case VornHalSpiBusHandleEventDeactivate:
            // Deselecting before disabling ends the frame while the controller is still on.
            vorn_hal_gpio_write(handle->cs, true);
            spi_controller_enable(spi, false);
            break;
    }
}

}  // namespace

VornHalSpiBus vorn_hal_spi_bus_1 = {
    &host_spi1_regs,
    nullptr,
    spi_bus_1_event,
    nullptr,
};

VornHalSpiBusHandle vorn_hal_spi_bus_handle_back_display = {
    &vorn_hal_spi_bus_1,         spi_handle_back_display_event, nullptr,
    &gpio_back_display_spi_sdin, &gpio_back_display_spi_sclk,   &gpio_back_display_cs,
};

// Master, transmit only, 8-bit, MSB first, software select and the divide-by-2 prescaler. High
// polarity with second-edge phase makes polarity equal to phase, the mode in which wire_exchange
// lets the device read. The CRC polynomial 7 is not written while CRC is disabled.
const VornHalSpiBusCfg vorn_hal_spi_preset_back_display = {
    VORN_HAL_SPI_MODE_MASTER,
    VORN_HAL_SPI_SIMPLEX_TX,
    VORN_HAL_SPI_DATA_WIDTH_8BIT,
    VORN_HAL_SPI_POLARITY_HIGH,
    VORN_HAL_SPI_PHASE_2EDGE,
    VORN_HAL_SPI_NSS_SOFT,
    VORN_HAL_SPI_BAUDRATE_PRESCALER_DIV2,
    VORN_HAL_SPI_MSB_FIRST,
    VORN_HAL_SPI_CRC_DISABLE,
    7,
};

// The bus is initialized before its handle, so the mutex exists before any acquire; the panel
// model is connected last.
void vorn_hal_spi_config_init_early(void) {
    vorn_hal_spi_bus_1.callback(&vorn_hal_spi_bus_1, VornHalSpiBusEventInit);
    vorn_hal_spi_bus_handle_back_display.callback(&vorn_hal_spi_bus_handle_back_display, VornHalSpiBusHandleEventInit);
    // the board: the back panel on SPI1 and its pins
    host_back_panel_connect();
}

// Only logs; all setup happened in vorn_hal_spi_config_init_early.
void vorn_hal_spi_config_init(void) {
    VORN_LOG_I(kTag, "Init OK");
}
