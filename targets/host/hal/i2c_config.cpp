// Host board: bus 1 (the I2C1 controller) and the charger's handle on it,
// with the devices the board carries on that bus.

#include "i2c_controller.h"

#include <hal/gpio.h>
#include <hal/power.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/thread.h>
#include <host_charger.h>
#include <host_gpio.h>
#include <models/bq25798_model.h>

#include <stdio.h>
#include <unistd.h>

namespace {

// The charger's power switch cuts the board's power: a power reset restarts
// it as a reset does; shutdown and ship mode end the run.
void charger_power_cut(uint8_t mode, void* context) {
    (void)context;
    if (mode == 3) vorn_hal_power_reset();
    fputs("power off\n", stderr);
    fflush(stdout);
    _exit(0);
}

VornHalI2cController i2c1_controller;

void bus_1_event(VornHalI2cBus* bus, VornHalI2cBusEvent event) {
    VornHalI2cController* i2c = bus->i2c;
    switch (event) {
        case VornHalI2cBusEventInit:
            i2c->mutex = vorn_mutex_alloc(VornMutexTypeNormal);
            bus->current_handle = nullptr;
            host_charger_attach();
            break;
        case VornHalI2cBusEventDeinit:
            vorn_mutex_free(i2c->mutex);
            i2c->mutex = nullptr;
            break;
        case VornHalI2cBusEventLock:
            // the holder taking it again would wait for itself for ever
            vorn_check(vorn_mutex_get_owner(i2c->mutex) != vorn_thread_get_current_id());
            vorn_check(vorn_mutex_acquire(i2c->mutex, VornWaitForever) == VornStatusOk);
            break;
        case VornHalI2cBusEventUnlock: vorn_check(vorn_mutex_release(i2c->mutex) == VornStatusOk); break;
        case VornHalI2cBusEventActivate: {
            VornCriticalSection critical;
            i2c->clock_enabled = true;
            break;
        }
        case VornHalI2cBusEventDeactivate: {
            VornCriticalSection critical;
            i2c->clock_enabled = false;
            break;
        }
    }
}

void handle_1_event(VornHalI2cBusHandle* handle, VornHalI2cBusHandleEvent event) {
    VornHalI2cController* i2c = handle->bus->i2c;
    if (event == VornHalI2cBusHandleEventActivate) {
        vorn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        vorn_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        i2c->enabled = true;
    } else {
        i2c->enabled = false;
        vorn_hal_gpio_write(&gpio_i2c_sda, true);
        vorn_hal_gpio_write(&gpio_i2c_scl, true);
        vorn_hal_gpio_init(&gpio_i2c_sda, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
        vorn_hal_gpio_init(&gpio_i2c_scl, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    }
}

// The charger's interrupt output drives the microcontroller's pin.
void charger_int_line(bool level, void* context) {
    (void)context;
    host_gpio_set_input(&gpio_bq25798_irq, level);
}

}  // namespace

VornHalI2cController* host_i2c_controller_1() {
    return &i2c1_controller;
}

extern "C" {

void host_charger_attach(void) {
    bq25798_model::ChargerModel& charger = bq25798_model::board_charger();
    charger.set_board_power_handler(charger_power_cut);
    charger.set_int_sink(charger_int_line, nullptr);
    host_i2c_attach(HOST_CHARGER_I2C_ADDRESS, false, &bq25798_model::device_ops(), &charger);
}

VornHalI2cBus vorn_hal_i2c_bus_1 = {&i2c1_controller, nullptr, bus_1_event};
VornHalI2cBusHandle vorn_hal_i2c_handle_1 = {&vorn_hal_i2c_bus_1, handle_1_event};

}  // extern "C"
