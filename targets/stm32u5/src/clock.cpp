// The clock tree: PLL1 on the 16 MHz crystal gives 160 MHz to the core, AHB
// and every APB bus; LSE for the backup domain, HSI16 and MSIK for the
// peripherals' kernel clocks; SysTick for the kernel's 1 ms tick.
#include <hal/clock.h>

#include <core/check.h>
#include <core/log.h>
#include <hal/bus.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

namespace {

using namespace stm32u5;

constexpr const char* kTag = "VornHalClock";

// The core frequency reported before vorn_hal_clock_init switches to PLL1.
// vorn_hal_clock_init_early also starts SysTick from it.
constexpr uint32_t kResetCoreHz = 4000000;
constexpr uint32_t kCoreHz = 160000000;
constexpr uint32_t kTickHz = 1000;

// PLL1: 16 MHz crystal / M 1 * N 10 = 160 MHz VCO; P, Q, R divide by 1.
constexpr uint32_t kPll1SrcHse = 3;
// Selects the PLL input range. The 16 MHz crystal divided by M 1 gives 16 MHz at the PLL input.
constexpr uint32_t kPll1Range8To16MHz = 3;
// M, N and the P, Q and R dividers are written as their value minus one, so M 1 and N 10 go into
// the fields as 0 and 9. pll1_as_configured compares against the same minus-one values.
constexpr uint32_t kPll1M = 1;
constexpr uint32_t kPll1N = 10;
constexpr uint32_t kPll1Pqr = 1;
constexpr uint32_t kSwPll1 = 3;
// The HPRE value for AHB divided by 2, used only while the system clock switches to PLL1.
constexpr uint32_t kHpreDiv2 = 8;
constexpr uint32_t kNotDivided = 0;
constexpr uint32_t kVosRange1 = 3;
// Flash wait states, set before the core clock rises to 160 MHz.
constexpr uint32_t kFlashLatency = 4;
constexpr uint32_t kLseDriveLowest = 0;
// MSIK at 4 MHz, its range taken from ICSCR1.
constexpr uint32_t kMsikRange4MHz = 4;

constexpr uint32_t kSysTickCtrl = cortex::kSysTick.address("CTRL");
constexpr uint32_t kSysTickLoad = cortex::kSysTick.address("LOAD");
constexpr uint32_t kSysTickVal = cortex::kSysTick.address("VAL");
constexpr RegField kSysTickEnable = cortex::kSysTick.field("CTRL", "ENABLE");
constexpr RegField kSysTickInt = cortex::kSysTick.field("CTRL", "TICKINT");
constexpr RegField kSysTickCore = cortex::kSysTick.field("CTRL", "CLKSOURCE");

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr uint32_t kRccIcscr1 = rcc::kPeripheral.address("ICSCR1");
constexpr uint32_t kRccCfgr1 = rcc::kPeripheral.address("CFGR1");
constexpr uint32_t kRccCfgr2 = rcc::kPeripheral.address("CFGR2");
constexpr uint32_t kRccCfgr3 = rcc::kPeripheral.address("CFGR3");
constexpr uint32_t kRccPll1cfgr = rcc::kPeripheral.address("PLL1CFGR");
constexpr uint32_t kRccPll1divr = rcc::kPeripheral.address("PLL1DIVR");
constexpr uint32_t kRccBdcr = rcc::kPeripheral.address("BDCR");

constexpr RegField kHseOn = rcc::kPeripheral.field("CR", "HSEON");
constexpr RegField kHseRdy = rcc::kPeripheral.field("CR", "HSERDY");
constexpr RegField kHsiOn = rcc::kPeripheral.field("CR", "HSION");
constexpr RegField kHsiRdy = rcc::kPeripheral.field("CR", "HSIRDY");
constexpr RegField kMsikOn = rcc::kPeripheral.field("CR", "MSIKON");
constexpr RegField kMsikRdy = rcc::kPeripheral.field("CR", "MSIKRDY");
constexpr RegField kPll1On = rcc::kPeripheral.field("CR", "PLL1ON");
constexpr RegField kPll1Rdy = rcc::kPeripheral.field("CR", "PLL1RDY");
constexpr RegField kMsiRgsel = rcc::kPeripheral.field("ICSCR1", "MSIRGSEL");
constexpr RegField kMsikRange = rcc::kPeripheral.field("ICSCR1", "MSIKRANGE");
constexpr RegField kSw = rcc::kPeripheral.field("CFGR1", "SW");
constexpr RegField kSws = rcc::kPeripheral.field("CFGR1", "SWS");
constexpr RegField kHpre = rcc::kPeripheral.field("CFGR2", "HPRE");
constexpr RegField kPpre1 = rcc::kPeripheral.field("CFGR2", "PPRE1");
constexpr RegField kPpre2 = rcc::kPeripheral.field("CFGR2", "PPRE2");
constexpr RegField kPpre3 = rcc::kPeripheral.field("CFGR3", "PPRE3");
constexpr RegField kPll1Src = rcc::kPeripheral.field("PLL1CFGR", "PLL1SRC");
constexpr RegField kPll1Rge = rcc::kPeripheral.field("PLL1CFGR", "PLL1RGE");
constexpr RegField kPll1MField = rcc::kPeripheral.field("PLL1CFGR", "PLL1M");
constexpr RegField kPll1Pen = rcc::kPeripheral.field("PLL1CFGR", "PLL1PEN");
constexpr RegField kPll1Qen = rcc::kPeripheral.field("PLL1CFGR", "PLL1QEN");
constexpr RegField kPll1Ren = rcc::kPeripheral.field("PLL1CFGR", "PLL1REN");
constexpr RegField kPll1NField = rcc::kPeripheral.field("PLL1DIVR", "PLL1N");
constexpr RegField kPll1PField = rcc::kPeripheral.field("PLL1DIVR", "PLL1P");
constexpr RegField kPll1QField = rcc::kPeripheral.field("PLL1DIVR", "PLL1Q");
constexpr RegField kPll1RField = rcc::kPeripheral.field("PLL1DIVR", "PLL1R");
constexpr RegField kLseOn = rcc::kPeripheral.field("BDCR", "LSEON");
constexpr RegField kLseRdy = rcc::kPeripheral.field("BDCR", "LSERDY");
constexpr RegField kLseDrv = rcc::kPeripheral.field("BDCR", "LSEDRV");
constexpr RegField kLseSysEn = rcc::kPeripheral.field("BDCR", "LSESYSEN");
constexpr RegField kLseSysRdy = rcc::kPeripheral.field("BDCR", "LSESYSRDY");

constexpr uint32_t kPwrCr3 = pwr::kPeripheral.address("CR3");
constexpr uint32_t kPwrVosr = pwr::kPeripheral.address("VOSR");
constexpr uint32_t kPwrSvmsr = pwr::kPeripheral.address("SVMSR");
constexpr uint32_t kPwrDbpr = pwr::kPeripheral.address("DBPR");
constexpr RegField kRegsel = pwr::kPeripheral.field("CR3", "REGSEL");
constexpr RegField kRegs = pwr::kPeripheral.field("SVMSR", "REGS");
constexpr RegField kVos = pwr::kPeripheral.field("VOSR", "VOS");
constexpr RegField kVosRdy = pwr::kPeripheral.field("VOSR", "VOSRDY");
constexpr RegField kDbp = pwr::kPeripheral.field("DBPR", "DBP");

constexpr uint32_t kFlashAcr = flash::kPeripheral.address("ACR");
constexpr RegField kLatency = flash::kPeripheral.field("ACR", "LATENCY");

// The frequency the running SysTick was loaded from, and the value vorn_hal_clock_get_core_freq
// returns. It is set before each systick_start so the two agree.
uint32_t core_hz = kResetCoreHz;

// Reloads SysTick for a 1 ms period from the core clock. At 4 MHz, LOAD is 4000000 / 1000 - 1 =
// 3999, because the counter counts LOAD + 1 cycles. The counter is stopped before the reload and
// VAL is cleared, so the first period is a full one.
void systick_start(uint32_t hz, bool interrupt) {
    chip_reg_write(kSysTickCtrl, 0);
    chip_reg_write(kSysTickLoad, hz / kTickHz - 1u);
    chip_reg_write(kSysTickVal, 0);
    chip_reg_write(kSysTickCtrl, kSysTickCore.mask() | kSysTickEnable.mask() | (interrupt ? kSysTickInt.mask() : 0u));
}

// PLL1 as vorn_hal_clock_init leaves it: on and locked, from the crystal,
// M 1, N 10, P, Q, R 1, P and R outputs on.
bool pll1_as_configured() {
    const uint32_t cr = chip_reg_read(kRccCr);
    const uint32_t cfgr = chip_reg_read(kRccPll1cfgr);
    const uint32_t divr = chip_reg_read(kRccPll1divr);
    // PLL1QEN is not checked because vorn_hal_clock_init never sets it, but the Q divider is still
    // required to be 1.
    return kPll1On.get(cr) && kPll1Rdy.get(cr) && kPll1Src.get(cfgr) == kPll1SrcHse &&
           kPll1MField.get(cfgr) == kPll1M - 1u && kPll1Pen.get(cfgr) && kPll1Ren.get(cfgr) &&
           kPll1NField.get(divr) == kPll1N - 1u && kPll1PField.get(divr) == kPll1Pqr - 1u &&
           kPll1QField.get(divr) == kPll1Pqr - 1u && kPll1RField.get(divr) == kPll1Pqr - 1u;
}

}  // namespace

extern "C" {

// Returns the tick to the reset frequency and runs SysTick without its interrupt.
void vorn_hal_clock_init_early(void) {
    core_hz = kResetCoreHz;
    systick_start(core_hz, false);
}

void vorn_hal_clock_deinit_early(void) {
    chip_reg_write(kSysTickCtrl, 0);
}

void vorn_hal_clock_init(void) {
    // SysTick keeps counting but stops interrupting while the clocks change. systick_start turns
    // the interrupt back on once the core runs at 160 MHz.
    chip_reg_clear(kSysTickCtrl, kSysTickInt.mask());

    // SYSCFG is an APB entry, so this enable checks that its clock is off and in reset.
    // vorn_hal_clock_init must therefore run only once, and after vorn_hal_bus_init_early.
    vorn_hal_bus_enable(VornHalBusSYSCFG);
    // PWR's clock is needed for the regulator, voltage-scaling and backup-protection writes below.
    vorn_hal_bus_enable(VornHalBusPWR);

    // Core supply from the switched-mode regulator.
    chip_reg_set(kPwrCr3, kRegsel.mask());
    chip_reg_wait_set(kPwrSvmsr, kRegs.mask());

    // Flash wait states before the clock rises.
    chip_reg_modify(kFlashAcr, kLatency.mask(), kLatency.shifted(kFlashLatency));
    // Polls until the new latency reads back, so the flash wait states are in force before the
    // clock rises.
    while (kLatency.get(chip_reg_read(kFlashAcr)) != kFlashLatency) {}

    // The voltage scale is raised and confirmed ready before the HSE and PLL1 are started.
    chip_reg_modify(kPwrVosr, kVos.mask(), kVos.shifted(kVosRange1));
    chip_reg_wait_set(kPwrVosr, kVosRdy.mask());

    chip_reg_set(kRccCr, kHseOn.mask());
    chip_reg_wait_set(kRccCr, kHseRdy.mask());

    // LSE: the backup domain takes writes only with its protection lifted.
    chip_reg_set(kPwrDbpr, kDbp.mask());
    // Waits for DBP to read back as set before the BDCR writes below.
    chip_reg_wait_set(kPwrDbpr, kDbp.mask());
    // The drive strength is set while LSE is still off, before LSEON.
    chip_reg_modify(kRccBdcr, kLseDrv.mask(), kLseDrv.shifted(kLseDriveLowest));
    chip_reg_set(kRccBdcr, kLseOn.mask());
    chip_reg_wait_set(kRccBdcr, kLseRdy.mask());
    // LSESYSEN is enabled only after LSE is ready, and is then awaited in turn.
    chip_reg_set(kRccBdcr, kLseSysEn.mask());
    chip_reg_wait_set(kRccBdcr, kLseSysRdy.mask());

    // A whole-register write: every field not named here, PLL1QEN among them, becomes zero. Both
    // configuration registers are written before PLL1ON is set.
    chip_reg_write(kRccPll1cfgr, kPll1Src.shifted(kPll1SrcHse) | kPll1Rge.shifted(kPll1Range8To16MHz) |
                                     kPll1MField.shifted(kPll1M - 1u) | kPll1Pen.mask() | kPll1Ren.mask());
    chip_reg_write(kRccPll1divr, kPll1NField.shifted(kPll1N - 1u) | kPll1PField.shifted(kPll1Pqr - 1u) |
                                     kPll1QField.shifted(kPll1Pqr - 1u) | kPll1RField.shifted(kPll1Pqr - 1u));
    // PLL1 is turned on only after its configuration is written, and then the lock flag is
    // awaited.
    chip_reg_set(kRccCr, kPll1On.mask());
    chip_reg_wait_set(kRccCr, kPll1Rdy.mask());

    // Through AHB / 2 while the system clock switches, then undivided.
    chip_reg_modify(kRccCfgr2, kHpre.mask(), kHpre.shifted(kHpreDiv2));
    // With HPRE at divide-by-2, the first cycles on PLL1 run AHB at 80 MHz rather than 160 MHz.
    chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(kSwPll1));
    // SWS confirms the switch before the dividers change.
    while (kSws.get(chip_reg_read(kRccCfgr1)) != kSwPll1) {}
    // Eight dummy reads of CFGR1 give a short delay after the switch, before the AHB divider drops
    // to 1.
    for (int i = 0; i < 8; i++) (void)chip_reg_read(kRccCfgr1);
    // AHB, APB1 and APB2 become undivided in one write to CFGR2; APB3 is in CFGR3 and follows in
    // the next write.
    chip_reg_modify(kRccCfgr2, kHpre.mask() | kPpre1.mask() | kPpre2.mask(),
                    kHpre.shifted(kNotDivided) | kPpre1.shifted(kNotDivided) | kPpre2.shifted(kNotDivided));
    chip_reg_modify(kRccCfgr3, kPpre3.mask(), kPpre3.shifted(kNotDivided));

    // Set before systick_start, so LOAD becomes 160000000 / 1000 - 1 = 159999 and
    // vorn_hal_clock_get_core_freq reports 160 MHz.
    core_hz = kCoreHz;
    systick_start(core_hz, true);

    // HSI16 is started and awaited; it does not feed the core.
    chip_reg_set(kRccCr, kHsiOn.mask());
    chip_reg_wait_set(kRccCr, kHsiRdy.mask());

    // MSIK's range may change only while it is off or ready.
    chip_reg_wait_set(kRccCr, kMsikRdy.mask());
    // MSIRGSEL is set so that MSIK's range comes from MSIKRANGE in ICSCR1, which the same write
    // sets to kMsikRange4MHz.
    chip_reg_modify(kRccIcscr1, kMsiRgsel.mask() | kMsikRange.mask(),
                    kMsiRgsel.mask() | kMsikRange.shifted(kMsikRange4MHz));
    chip_reg_set(kRccCr, kMsikOn.mask());
    chip_reg_wait_set(kRccCr, kMsikRdy.mask());

    VORN_LOG_I(kTag, "Init OK");
}

// Accepts only SAI1, and only while PLL1 is as vorn_hal_clock_init left it. With every PLL1
// divider at 1, each output equals the 160 MHz VCO, so kCoreHz is returned.
uint32_t vorn_hal_clock_get_freq(VornHalClockHw hw) {
    vorn_check(hw == VornHalClockHwSAI1);
    vorn_check(pll1_as_configured());
    return kCoreHz;
}

// Returns kResetCoreHz after vorn_hal_clock_init_early and kCoreHz after vorn_hal_clock_init.
uint32_t vorn_hal_clock_get_core_freq(void) {
    return core_hz;
}

}  // extern "C"
