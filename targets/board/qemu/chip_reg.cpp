// The register primitive on the emulator: volatile 32-bit accesses at the
// address (../src/chip_reg_narrow.cpp: the 16- and 8-bit ones),
// except for the DWT's cycle counter, which the emulator lacks (it reads as
// zero). CMSDK timer 0, counting down from 0xFFFFFFFF at the core clock and
// read inverted, stands in for it: the same wrapping 32-bit counter,
// started by CYCCNTENA and set by a write of CYCCNT.
#include <stm32u5/reg.h>
#include <stm32u5/regs/cortex.h>

namespace {

using stm32u5::cortex::kDwt;

constexpr uint32_t kDwtCtrl = kDwt.address("CTRL");
constexpr uint32_t kDwtCyccntena = kDwt.field("CTRL", "CYCCNTENA").mask();
constexpr uint32_t kDwtCyccnt = kDwt.address("CYCCNT");

constexpr uint32_t kTimerCtrl = 0x40000000u;
constexpr uint32_t kTimerValue = 0x40000004u;
constexpr uint32_t kTimerReload = 0x40000008u;
constexpr uint32_t kTimerEnable = 1u << 0;

template <typename T>
volatile T& reg(uint32_t address) {
    return *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
}

}  // namespace

extern "C" uint32_t chip_reg_read(uint32_t address) {
    if (address == kDwtCyccnt) return ~reg<uint32_t>(kTimerValue);
    if (address == kDwtCtrl) return (reg<uint32_t>(kTimerCtrl) & kTimerEnable) ? kDwtCyccntena : 0;
    return reg<uint32_t>(address);
}

extern "C" void chip_reg_write(uint32_t address, uint32_t value) {
    if (address == kDwtCyccnt) {
        reg<uint32_t>(kTimerReload) = 0xFFFFFFFFu;
        reg<uint32_t>(kTimerValue) = ~value;
        return;
    }
    if (address == kDwtCtrl) {
        reg<uint32_t>(kTimerCtrl) = (value & kDwtCyccntena) ? kTimerEnable : 0;
        return;
    }
    reg<uint32_t>(address) = value;
}
