// The processor core's shared code on the host board's core models: the
// fault reports on provoked faults, the FPU interrupt, the clock-security
// interrupts, the dispatch table's programming of the interrupt controller,
// system reset, the cycle counter and the debugger's presence.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>
#include <hal/interrupt.h>
#include <host_power.h>

#include <stm32u5/core.h>
#include <stm32u5/irq.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/cortex.h>
#include <stm32u5/regs/flash.h>
#include <stm32u5/regs/icache.h>
#include <stm32u5/regs/pwr.h>
#include <stm32u5/regs/rcc.h>
#include <stm32u5/regs/syscfg.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "chip/backup_domain.h"
#include "chip/bus.h"
#include "chip/rcc_model.h"
#include "chip/dwt_model.h"
#include "chip/icache_model.h"
#include "chip/nvic_model.h"
#include "chip/scb_model.h"
#include "host_port.h"
#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

using namespace stm32u5;
using stm32u5::cortex::kScb;

constexpr uint32_t kAircr = kScb.address("AIRCR");
constexpr uint32_t kKey = kScb.field("AIRCR", "VECTKEY").shifted(cortex::kAircrVectKey);
constexpr uint32_t kPrigroupShift = kScb.field("AIRCR", "PRIGROUP").bit;
constexpr uint32_t kUcpdLine = 106;

uint32_t cfsr(const char* a, const char* b = nullptr, const char* c = nullptr);

// CFSR bits by name (run time: the test tables hold names).
uint32_t cfsr_bit(const char* name) {
    for (const RegField& field : kScb.reg("CFSR").fields) {
        if (std::string(field.name) == name) return field.mask();
    }
    ADD_FAILURE() << name;
    return 0;
}

uint32_t cfsr(const char* a, const char* b, const char* c) {
    return cfsr_bit(a) | (b ? cfsr_bit(b) : 0) | (c ? cfsr_bit(c) : 0);
}

const std::string kRed = "\r\n\033[0;31m";
const std::string kReset = "\033[0m";

struct FaultCase {
    const char* name;
    uint32_t status;
    uint32_t address;
    std::string report;  // up to the crash header
    const char* message;
};

// Every line of every report, in the tables' order, and the address lines.
TEST(CortexFaultDeathTest, EachReportOnAProvokedFault) {
    const FaultCase cases[] = {
        {"null pointer write", cfsr("DACCVIOL", "MMARVALID"), 4,
         kRed + "Mem fault:\r\n - data access violation\r\n -- at 0x4\r\n -- NULL pointer dereference" + kReset +
             "\r\n",
         "MemManage"},
        {"stack guard", cfsr("MSTKERR", "DACCVIOL", "MMARVALID"), 0x20001040u,
         kRed +
             "Mem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n -- at 0x20001040\r\n -- "
             "MPU fault, possibly stack overflow" +
             kReset + "\r\n",
         "MemManage"},
        {"every MemManage bit, no address", cfsr("MLSPERR", "MSTKERR", "MUNSTKERR") | cfsr("DACCVIOL", "IACCVIOL"), 0,
         kRed +
             "Mem fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n - unstacking "
             "for exception return\r\n - data access violation\r\n - instruction access violation\r\n" +
             kReset + "\r\n",
         "MemManage"},
        {"bus fault at 0", cfsr("PRECISERR", "BFARVALID"), 0,
         kRed + "Bus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer dereference" + kReset + "\r\n",
         "BusFault"},
        {"bus fault elsewhere", cfsr("PRECISERR", "BFARVALID"), 0x40012345u,
         kRed + "Bus fault:\r\n - precise data access\r\n -- at 0x40012345\r\n" + kReset + "\r\n", "BusFault"},
        {"every BusFault bit, no address",
         cfsr("LSPERR", "STKERR", "UNSTKERR") | cfsr("IMPRECISERR", "PRECISERR", "IBUSERR"), 0,
         kRed +
             "Bus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception entry\r\n - unstacking "
             "for exception return\r\n - imprecise data access\r\n - precise data access\r\n - instruction\r\n" +
             kReset + "\r\n",
         "BusFault"},
        {"every UsageFault bit",
         cfsr("DIVBYZERO", "UNALIGNED", "STKOF") | cfsr("NOCP", "INVPC", "INVSTATE") | cfsr("UNDEFINSTR"), 0,
         kRed +
             "Usage fault\r\n - division by zero\r\n - unaligned access\r\n - stack overflow\r\n - no "
             "coprocessor\r\n - invalid PC\r\n - invalid state\r\n - undefined instruction\r\n" +
             kReset,
         "UsageFault"},
        {"division by zero", cfsr("DIVBYZERO"), 0, kRed + "Usage fault\r\n - division by zero\r\n" + kReset,
         "UsageFault"},
    };
    for (const FaultCase& c : cases) {
        EXPECT_EXIT(crash_in_scenario([&] {
                        cm33::enable_fault_exceptions();
                        scb_model_raise_fault(c.status, c.address);
                    }),
                    ::testing::ExitedWithCode(2),
                    ::testing::HasSubstr(c.report + "\r\n\033[0;31m[CRASH][Test] " + c.message + "\r\n"))
            << c.name;
    }
}

// Without its own exception enabled a fault escalates to HardFault, which
// reports nothing of its own.
TEST(CortexFaultDeathTest, AFaultNotEnabledIsAHardFault) {
    EXPECT_EXIT(crash_in_scenario([] { scb_model_raise_fault(cfsr("DACCVIOL", "MMARVALID"), 4); }),
                ::testing::ExitedWithCode(2), ::testing::StartsWith("\r\n\033[0;31m[CRASH][Test] HardFault\r\n"));
}

TEST(CortexFaultDeathTest, FpuInterruptIsAFault) {
    EXPECT_EXIT(crash_in_scenario([] {
                    const uint32_t fpu = irq("FPU");
                    cm33::nvic_set_level(fpu, 15);
                    cm33::nvic_enable(fpu);
                    chip_reg_write(cortex::kNvic.address("STIR"), fpu);
                    vorn_delay_tick(1);
                }),
                ::testing::ExitedWithCode(2), ::testing::StartsWith("\r\n\033[0;31m[CRASH][ISR FPU] FpuFault\r\n"));
}

// The fault status bits are cleared by writing 1; the address registers
// hold what the core stored.
TEST(CortexFault, StatusBitsAreClearedByWritingOne) {
    // A HardFault handler that returns, to look at the registers after it.
    scb_model_set_vector(kScbExceptionHardFault, [] {});
    const uint32_t status = cfsr("PRECISERR", "BFARVALID");
    scb_model_raise_fault(status, 0x40000010u);
    EXPECT_TRUE(chip_reg_read(kScb.address("HFSR")) & kScb.field("HFSR", "FORCED").mask());
    EXPECT_EQ(chip_reg_read(kScb.address("CFSR")), status);
    EXPECT_EQ(chip_reg_read(kScb.address("BFAR")), 0x40000010u);
    chip_reg_write(kScb.address("CFSR"), 0);
    EXPECT_EQ(chip_reg_read(kScb.address("CFSR")), status);
    chip_reg_write(kScb.address("CFSR"), cfsr("PRECISERR"));
    EXPECT_EQ(chip_reg_read(kScb.address("CFSR")), cfsr("BFARVALID"));
}

// ---- Clock security ----

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr uint32_t kRccCifr = rcc::kPeripheral.address("CIFR");
constexpr uint32_t kRccBdcr = rcc::kPeripheral.address("BDCR");
constexpr uint32_t kCssf = rcc::kPeripheral.field("CIFR", "CSSF").mask();
constexpr uint32_t kLseOn = rcc::kPeripheral.field("BDCR", "LSEON").mask();
constexpr uint32_t kLseRdy = rcc::kPeripheral.field("BDCR", "LSERDY").mask();
constexpr uint32_t kLseCssOn = rcc::kPeripheral.field("BDCR", "LSECSSON").mask();
constexpr uint32_t kLseCssD = rcc::kPeripheral.field("BDCR", "LSECSSD").mask();
constexpr uint32_t kTampLine = irq("TAMP");

// The clock controller's early steps, on the main thread before the
// scheduler starts.
void clocks_early() {
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
}

// The reset handler of these tests: the clock-security bits at the reset.
void report_reset(void* context) {
    (void)context;
    fprintf(stderr, "reset, CSSF %u, LSECSSON %u\n", (chip_reg_read(kRccCifr) & kCssf) ? 1u : 0u,
            (chip_reg_read(kRccBdcr) & kLseCssOn) ? 1u : 0u);
    fflush(stderr);
    _exit(0);
}

// The LSE running since before the reset with its security on (the backup
// domain keeps both), and the domain's write protection lifted, as the
// running system has it.
void lse_with_security() {
    chip_backup_domain().rcc_bdcr = kLseOn | kLseCssOn;
    clocks_early();
}

void lift_backup_protection() {
    vorn_hal_bus_enable(VornHalBusPWR);
    chip_reg_set(pwr::kPeripheral.address("DBPR"), pwr::kPeripheral.field("DBPR", "DBP").mask());
}

// The tamper line carries the LSE's security event to the core: the event
// the clock controller left pending is taken once the line is enabled.
void take_tamper_interrupt() {
    cm33::nvic_enable(kTampLine);
    vorn_delay_tick(1);
}

// The crystal stops with its security on: the clock controller flags it
// and raises the NMI, whose handler runs at once.
TEST(CortexCssDeathTest, HseFailureClearsTheFlagLogsAndResets) {
    EXPECT_EXIT(
        {
            host_power_set_reset_handler(report_reset, nullptr);
            clocks_early();
            run_scenario([] {
                chip_reg_set(kRccCr, rcc::kPeripheral.field("CR", "HSEON").mask() |
                                         rcc::kPeripheral.field("CR", "CSSON").mask());
                while (!(chip_reg_read(kRccCr) & rcc::kPeripheral.field("CR", "HSERDY").mask())) vorn_delay_tick(1);
                core_test::log_to_stderr();
                rcc_model_fail_hse();
            });
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(
            ::testing::HasSubstr("\033[0;31m[E][VornHalInterrupt] \033[0mHSE CSS fired: resetting system\r\n"),
            ::testing::EndsWith("reset, CSSF 0, LSECSSON 0\n")));
}

TEST(CortexCssDeathTest, LseFailureResetsWhenTheCrystalStopped) {
    EXPECT_EXIT(
        {
            host_power_set_reset_handler(report_reset, nullptr);
            lse_with_security();
            run_scenario([] {
                lift_backup_protection();
                core_test::log_to_stderr();
                rcc_model_fail_lse();
                take_tamper_interrupt();
            });
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(
            ::testing::HasSubstr("\033[0;31m[E][VornHalInterrupt] \033[0mLSE CSS fired: resetting system\r\n"),
            ::testing::EndsWith("reset, CSSF 0, LSECSSON 0\n")));
}

// An NMI of another cause returns; an LSE that runs again when its
// security event is taken keeps the system running and its security armed.
TEST(CortexCss, LseStillRunningKeepsTheSystemAndArmsTheSecurityAgain) {
    core_test::LogCapture log;
    bool nmi_returned = false;
    uint32_t bdcr_after = 0;
    lse_with_security();
    run_scenario([&] {
        scb_model_raise_nmi();
        nmi_returned = true;
        lift_backup_protection();
        rcc_model_fail_lse();
        // Switched off and on again, the crystal starts once more; the
        // event stays flagged.
        chip_reg_clear(kRccBdcr, kLseOn);
        chip_reg_set(kRccBdcr, kLseOn);
        while (!(chip_reg_read(kRccBdcr) & kLseRdy)) vorn_delay_tick(1);
        take_tamper_interrupt();
        bdcr_after = chip_reg_read(kRccBdcr);
    });
    EXPECT_TRUE(nmi_returned);
    EXPECT_NE(log.text().find("[E][VornHalInterrupt] \033[0mLSE CSS fired: but LSE is alive\r\n"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("resetting"), std::string::npos);
    EXPECT_TRUE(bdcr_after & kLseCssD);
    EXPECT_TRUE(bdcr_after & kLseCssOn);
}

// ---- Dispatch ----

void count_call(void* context) {
    ++*static_cast<int*>(context);
}

// Level = 10 - priority in the group part of the priority field, under the
// grouping the controller holds.
TEST(CortexDispatch, PriorityProgramsTheLevelUnderTheGrouping) {
    struct Case {
        VornHalInterruptPriority priority;
        uint32_t prigroup;
        uint8_t field;
    };
    const Case cases[] = {
        {VornHalInterruptPriorityLowest, 0, 13 << 4},
        {VornHalInterruptPriorityLower, 0, 12 << 4},
        {VornHalInterruptPriorityLow, 0, 11 << 4},
        {VornHalInterruptPriorityNormal, 0, 10 << 4},
        {VornHalInterruptPriorityHigh, 0, 9 << 4},
        {VornHalInterruptPriorityHigher, 0, 8 << 4},
        {VornHalInterruptPriorityHighest, 0, 7 << 4},
        {VornHalInterruptPriorityKamiSama, 0, 4 << 4},
        {VornHalInterruptPriorityKamiSama, 3, 4 << 4},
        // Three group bits: the level's low three bits from bit 5.
        {VornHalInterruptPriorityHighest, 4, 7 << 5},
        {VornHalInterruptPriorityLowest, 4, (13 << 5) & 0xE0},
        {VornHalInterruptPriorityNormal, 6, (10 << 7) & 0x80},
        // No group bits left: every level is 0.
        {VornHalInterruptPriorityNormal, 7, 0},
    };
    int calls = 0;
    for (const Case& c : cases) {
        chip_reg_write(kAircr, kKey | (c.prigroup << kPrigroupShift));
        vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUCPD1, c.priority, count_call, &calls);
        EXPECT_EQ(nvic_model_priority_field(kUcpdLine), c.field) << c.priority << " " << c.prigroup;
        vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUCPD1, c.priority, nullptr, nullptr);
    }
    chip_reg_write(kAircr, kKey);
}

// A line is enabled exactly while a handler is installed; removing clears
// a pending request; installing after a removal works.
TEST(CortexDispatch, InstallEnablesRemoveDisablesAndClears) {
    constexpr uint32_t kIser3 = cortex::kNvic.address_at("ISER#", 3);
    constexpr uint32_t kIspr3 = cortex::kNvic.address_at("ISPR#", 3);
    constexpr uint32_t kBit = 1u << (kUcpdLine - 96);
    int calls = 0;
    bool enabled_with_handler = false;
    bool enabled_after_removal = true;
    bool pending_after_removal = true;
    run_scenario([&] {
        vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, &calls);
        enabled_with_handler = (chip_reg_read(kIser3) & kBit) != 0;
        chip_reg_write(kIspr3, kBit);
        vorn_delay_tick(1);
        // Pended again with the handler in place, removed before it runs.
        {
            taskENTER_CRITICAL();
            chip_reg_write(kIspr3, kBit);
            vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, nullptr, nullptr);
            taskEXIT_CRITICAL();
        }
        enabled_after_removal = (chip_reg_read(kIser3) & kBit) != 0;
        pending_after_removal = (chip_reg_read(kIspr3) & kBit) != 0;
        vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, &calls);
        chip_reg_write(cortex::kNvic.address("STIR"), kUcpdLine);
        vorn_delay_tick(1);
    });
    EXPECT_TRUE(enabled_with_handler);
    EXPECT_FALSE(enabled_after_removal);
    EXPECT_FALSE(pending_after_removal);
    EXPECT_EQ(calls, 2);
    // Installed while the kernel runs: Normal's level.
    EXPECT_EQ(nvic_model_priority_field(kUcpdLine), 10u << 4);
}

TEST(CortexDispatchDeathTest, AnInterruptAtAnEmptySlotIsFatal) {
    EXPECT_EXIT(crash_in_scenario([] {
                    cm33::nvic_enable(kUcpdLine);
                    chip_reg_write(cortex::kNvic.address("STIR"), kUcpdLine);
                    vorn_delay_tick(1);
                }),
                ::testing::ExitedWithCode(2),
                ::testing::StartsWith("\r\n\033[0;31m[CRASH][ISR UCPD1] vorn_check failed\r\n"));
}

// ---- System reset ----

void report_prigroup(void* context) {
    (void)context;
    fprintf(stderr, "reset, PRIGROUP %u\n", (chip_reg_read(kAircr) >> kPrigroupShift) & 7u);
    fflush(stderr);
    _exit(0);
}

TEST(CortexResetDeathTest, ResetKeepsThePriorityGrouping) {
    EXPECT_EXIT(
        {
            host_power_set_reset_handler(report_prigroup, nullptr);
            chip_reg_write(kAircr, kKey | (3u << kPrigroupShift));
            vorn_hal_cortex_system_reset();
        },
        ::testing::ExitedWithCode(0), ::testing::StrEq("reset, PRIGROUP 3\n"));
}

// AIRCR takes no write without its key: neither a grouping nor a reset
// request.
TEST(CortexReset, AircrIgnoresAWriteWithoutTheKey) {
    host_power_set_reset_handler([](void*) { FAIL() << "reset without the key"; }, nullptr);
    chip_reg_write(kAircr, kKey | (2u << kPrigroupShift));
    chip_reg_write(kAircr, (5u << kPrigroupShift) | kScb.field("AIRCR", "SYSRESETREQ").mask());
    EXPECT_EQ((chip_reg_read(kAircr) >> kPrigroupShift) & 7u, 2u);
    EXPECT_EQ(chip_reg_read(kAircr) >> 16, 0xFA05u);
}

// ---- Start-up ----

// The core's start-up: trace and the cycle counter on from 0, flash
// prefetch, the instruction cache on in its direct-mapped mode once its
// own invalidation after reset is over.
TEST(CortexStartup, InitEarlyStartsCounterPrefetchAndCache) {
    constexpr uint32_t kDemcr = cortex::kDcb.address("DEMCR");
    constexpr uint32_t kTrace =
        cortex::kDcb.field("DEMCR", "TRCENA").mask() | cortex::kDcb.field("DEMCR", "MON_EN").mask();
    uint32_t demcr = 0;
    uint32_t counted = 0;
    uint32_t acr = 0;
    run_scenario([&] {
        chip_reg_write(cortex::kDwt.address("CTRL"), 0);
        chip_reg_write(kDemcr, 0);
        chip_reg_write(cortex::kDwt.address("CYCCNT"), 12345);
        vorn_hal_cortex_init_early();
        demcr = chip_reg_read(kDemcr);
        acr = chip_reg_read(flash::kPeripheral.address("ACR"));
        const uint32_t before = chip_reg_read(cortex::kDwt.address("CYCCNT"));
        host_time_busy_wait_ns(1000);
        counted = chip_reg_read(cortex::kDwt.address("CYCCNT")) - before;
    });
    EXPECT_EQ(demcr & kTrace, kTrace);
    EXPECT_EQ(counted, host_chip_core_clock_hz() / 1000000u);
    EXPECT_TRUE(acr & flash::kPeripheral.field("ACR", "PRFTEN").mask());
    EXPECT_TRUE(icache_model_enabled());
    EXPECT_TRUE(icache_model_direct_mapped());
}

// The dispatch table's start-up: the tamper line at level 0 and enabled,
// PendSV and the FPU line at 15, the FPU's exception sources masked, the
// fault exceptions enabled.
TEST(CortexStartup, InterruptInitSetsTheFixedLevels) {
    constexpr uint32_t kFpuimr = syscfg::kPeripheral.address("FPUIMR");
    constexpr uint32_t kFaults = kScb.field("SHCSR", "MEMFAULTENA").mask() | kScb.field("SHCSR", "BUSFAULTENA").mask() |
                                 kScb.field("SHCSR", "USGFAULTENA").mask();
    core_test::LogCapture log;
    uint32_t fpuimr_before = 0;
    uint32_t fpuimr = 1;
    clocks_early();
    run_scenario([&] {
        // The clock tree's start-up, before this one, has turned SYSCFG's
        // bus clock on.
        vorn_hal_bus_enable(VornHalBusSYSCFG);
        fpuimr_before = chip_reg_read(kFpuimr);
        vorn_hal_interrupt_init();
        fpuimr = chip_reg_read(kFpuimr);
    });
    EXPECT_NE(fpuimr_before, 0u);  // the sources are enabled at reset
    EXPECT_EQ(fpuimr, 0u);
    EXPECT_EQ(nvic_model_priority_field(kTampLine), 0u);
    EXPECT_TRUE(host_irq_is_enabled(kTampLine));
    EXPECT_EQ(nvic_model_priority_field(irq("FPU")), 15u << 4);
    EXPECT_TRUE(host_irq_is_enabled(irq("FPU")));
    EXPECT_EQ(chip_reg_read(kScb.address_at("SHPR#", 3)) >> 16 & 0xFFu, 15u << 4);  // PendSV, exception 14
    EXPECT_EQ(chip_reg_read(kScb.address("SHCSR")) & kFaults, kFaults);
    EXPECT_NE(log.text().find("[VornHalInterrupt] \033[0mInit OK\r\n"), std::string::npos) << log.text();
}

// ---- Cycle counter ----

// The counter counts at the core clock only while CYCCNTENA and TRCENA are
// both set, and holds its value otherwise.
TEST(CortexCycleCounter, CountsOnlyWhileEnabledAndTraced) {
    constexpr uint32_t kCtrl = cortex::kDwt.address("CTRL");
    constexpr uint32_t kCyccnt = cortex::kDwt.address("CYCCNT");
    constexpr uint32_t kDemcr = cortex::kDcb.address("DEMCR");
    constexpr uint32_t kTrcena = cortex::kDcb.field("DEMCR", "TRCENA").mask();
    uint32_t stopped = 1;
    uint32_t untraced = 1;
    uint32_t counted = 0;
    run_scenario([&] {
        chip_reg_write(kCtrl, 0);
        chip_reg_write(kCyccnt, 100);
        host_time_busy_wait_ns(10000);
        stopped = chip_reg_read(kCyccnt);
        chip_reg_write(kDemcr, 0);
        chip_reg_write(kCtrl, 1);
        host_time_busy_wait_ns(10000);
        untraced = chip_reg_read(kCyccnt);
        chip_reg_write(kDemcr, kTrcena);
        const uint32_t from = chip_reg_read(kCyccnt);
        host_time_busy_wait_ns(10000);
        counted = chip_reg_read(kCyccnt) - from;
    });
    EXPECT_EQ(stopped, 100u);
    EXPECT_EQ(untraced, 100u);
    EXPECT_EQ(counted, 10u * (host_chip_core_clock_hz() / 1000000u));
}

// A timeout taken just before the counter wraps still runs its full time.
TEST(CortexCycleCounter, TimeoutAcrossTheWrap) {
    bool early = true;
    bool on_time = false;
    run_scenario([&] {
        chip_reg_write(cortex::kDwt.address("CYCCNT"), 0xFFFFFF00u);
        const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(10);
        host_time_busy_wait_ns(9000);
        early = vorn_hal_cortex_timer_is_expired(timer);
        host_time_busy_wait_ns(1000);
        on_time = vorn_hal_cortex_timer_is_expired(timer);
    });
    EXPECT_FALSE(early);
    EXPECT_TRUE(on_time);
}

// ---- Debug ----

TEST(CortexDebug, OnlyTheDebuggerSetsTheDebugEnable) {
    constexpr uint32_t kDhcsr = cortex::kDcb.address("DHCSR");
    constexpr uint32_t kDebugen = cortex::kDcb.field("DHCSR", "C_DEBUGEN").mask();
    constexpr uint32_t kDbgKey = cortex::kDcb.field("DHCSR", "DBGKEY").shifted(cortex::kDhcsrDbgKey);
    EXPECT_FALSE(vorn_hal_cortex_is_debugger_attached());
    chip_reg_write(kDhcsr, kDbgKey | kDebugen);
    EXPECT_FALSE(vorn_hal_cortex_is_debugger_attached());
    dwt_model_attach_debugger(true);
    EXPECT_TRUE(vorn_hal_cortex_is_debugger_attached());
    dwt_model_attach_debugger(false);
    EXPECT_FALSE(vorn_hal_cortex_is_debugger_attached());
}

// ---- Instruction cache ----

// An invalidation keeps the cache busy for its time; the way selection
// changes only while the cache is off.
TEST(CortexIcache, InvalidationTakesItsTimeAndWaySelectionWaitsForDisable) {
    constexpr uint32_t kCr = icache::kPeripheral.address("CR");
    constexpr uint32_t kSr = icache::kPeripheral.address("SR");
    constexpr uint32_t kBusy = icache::kPeripheral.field("SR", "BUSYF").mask();
    constexpr uint32_t kBusyEnd = icache::kPeripheral.field("SR", "BSYENDF").mask();
    constexpr uint32_t kEn = icache::kPeripheral.field("CR", "EN").mask();
    constexpr uint32_t kCacheinv = icache::kPeripheral.field("CR", "CACHEINV").mask();
    constexpr uint32_t kWaysel = icache::kPeripheral.field("CR", "WAYSEL").mask();
    uint64_t busy_ns = 0;
    uint32_t status_after = 0;
    bool direct_while_enabled = true;
    run_scenario([&] {
        while (chip_reg_read(kSr) & kBusy) {}
        const uint64_t start = host_time_now_ns();
        chip_reg_write(kCr, kWaysel | kCacheinv);
        while (chip_reg_read(kSr) & kBusy) {}
        busy_ns = host_time_now_ns() - start;
        status_after = chip_reg_read(kSr);
        chip_reg_write(icache::kPeripheral.address("FCR"), icache::kPeripheral.field("FCR", "CBSYENDF").mask());
        chip_reg_write(kCr, kEn | kWaysel);
        chip_reg_write(kCr, kEn);  // WAYSEL to 0 while enabled: kept
        direct_while_enabled = icache_model_direct_mapped();
        chip_reg_write(kCr, 0);
        chip_reg_write(kCr, kEn);
    });
    EXPECT_GE(busy_ns, ICACHE_MODEL_INVALIDATION_NS);
    EXPECT_EQ(status_after, kBusyEnd);
    EXPECT_EQ(chip_reg_read(kSr), 0u);
    EXPECT_FALSE(direct_while_enabled);
    EXPECT_TRUE(icache_model_direct_mapped());
    EXPECT_TRUE(icache_model_enabled());
}

}  // namespace
