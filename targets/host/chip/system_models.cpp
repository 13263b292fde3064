// Host board: the debug MCU and the system configuration controller.
#include "system_models.h"

#include <stm32u5/regs/dbgmcu.h>
#include <stm32u5/regs/syscfg.h>

#include "models.h"
#include "rcc_model.h"
#include "peripheral_model.h"

namespace {

// The file is a function-local static, built on the first call, so every function below shares the
// same one whichever runs first.
ChipRegisterFile& dbgmcu() {
    static ChipPeripheralFile file{stm32u5::dbgmcu::kPeripheral, {}, nullptr};
    return file.file();
}

ChipRegisterFile& syscfg() {
    static ChipPeripheralFile file{stm32u5::syscfg::kPeripheral, {}, nullptr};
    return file.file();
}

}  // namespace

void dbgmcu_model_power_on(void) {
    dbgmcu().reset();
    dbgmcu().map(stm32u5::dbgmcu::kBase, 0x400);
}

void syscfg_model_power_on(void) {
    syscfg().reset();
    syscfg().map(stm32u5::syscfg::kBase, 0x400);
    // The lambda captures nothing, so it converts to a plain function pointer; it reaches the file
    // through syscfg() instead of the null context.
    rcc_model_on_reset(
        stm32u5::syscfg::kBase, [](void*) { syscfg().reset(); }, nullptr);
}

// The offset is looked up by register name in the peripheral's map.
uint32_t dbgmcu_model_cr(void) {
    return dbgmcu().stored(stm32u5::dbgmcu::kPeripheral.offset("CR"));
}

uint32_t syscfg_model_otghsphycr(void) {
    return syscfg().stored(stm32u5::syscfg::kPeripheral.offset("OTGHSPHYCR"));
}
