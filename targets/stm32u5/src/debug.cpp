// The debug connection in the processor's low-power modes (debug MCU).
#include <hal/cortex.h>

#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

namespace {

using namespace stm32u5;

constexpr uint32_t kDbgmcuCr = dbgmcu::kPeripheral.address("CR");
constexpr uint32_t kLowPowerModes =
    dbgmcu::kPeripheral.field("CR", "DBG_STOP").mask() | dbgmcu::kPeripheral.field("CR", "DBG_STANDBY").mask();

}  // namespace

extern "C" {

void vorn_hal_debug_enable(void) {
    chip_reg_set(kDbgmcuCr, kLowPowerModes);
}

void vorn_hal_debug_disable(void) {
    chip_reg_clear(kDbgmcuCr, kLowPowerModes);
}

}  // extern "C"
