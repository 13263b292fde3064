// The clock tree on the host board's RCC, PWR and SysTick models: 160 MHz
// everywhere once vorn_hal_clock_init has run; a model that refuses steps
// out of order; the start-up waiting where a clock never becomes ready;
// the audio clock's frequency and its fatal check; the clock controller's
// interrupts and clock-security events.
#include <core/kernel.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <host_power.h>

#include <chip/backup_domain.h>
#include <chip/rcc_model.h>
#include <chip/scb_model.h>
#include <chip/systick_model.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <stm32u5/vectors.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver_support.h"
#include "host_port.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;
using core_test::spawn_task;
using driver_test::field_of;
using namespace stm32u5;

namespace {

constexpr uint64_t kMs = 1'000'000;

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr uint32_t kRccCfgr1 = rcc::kPeripheral.address("CFGR1");
constexpr uint32_t kRccCfgr2 = rcc::kPeripheral.address("CFGR2");
constexpr uint32_t kRccPll1cfgr = rcc::kPeripheral.address("PLL1CFGR");
constexpr uint32_t kRccPll1divr = rcc::kPeripheral.address("PLL1DIVR");
constexpr uint32_t kRccBdcr = rcc::kPeripheral.address("BDCR");
constexpr RegField kHseOn = rcc::kPeripheral.field("CR", "HSEON");
constexpr RegField kHseRdy = rcc::kPeripheral.field("CR", "HSERDY");
constexpr RegField kPll1On = rcc::kPeripheral.field("CR", "PLL1ON");
constexpr RegField kPll1Rdy = rcc::kPeripheral.field("CR", "PLL1RDY");
constexpr RegField kHsiOn = rcc::kPeripheral.field("CR", "HSION");
constexpr RegField kHsiRdy = rcc::kPeripheral.field("CR", "HSIRDY");
constexpr RegField kSw = rcc::kPeripheral.field("CFGR1", "SW");
constexpr RegField kSws = rcc::kPeripheral.field("CFGR1", "SWS");
constexpr RegField kHpre = rcc::kPeripheral.field("CFGR2", "HPRE");
constexpr RegField kPll1Src = rcc::kPeripheral.field("PLL1CFGR", "PLL1SRC");
constexpr RegField kPll1Rge = rcc::kPeripheral.field("PLL1CFGR", "PLL1RGE");
constexpr RegField kPll1Ren = rcc::kPeripheral.field("PLL1CFGR", "PLL1REN");
constexpr RegField kPll1N = rcc::kPeripheral.field("PLL1DIVR", "PLL1N");
constexpr RegField kLseOn = rcc::kPeripheral.field("BDCR", "LSEON");
constexpr uint32_t kPwrVosr = pwr::kPeripheral.address("VOSR");
constexpr RegField kVos = pwr::kPeripheral.field("VOSR", "VOS");
constexpr uint32_t kFlashAcr = flash::kPeripheral.address("ACR");
constexpr RegField kLatency = flash::kPeripheral.field("ACR", "LATENCY");
constexpr uint32_t kSysTickCtrl = cortex::kSysTick.address("CTRL");
constexpr uint32_t kSysTickLoad = cortex::kSysTick.address("LOAD");

constexpr uint32_t kSwPll1 = 3;
constexpr uint32_t kSwHsi16 = 1;
constexpr uint32_t kPllSrcHse = 3;
constexpr uint32_t kRange8To16 = 3;

// The hardware layer's early steps the clock tree builds on, on the main
// thread before the scheduler starts.
void early() {
    driver_test::map_flash_acr_if_missing();
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
}

// PLL1 from the 16 MHz crystal, M 1, N `n`, R 1 with its output on.
void configure_pll1(uint32_t range, uint32_t n) {
    chip_reg_write(kRccPll1cfgr, kPll1Src.shifted(kPllSrcHse) | kPll1Rge.shifted(range) | kPll1Ren.mask());
    chip_reg_write(kRccPll1divr, kPll1N.shifted(n - 1));
}

// The same with the crystal already running.
void pll1_from_hse(uint32_t range, uint32_t n) {
    chip_reg_set(kRccCr, kHseOn.mask());
    while (!field_of(kRccCr, kHseRdy)) {}
    configure_pll1(range, n);
}

void sleep_ms(uint64_t ms) {
    host_time_busy_wait_ns(ms * kMs);
}

TEST(Stm32u5Clock, TreeRunsAt160MHzAfterInit) {
    early();
    EXPECT_TRUE(systick_model_enabled());
    EXPECT_FALSE(systick_model_interrupt_enabled());
    EXPECT_EQ(systick_model_reload(), 3999u);
    EXPECT_EQ(systick_model_period_ns(), 1 * kMs);
    EXPECT_EQ(vorn_hal_clock_get_core_freq(), 4000000u);
    uint64_t took = 0;
    uint32_t audio_hz = 0;
    run_scenario([&] {
        const uint64_t start = host_time_now_ns();
        vorn_hal_clock_init();
        took = host_time_now_ns() - start;
        audio_hz = vorn_hal_clock_get_freq(VornHalClockHwSAI1);
    });
    EXPECT_EQ(audio_hz, 160000000u);
    EXPECT_EQ(rcc_model_sysclk_hz(), 160000000u);
    EXPECT_EQ(rcc_model_hclk_hz(), 160000000u);
    EXPECT_EQ(rcc_model_pclk1_hz(), 160000000u);
    EXPECT_EQ(rcc_model_pclk2_hz(), 160000000u);
    EXPECT_EQ(rcc_model_pclk3_hz(), 160000000u);
    EXPECT_EQ(rcc_model_pll1_hz('P'), 160000000u);
    EXPECT_EQ(rcc_model_pll1_hz('Q'), 0u);      // Q stays off
    EXPECT_EQ(rcc_model_sai1_kernel_hz(), 0u);  // SAI1SEL left to the audio driver
    EXPECT_EQ(rcc_model_clock_hz(RccModelClockHse), 16000000u);
    EXPECT_EQ(rcc_model_clock_hz(RccModelClockHsi16), 16000000u);
    EXPECT_EQ(rcc_model_clock_hz(RccModelClockMsik), 4000000u);
    EXPECT_TRUE(rcc_model_clock_ready(RccModelClockLse));
    EXPECT_TRUE(rcc_model_clock_ready(RccModelClockLseSys));
    EXPECT_EQ(field_of(kPwrVosr, kVos), 3u);  // range 1
    EXPECT_EQ(field_of(kFlashAcr, kLatency), 4u);
    EXPECT_EQ(vorn_hal_clock_get_core_freq(), 160000000u);
    EXPECT_TRUE(systick_model_enabled());
    EXPECT_TRUE(systick_model_interrupt_enabled());
    EXPECT_EQ(systick_model_reload(), 159999u);
    EXPECT_EQ(systick_model_period_ns(), 1 * kMs);
    EXPECT_TRUE(vorn_hal_bus_is_enabled(VornHalBusSYSCFG));
    EXPECT_TRUE(vorn_hal_bus_is_enabled(VornHalBusPWR));
    // Every wait took its time: the crystal's and the LSE's start-up at
    // least, one after the other.
    EXPECT_GE(took, 102 * kMs);
    EXPECT_LT(took, 120 * kMs);
}

// The model refuses what the chip refuses: each case is a step taken out
// of order, and what the chip shows afterwards.
struct RefusedStep {
    const char* name;
    std::function<void()> steps;
    std::function<void()> expect;
};

const RefusedStep kRefusedSteps[] = {
    {"SystemClockToPll1BeforePll1Runs",
     [] {
         chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(kSwPll1));
         sleep_ms(5);
     },
     [] {
         EXPECT_EQ(field_of(kRccCfgr1, kSws), 0u);
         EXPECT_EQ(rcc_model_sysclk_hz(), 4000000u);
     }},
    {"Pll1OnBeforeItsSourceRuns",
     [] {
         configure_pll1(kRange8To16, 10);
         chip_reg_set(kRccCr, kPll1On.mask());
         sleep_ms(1);
     },
     [] {
         EXPECT_EQ(field_of(kRccCr, kPll1Rdy), 0u);
         // It locks once the source runs.
         chip_reg_set(kRccCr, kHseOn.mask());
         sleep_ms(3);
         EXPECT_EQ(field_of(kRccCr, kPll1Rdy), 1u);
         EXPECT_EQ(rcc_model_pll1_hz('R'), 160000000u);
     }},
    {"Pll1InputOutsideTheSelectedRange",  // 16 MHz on the 4-8 MHz range
     [] {
         pll1_from_hse(0, 10);
         chip_reg_set(kRccCr, kPll1On.mask());
         sleep_ms(1);
     },
     [] { EXPECT_EQ(field_of(kRccCr, kPll1Rdy), 0u); }},
    {"Pll1VcoAboveItsRange",  // N 40: 640 MHz
     [] {
         pll1_from_hse(kRange8To16, 40);
         chip_reg_set(kRccCr, kPll1On.mask());
         sleep_ms(1);
     },
     [] { EXPECT_EQ(field_of(kRccCr, kPll1Rdy), 0u); }},
    {"Pll1ReconfiguredWhileOn",
     [] {
         pll1_from_hse(kRange8To16, 10);
         chip_reg_set(kRccCr, kPll1On.mask());
         while (!field_of(kRccCr, kPll1Rdy)) {}
         chip_reg_modify(kRccPll1divr, kPll1N.mask(), kPll1N.shifted(19));
         chip_reg_modify(kRccPll1cfgr, kPll1Src.mask(), kPll1Src.shifted(2));
     },
     [] {
         EXPECT_EQ(field_of(kRccPll1divr, kPll1N), 9u);
         EXPECT_EQ(field_of(kRccPll1cfgr, kPll1Src), kPllSrcHse);
         EXPECT_EQ(rcc_model_pll1_hz('R'), 160000000u);
     }},
    {"CrystalOffWhileTheSystemRunsFromItThroughPll1",
     [] {
         pll1_from_hse(kRange8To16, 10);
         chip_reg_set(kRccCr, kPll1On.mask());
         while (!field_of(kRccCr, kPll1Rdy)) {}
         chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(kSwPll1));
         while (field_of(kRccCfgr1, kSws) != kSwPll1) {}
         chip_reg_clear(kRccCr, kHseOn.mask() | kPll1On.mask());
         sleep_ms(1);
     },
     [] {
         EXPECT_EQ(field_of(kRccCr, kHseOn), 1u);
         EXPECT_EQ(field_of(kRccCr, kPll1On), 1u);
         EXPECT_EQ(rcc_model_sysclk_hz(), 160000000u);
     }},
    {"LseOnWhileTheBackupDomainIsProtected",
     [] {
         chip_reg_set(kRccBdcr, kLseOn.mask());
         sleep_ms(200);
     },
     [] {
         EXPECT_EQ(field_of(kRccBdcr, kLseOn), 0u);
         EXPECT_FALSE(rcc_model_clock_ready(RccModelClockLse));
     }},
};

void PrintTo(const RefusedStep& step, std::ostream* out) {
    *out << step.name;
}

class Stm32u5ClockRefuses : public ::testing::TestWithParam<RefusedStep> {};

TEST_P(Stm32u5ClockRefuses, StepOutOfOrder) {
    early();
    run_scenario([&] {
        GetParam().steps();
        GetParam().expect();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Stm32u5ClockRefuses, ::testing::ValuesIn(kRefusedSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// A clock that never becomes ready keeps the start-up waiting at its step:
// the steps before it are done, none after it.
struct HeldClock {
    const char* name;
    RccModelClock held;
    std::function<void()> expect_waiting;
};

const HeldClock kHeldClocks[] = {
    {"Crystal", RccModelClockHse,
     [] {
         EXPECT_EQ(field_of(kRccCr, kHseOn), 1u);
         EXPECT_EQ(field_of(kRccCr, kHseRdy), 0u);
         EXPECT_EQ(field_of(kPwrVosr, kVos), 3u);    // the step before: done
         EXPECT_EQ(field_of(kRccBdcr, kLseOn), 0u);  // the step after: not begun
         EXPECT_EQ(field_of(kRccCr, kPll1On), 0u);
     }},
    {"Pll1", RccModelClockPll1,
     [] {
         EXPECT_EQ(field_of(kRccCr, kPll1On), 1u);
         EXPECT_EQ(field_of(kRccCr, kPll1Rdy), 0u);
         EXPECT_EQ(field_of(kRccBdcr, kLseOn), 1u);  // the step before: done
         EXPECT_EQ(field_of(kRccCfgr2, kHpre), 0u);  // the step after: not begun
         EXPECT_EQ(field_of(kRccCfgr1, kSw), 0u);
     }},
};

void PrintTo(const HeldClock& held, std::ostream* out) {
    *out << held.name;
}

class Stm32u5ClockWaits : public ::testing::TestWithParam<HeldClock> {};

TEST_P(Stm32u5ClockWaits, WhereTheClockNeverBecomesReady) {
    early();
    rcc_model_hold_not_ready(GetParam().held, true);
    bool done = false;
    run_scenario([&] {
        spawn_task(
            [&] {
                vorn_hal_clock_init();
                done = true;
            },
            "ClockInit", VornThreadPriorityLow);
        // Far beyond every start-up time.
        vorn_delay_ms(300);
        EXPECT_FALSE(done);
        GetParam().expect_waiting();
        EXPECT_EQ(rcc_model_sysclk_hz(), 4000000u);
        EXPECT_FALSE(systick_model_interrupt_enabled());
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Stm32u5ClockWaits, ::testing::ValuesIn(kHeldClocks),
                         [](const auto& info) { return std::string(info.param.name); });

// After vorn_hal_clock_init: the system moved to HSI16, PLL1 off, one field
// of its configuration changed, and PLL1 on again unless `restart` is
// false.
void reconfigure_pll1(uint32_t reg, RegField field, uint32_t value, bool restart = true) {
    vorn_hal_clock_init();
    chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(kSwHsi16));
    while (field_of(kRccCfgr1, kSws) != kSwHsi16) {}
    chip_reg_clear(kRccCr, kPll1On.mask());
    chip_reg_modify(reg, field.mask(), field.shifted(value));
    if (!restart) return;
    chip_reg_set(kRccCr, kPll1On.mask());
    while (!field_of(kRccCr, kPll1Rdy)) {}
}

TEST(Stm32u5Clock, AudioClockUnderAnotherConfigurationIsFatal) {
    struct Case {
        const char* name;
        std::function<void()> configure;
    };
    const Case cases[] = {
        {"before the clock tree is up", [] {}},
        {"PLL1 at N 20", [] { reconfigure_pll1(kRccPll1divr, kPll1N, 19); }},
        {"PLL1 off", [] { reconfigure_pll1(kRccPll1divr, kPll1N, 9, false); }},
        {"PLL1 from HSI16", [] { reconfigure_pll1(kRccPll1cfgr, kPll1Src, 2); }},
        {"a clock without a frequency",
         [] {
             vorn_hal_clock_init();
             vorn_hal_clock_get_freq(static_cast<VornHalClockHw>(1));
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(crash_in_scenario([&] {
                        early();
                        c.configure();
                        vorn_hal_clock_get_freq(VornHalClockHwSAI1);
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

// The state an NMI handler standing in for the shared one finds.
struct NmiSeen {
    int count = 0;
    uint32_t cssf = 0;
    bool rcc_pending = true;
};
NmiSeen nmi_seen;

// A ready flag the driver enabled in CIER raises the RCC line; a failing
// crystal with the clock-security system on raises the NMI instead, with
// CSSF set. Both flags stay set until cleared through CICR; the system
// falls back to HSI16.
TEST(Stm32u5Clock, ReadyFlagsRaiseTheRccLineAndSecurityTheNmi) {
    constexpr uint32_t kRccIrq = irq("RCC");
    constexpr uint32_t kCier = rcc::kPeripheral.address("CIER");
    constexpr uint32_t kCifr = rcc::kPeripheral.address("CIFR");
    constexpr uint32_t kCicr = rcc::kPeripheral.address("CICR");
    constexpr RegField kHseRdyIe = rcc::kPeripheral.field("CIER", "HSERDYIE");
    constexpr RegField kHseRdyF = rcc::kPeripheral.field("CIFR", "HSERDYF");
    constexpr RegField kHsiRdyF = rcc::kPeripheral.field("CIFR", "HSIRDYF");
    constexpr RegField kCssF = rcc::kPeripheral.field("CIFR", "CSSF");
    constexpr RegField kCssOn = rcc::kPeripheral.field("CR", "CSSON");
    // The shared handler would reset the board: this one records what it
    // sees and returns.
    nmi_seen = {};
    scb_model_set_vector(kScbExceptionNmi, [] {
        nmi_seen.count++;
        nmi_seen.cssf = field_of(rcc::kPeripheral.address("CIFR"), rcc::kPeripheral.field("CIFR", "CSSF"));
        nmi_seen.rcc_pending = host_irq_is_pending(irq("RCC"));
    });
    early();
    run_scenario([&] {
        chip_reg_set(kCier, kHseRdyIe.mask());
        chip_reg_set(kRccCr, kHseOn.mask() | kCssOn.mask() | kHsiOn.mask());
        sleep_ms(3);
        EXPECT_EQ(field_of(kCifr, kHseRdyF), 1u);
        EXPECT_EQ(field_of(kCifr, kHsiRdyF), 0u);  // not enabled in CIER
        EXPECT_TRUE(host_irq_is_pending(kRccIrq));
        host_irq_clear_pending(kRccIrq);
        chip_reg_write(kCicr, kHseRdyF.mask());
        EXPECT_EQ(field_of(kCifr, kHseRdyF), 0u);

        chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(2));  // HSE
        while (field_of(kRccCfgr1, kSws) != 2) {}
        rcc_model_fail_hse();
        EXPECT_EQ(nmi_seen.count, 1);
        EXPECT_EQ(nmi_seen.cssf, 1u);
        EXPECT_FALSE(nmi_seen.rcc_pending);
        EXPECT_EQ(field_of(kCifr, kCssF), 1u);
        EXPECT_FALSE(host_irq_is_pending(kRccIrq));
        EXPECT_EQ(field_of(kRccCr, kHseRdy), 0u);
        EXPECT_EQ(field_of(kRccCfgr1, kSws), kSwHsi16);
        EXPECT_EQ(rcc_model_sysclk_hz(), 16000000u);
        chip_reg_write(kCicr, kCssF.mask());
        EXPECT_EQ(field_of(kCifr, kCssF), 0u);
        // The crystal stays stopped until switched off and on again.
        sleep_ms(3);
        EXPECT_EQ(field_of(kRccCr, kHseRdy), 0u);
        chip_reg_clear(kRccCr, kHseOn.mask());
        chip_reg_set(kRccCr, kHseOn.mask());
        sleep_ms(3);
        EXPECT_EQ(field_of(kRccCr, kHseRdy), 1u);
    });
    scb_model_set_vector(kScbExceptionNmi, NMI_Handler);
}

// The state at the reset: the system clock's source, CSSF and the RCC line.
void report_reset(void*) {
    fprintf(stderr, "reset, SWS %u, CSSF %u, RCC pending %u\n", field_of(kRccCfgr1, kSws),
            field_of(rcc::kPeripheral.address("CIFR"), rcc::kPeripheral.field("CIFR", "CSSF")),
            host_irq_is_pending(irq("RCC")) ? 1u : 0u);
    fflush(stderr);
    _exit(0);
}

// The system runs from a crystal that stops with its security on: the
// shared NMI handler clears CSSF, reports the event and resets the board,
// which runs from HSI16 by then.
TEST(Stm32u5ClockDeathTest, HseFailureRunsTheNmiHandlerWhichResets) {
    EXPECT_EXIT(
        {
            host_power_set_reset_handler(report_reset, nullptr);
            early();
            run_scenario([] {
                chip_reg_set(kRccCr, kHseOn.mask() | rcc::kPeripheral.field("CR", "CSSON").mask());
                while (!field_of(kRccCr, kHseRdy)) {}
                chip_reg_modify(kRccCfgr1, kSw.mask(), kSw.shifted(2));  // HSE
                while (field_of(kRccCfgr1, kSws) != 2) {}
                core_test::log_to_stderr();
                rcc_model_fail_hse();
            });
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("[E][VornHalInterrupt] \033[0mHSE CSS fired: resetting system\r\n"),
                         ::testing::EndsWith("reset, SWS 1, CSSF 0, RCC pending 0\n")));
}

// BDCR lives in the backup domain: an LSE that was on before the chip's
// reset still runs; its security system reports it stopping; BDRST (with
// the domain's protection lifted) clears the domain's clock control.
TEST(Stm32u5Clock, BackupDomainKeepsTheLseUntilItsReset) {
    constexpr RegField kLseRdy = rcc::kPeripheral.field("BDCR", "LSERDY");
    constexpr RegField kLseSysEn = rcc::kPeripheral.field("BDCR", "LSESYSEN");
    constexpr RegField kLseCssOn = rcc::kPeripheral.field("BDCR", "LSECSSON");
    constexpr RegField kLseCssD = rcc::kPeripheral.field("BDCR", "LSECSSD");
    constexpr RegField kRtcSel = rcc::kPeripheral.field("BDCR", "RTCSEL");
    constexpr RegField kRtcEn = rcc::kPeripheral.field("BDCR", "RTCEN");
    constexpr RegField kBdrst = rcc::kPeripheral.field("BDCR", "BDRST");
    constexpr uint32_t kPwrDbpr = pwr::kPeripheral.address("DBPR");
    constexpr RegField kDbp = pwr::kPeripheral.field("DBPR", "DBP");
    // What the board's settings bring back from before the reset.
    chip_backup_domain().rcc_bdcr =
        kLseOn.mask() | kLseSysEn.mask() | kLseCssOn.mask() | kRtcSel.shifted(1) | kRtcEn.mask();
    early();
    run_scenario([&] {
        EXPECT_EQ(field_of(kRccBdcr, kLseRdy), 1u);
        EXPECT_EQ(rcc_model_rtc_hz(), 32768u);

        rcc_model_fail_lse();
        EXPECT_EQ(field_of(kRccBdcr, kLseRdy), 0u);
        EXPECT_EQ(field_of(kRccBdcr, kLseCssD), 1u);
        // The event comes on the tamper line, not the RCC line.
        EXPECT_TRUE(host_irq_is_pending(irq("TAMP")));
        EXPECT_FALSE(host_irq_is_pending(irq("RCC")));
        EXPECT_EQ(rcc_model_rtc_hz(), 0u);

        // A write without the domain's protection lifted changes nothing.
        chip_reg_write(kRccBdcr, kBdrst.mask());
        EXPECT_EQ(field_of(kRccBdcr, kLseCssD), 1u);
        vorn_hal_bus_enable(VornHalBusPWR);
        chip_reg_set(kPwrDbpr, kDbp.mask());
        chip_reg_set(kRccBdcr, kBdrst.mask());
        chip_reg_clear(kRccBdcr, kBdrst.mask());
        EXPECT_EQ(chip_reg_read(kRccBdcr), 0u);
        EXPECT_FALSE(rcc_model_clock_ready(RccModelClockLse));
    });
    EXPECT_EQ(chip_backup_domain().rcc_bdcr, 0u);
}

// SysTick's interrupt must come at the kernel's tick: a driver that
// programs another period stops the host board.
TEST(Stm32u5Clock, SysTickInterruptAtAnotherPeriodIsFatal) {
    EXPECT_EXIT(crash_in_scenario([] {
                    early();
                    chip_reg_write(kSysTickCtrl, 0);
                    chip_reg_write(kSysTickLoad, 7999);  // 2 ms at 4 MHz
                    chip_reg_write(kSysTickCtrl, 0x7);
                }),
                ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][Test] SysTick: interrupt period is not the kernel tick\r\n"));
}

}  // namespace
