// Compiles every register definition with the build's compiler (the
// device's too) and checks their shape: each field inside its 32-bit
// register, no two fields of a register sharing a bit, register arrays
// with a stride.
#include <stm32u5/regs.h>

namespace stm32u5 {
namespace {

consteval bool well_formed(const PeripheralDef& peripheral) {
    for (const RegDef& reg : peripheral.registers) {
        if (reg.offset % 4 != 0 || reg.count == 0 || (reg.count > 1 && reg.stride < 4)) return false;
        uint32_t taken = 0;
        for (const RegField& field : reg.fields) {
            if (field.width == 0 || field.bit + field.width > 32) return false;
            if ((taken & field.mask()) != 0) return false;
            taken |= field.mask();
        }
    }
    return true;
}

consteval bool all_well_formed() {
    for (const PeripheralDef* peripheral : kMappedPeripherals) {
        if (!well_formed(*peripheral)) return false;
    }
    for (const PeripheralDef* peripheral : {&cortex::kNvic, &cortex::kScb, &cortex::kFpu, &cortex::kSysTick,
                                            &cortex::kDcb, &cortex::kDwt, &cortex::kMpu}) {
        if (!well_formed(*peripheral)) return false;
    }
    return true;
}

static_assert(all_well_formed(), "a register definition has a field outside its register or overlapping another");

}  // namespace
}  // namespace stm32u5
