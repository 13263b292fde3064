// Host board: the reset and clock controller. Oscillators and PLL1 report
// ready only after their start-up or lock time, PLL1 only from a ready
// source with a configuration it can lock on (which then holds while it
// runs); the system clock switches only to a ready source, and a clock the
// system runs from cannot be switched off; the frequencies follow the
// prescalers. The enable and reset bits gate the other models' registers.
// BDCR belongs to the backup domain: written only while PWR DBPR.DBP is
// set, kept across a reset of the chip with its oscillators running.
#include "rcc_model.h"

#include <core/check.h>
#include <stm32u5/irq.h>
#include <stm32u5/memory.h>
#include <stm32u5/regs.h>

#include <vector>

#include "backup_domain.h"
#include "bus.h"
#include "host_port.h"
#include "models.h"
#include "peripheral_model.h"
#include "pwr_model.h"
#include "scb_model.h"

namespace {

using namespace stm32u5;
using rcc::kPeripheral;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

constexpr uint32_t kHsi16Hz = 16000000;
constexpr uint32_t kHsi48Hz = 48000000;
constexpr uint32_t kHseHz = 16000000;  // the board's crystal
constexpr uint32_t kLseHz = 32768;
constexpr uint32_t kLsiHz = 32000;
// MSIS and MSIK: the frequency of each range.
constexpr uint32_t kMsiRangeHz[16] = {48000000, 24000000, 16000000, 12000000, 4000000, 2000000, 1330000, 1000000,
                                      3072000,  1536000,  1024000,  768000,   400000,  200000,  133000,  100000};

// Start-up (lock) times by RccModelClock: the data sheet's typical
// figures; the LSE's is that of a quick crystal, so that a board whose LSE
// does not run yet still starts in well under a simulated second.
constexpr uint64_t kStartupNs[] = {
    5 * kUs,    // MSIS
    5 * kUs,    // MSIK
    4 * kUs,    // HSI16
    5 * kUs,    // HSI48
    2 * kMs,    // HSE
    100 * kMs,  // LSE
    20 * kUs,   // LSE to the system
    100 * kUs,  // LSI
    50 * kUs,   // PLL1
};
static_assert(std::size(kStartupNs) == RccModelClockCount);

// PLL1: input 4-8 MHz (range 0) or 8-16 MHz (range 3; 1 and 2 are
// reserved), N 4-512, VCO 128-544 MHz.
constexpr uint32_t kRange4To8 = 0;
constexpr uint32_t kRange8To16 = 3;
constexpr uint64_t kVcoMinHz = 128000000;
constexpr uint64_t kVcoMaxHz = 544000000;
constexpr uint64_t kFracDenominator = 8192;

// CFGR1 SW / SWS, PLL1CFGR PLL1SRC and BDCR RTCSEL values.
constexpr uint32_t kSysMsis = 0;
constexpr uint32_t kSysHsi16 = 1;
constexpr uint32_t kSysHse = 2;
constexpr uint32_t kSysPll1 = 3;
constexpr uint32_t kPllSrcMsis = 1;
constexpr uint32_t kPllSrcHsi16 = 2;
constexpr uint32_t kPllSrcHse = 3;
constexpr uint32_t kRtcLse = 1;
constexpr uint32_t kRtcLsi = 2;
constexpr uint32_t kRtcHseDiv32 = 3;

constexpr uint32_t kCr = kPeripheral.offset("CR");
constexpr uint32_t kIcscr1 = kPeripheral.offset("ICSCR1");
constexpr uint32_t kCfgr1 = kPeripheral.offset("CFGR1");
constexpr uint32_t kCfgr2 = kPeripheral.offset("CFGR2");
constexpr uint32_t kCfgr3 = kPeripheral.offset("CFGR3");
constexpr uint32_t kPll1cfgr = kPeripheral.offset("PLL1CFGR");
constexpr uint32_t kPll1divr = kPeripheral.offset("PLL1DIVR");
constexpr uint32_t kPll1fracr = kPeripheral.offset("PLL1FRACR");
constexpr uint32_t kCier = kPeripheral.offset("CIER");
constexpr uint32_t kCifr = kPeripheral.offset("CIFR");
constexpr uint32_t kCcipr2 = kPeripheral.offset("CCIPR2");
constexpr uint32_t kBdcr = kPeripheral.offset("BDCR");
constexpr uint32_t kCsr = kPeripheral.offset("CSR");

constexpr RegField kMsisOn = kPeripheral.field("CR", "MSISON");
constexpr RegField kMsikOn = kPeripheral.field("CR", "MSIKON");
constexpr RegField kHsiOn = kPeripheral.field("CR", "HSION");
constexpr RegField kHsi48On = kPeripheral.field("CR", "HSI48ON");
constexpr RegField kHseOn = kPeripheral.field("CR", "HSEON");
constexpr RegField kCssOn = kPeripheral.field("CR", "CSSON");
constexpr RegField kPll1On = kPeripheral.field("CR", "PLL1ON");
constexpr RegField kMsiRgsel = kPeripheral.field("ICSCR1", "MSIRGSEL");
constexpr RegField kMsisRange = kPeripheral.field("ICSCR1", "MSISRANGE");
constexpr RegField kMsikRange = kPeripheral.field("ICSCR1", "MSIKRANGE");
constexpr RegField kMsisSrange = kPeripheral.field("CSR", "MSISSRANGE");
constexpr RegField kMsikSrange = kPeripheral.field("CSR", "MSIKSRANGE");
constexpr RegField kSw = kPeripheral.field("CFGR1", "SW");
constexpr RegField kSws = kPeripheral.field("CFGR1", "SWS");
constexpr RegField kHpre = kPeripheral.field("CFGR2", "HPRE");
constexpr RegField kPpre1 = kPeripheral.field("CFGR2", "PPRE1");
constexpr RegField kPpre2 = kPeripheral.field("CFGR2", "PPRE2");
constexpr RegField kPpre3 = kPeripheral.field("CFGR3", "PPRE3");
constexpr RegField kPll1Src = kPeripheral.field("PLL1CFGR", "PLL1SRC");
constexpr RegField kPll1Rge = kPeripheral.field("PLL1CFGR", "PLL1RGE");
constexpr RegField kPll1FracEn = kPeripheral.field("PLL1CFGR", "PLL1FRACEN");
constexpr RegField kPll1M = kPeripheral.field("PLL1CFGR", "PLL1M");
constexpr RegField kPll1MBoost = kPeripheral.field("PLL1CFGR", "PLL1MBOOST");
constexpr RegField kPll1Pen = kPeripheral.field("PLL1CFGR", "PLL1PEN");
constexpr RegField kPll1Qen = kPeripheral.field("PLL1CFGR", "PLL1QEN");
constexpr RegField kPll1Ren = kPeripheral.field("PLL1CFGR", "PLL1REN");
constexpr RegField kPll1N = kPeripheral.field("PLL1DIVR", "PLL1N");
constexpr RegField kPll1P = kPeripheral.field("PLL1DIVR", "PLL1P");
constexpr RegField kPll1Q = kPeripheral.field("PLL1DIVR", "PLL1Q");
constexpr RegField kPll1R = kPeripheral.field("PLL1DIVR", "PLL1R");
constexpr RegField kPll1FracN = kPeripheral.field("PLL1FRACR", "PLL1FRACN");
constexpr RegField kCssf = kPeripheral.field("CIFR", "CSSF");
constexpr RegField kRngSel = kPeripheral.field("CCIPR2", "RNGSEL");
constexpr RegField kSai1Sel = kPeripheral.field("CCIPR2", "SAI1SEL");
constexpr RegField kOtgHsSel = kPeripheral.field("CCIPR2", "OTGHSSEL");
constexpr RegField kLseOn = kPeripheral.field("BDCR", "LSEON");
constexpr RegField kLseCssOn = kPeripheral.field("BDCR", "LSECSSON");
constexpr RegField kLseCssD = kPeripheral.field("BDCR", "LSECSSD");
constexpr RegField kLseSysEn = kPeripheral.field("BDCR", "LSESYSEN");
constexpr RegField kRtcSel = kPeripheral.field("BDCR", "RTCSEL");
constexpr RegField kRtcEn = kPeripheral.field("BDCR", "RTCEN");
constexpr RegField kBdrst = kPeripheral.field("BDCR", "BDRST");
constexpr RegField kLsiOn = kPeripheral.field("BDCR", "LSION");

// The part of PLL1's configuration that holds while PLL1 is on or locked
// (all of PLL1DIVR too); the output enables and the fraction may change at
// any time.
constexpr uint32_t kPll1cfgrLocked = kPll1Src.mask() | kPll1Rge.mask() | kPll1M.mask() | kPll1MBoost.mask();
// BDCR's fields that software writes.
constexpr uint32_t kBdcrWritable =
    kLseOn.mask() | kPeripheral.field("BDCR", "LSEBYP").mask() | kPeripheral.field("BDCR", "LSEDRV").mask() |
    kLseCssOn.mask() | kLseSysEn.mask() | kRtcSel.mask() | kPeripheral.field("BDCR", "LSEGFON").mask() | kRtcEn.mask() |
    kPeripheral.field("BDCR", "LSCOEN").mask() | kPeripheral.field("BDCR", "LSCOSEL").mask() | kLsiOn.mask() |
    kPeripheral.field("BDCR", "LSIPREDIV").mask() | kBdrst.mask();

// Each clock's enable bit and its ready flag's bit in CIER / CIFR (-1:
// none).
struct ClockControl {
    uint32_t reg;
    RegField on;
    int ready_flag;
};
constexpr ClockControl kControl[] = {
    {kCr, kMsisOn, 2},  {kCr, kMsikOn, 11},     {kCr, kHsiOn, 3},   {kCr, kHsi48On, 5}, {kCr, kHseOn, 4},
    {kBdcr, kLseOn, 1}, {kBdcr, kLseSysEn, -1}, {kBdcr, kLsiOn, 0}, {kCr, kPll1On, 6},
};
static_assert(std::size(kControl) == RccModelClockCount);

bool in_backup_domain(RccModelClock clock) {
    return clock == RccModelClockLse || clock == RccModelClockLseSys || clock == RccModelClockLsi;
}

// The peripherals the host board models, each with its clock-enable bit
// and, where it has one, its reset bit.
struct Gate {
    uint32_t base;
    uint32_t enable_offset;
    uint32_t enable_mask;
    uint32_t reset_offset;
    uint32_t reset_mask;  // 0: no reset bit
};

consteval Gate gate(uint32_t base, const char* enable_register, const char* enable, const char* reset_register,
                    const char* reset) {
    return {base, kPeripheral.offset(enable_register), kPeripheral.field(enable_register, enable).mask(),
            kPeripheral.offset(reset_register), kPeripheral.field(reset_register, reset).mask()};
}

consteval Gate gate_without_reset(uint32_t base, const char* enable_register, const char* enable) {
    return {base, kPeripheral.offset(enable_register), kPeripheral.field(enable_register, enable).mask(), 0, 0};
}

constexpr Gate kGates[] = {
    gate(gpdma::kBase, "AHB1ENR", "GPDMA1EN", "AHB1RSTR", "GPDMA1RST"),
    gate_without_reset(flash::kBase, "AHB1ENR", "FLASHEN"),
    gate_without_reset(memory::kBackupSramBase, "AHB1ENR", "BKPSRAMEN"),
    gate(gpio::port_base(0), "AHB2ENR1", "GPIOAEN", "AHB2RSTR1", "GPIOARST"),
    gate(gpio::port_base(1), "AHB2ENR1", "GPIOBEN", "AHB2RSTR1", "GPIOBRST"),
    gate(gpio::port_base(2), "AHB2ENR1", "GPIOCEN", "AHB2RSTR1", "GPIOCRST"),
    gate(gpio::port_base(3), "AHB2ENR1", "GPIODEN", "AHB2RSTR1", "GPIODRST"),
    gate(gpio::port_base(4), "AHB2ENR1", "GPIOEEN", "AHB2RSTR1", "GPIOERST"),
    gate(gpio::port_base(5), "AHB2ENR1", "GPIOFEN", "AHB2RSTR1", "GPIOFRST"),
    gate(gpio::port_base(6), "AHB2ENR1", "GPIOGEN", "AHB2RSTR1", "GPIOGRST"),
    gate(gpio::port_base(7), "AHB2ENR1", "GPIOHEN", "AHB2RSTR1", "GPIOHRST"),
    gate(gpio::port_base(8), "AHB2ENR1", "GPIOIEN", "AHB2RSTR1", "GPIOIRST"),
    gate(gpio::port_base(9), "AHB2ENR1", "GPIOJEN", "AHB2RSTR1", "GPIOJRST"),
    gate(otg::kBase, "AHB2ENR1", "OTGEN", "AHB2RSTR1", "OTGRST"),
    gate(rng::kBase, "AHB2ENR1", "RNGEN", "AHB2RSTR1", "RNGRST"),
    gate_without_reset(pwr::kBase, "AHB3ENR", "PWREN"),
    gate(syscfg::kBase, "APB3ENR", "SYSCFGEN", "APB3RSTR", "SYSCFGRST"),
    // The tamper block shares the real-time clock's bus clock.
    gate_without_reset(rtc::kBase, "APB3ENR", "RTCAPBEN"),
    gate_without_reset(tamp::kBase, "APB3ENR", "RTCAPBEN"),
};

struct ResetHandler {
    uint32_t base;
    RccModelResetCallback reset;
    void* context;
};

struct ClockState {
    RccModelClock id = RccModelClockCount;
    bool ready = false;
    bool held = false;    // test hook: never becomes ready
    bool failed = false;  // stopped by a failure, until switched off
    uint32_t event = 0;   // the pending start-up, 0 when none
};

template <RccModelClock kClock>
uint32_t ready_of(void*);
template <int kBit, int kWidth>
uint32_t backup_field(void*);
template <int kBit>
void on_clear_flag(uint32_t value, void*);

constexpr auto kRo = ChipFieldAccess::kReadOnly;
constexpr auto kRw = ChipFieldAccess::kReadWrite;
constexpr auto kWo = ChipFieldAccess::kWriteOnly;

constexpr ChipFieldOverride kOverrides[] = {
    {"CR", "MSISRDY", kRo, ready_of<RccModelClockMsis>},
    {"CR", "MSIKRDY", kRo, ready_of<RccModelClockMsik>},
    {"CR", "HSIRDY", kRo, ready_of<RccModelClockHsi16>},
    {"CR", "HSI48RDY", kRo, ready_of<RccModelClockHsi48>},
    {"CR", "HSERDY", kRo, ready_of<RccModelClockHse>},
    {"CR", "PLL1RDY", kRo, ready_of<RccModelClockPll1>},
    {"CICR", "LSIRDYC", kWo, nullptr, on_clear_flag<0>},
    {"CICR", "LSERDYC", kWo, nullptr, on_clear_flag<1>},
    {"CICR", "MSISRDYC", kWo, nullptr, on_clear_flag<2>},
    {"CICR", "HSIRDYC", kWo, nullptr, on_clear_flag<3>},
    {"CICR", "HSERDYC", kWo, nullptr, on_clear_flag<4>},
    {"CICR", "HSI48RDYC", kWo, nullptr, on_clear_flag<5>},
    {"CICR", "PLL1RDYC", kWo, nullptr, on_clear_flag<6>},
    {"CICR", "PLL2RDYC", kWo, nullptr, on_clear_flag<7>},
    {"CICR", "PLL3RDYC", kWo, nullptr, on_clear_flag<8>},
    {"CICR", "CSSC", kWo, nullptr, on_clear_flag<10>},
    {"CICR", "MSIKRDYC", kWo, nullptr, on_clear_flag<11>},
    {"CICR", "SHSIRDYC", kWo, nullptr, on_clear_flag<12>},
    // BDCR reads the backup domain's copy.
    {"BDCR", "LSEON", kRw, backup_field<0, 1>},
    {"BDCR", "LSERDY", kRo, ready_of<RccModelClockLse>},
    {"BDCR", "LSEBYP", kRw, backup_field<2, 1>},
    {"BDCR", "LSEDRV", kRw, backup_field<3, 2>},
    {"BDCR", "LSECSSON", kRw, backup_field<5, 1>},
    {"BDCR", "LSECSSD", kRo, backup_field<6, 1>},
    {"BDCR", "LSESYSEN", kRw, backup_field<7, 1>},
    {"BDCR", "RTCSEL", kRw, backup_field<8, 2>},
    {"BDCR", "LSESYSRDY", kRo, ready_of<RccModelClockLseSys>},
    {"BDCR", "LSEGFON", kRw, backup_field<12, 1>},
    {"BDCR", "RTCEN", kRw, backup_field<15, 1>},
    {"BDCR", "BDRST", kRw, backup_field<16, 1>},
    {"BDCR", "LSCOEN", kRw, backup_field<24, 1>},
    {"BDCR", "LSCOSEL", kRw, backup_field<25, 1>},
    {"BDCR", "LSION", kRw, backup_field<26, 1>},
    // Set by hardware once the LSI runs (the map calls it read-write).
    {"BDCR", "LSIRDY", kRo, ready_of<RccModelClockLsi>},
    {"BDCR", "LSIPREDIV", kRw, backup_field<28, 1>},
};

uint32_t& backup_bdcr() {
    return chip_backup_domain().rcc_bdcr;
}

class RccModel {
public:
    RccModel() : file_(kPeripheral, kOverrides, this) {
        for (int c = 0; c < RccModelClockCount; c++) clocks_[c].id = static_cast<RccModelClock>(c);
        regs().set_write_hook(written);
    }

    ChipRegisterFile& regs() { return file_.file(); }
    uint32_t stored(uint32_t offset) const { return file_.file().stored(offset); }

    // Power-on: the registers at their reset values, every clock stopped
    // but MSIS and MSIK, which the chip starts on. The backup domain keeps
    // BDCR, and its oscillators run on.
    void power_on() {
        for (ClockState& state : clocks_) {
            cancel(state);
            state = {state.id};
        }
        regs().reset();
        clocks_[RccModelClockMsis].ready = true;
        clocks_[RccModelClockMsik].ready = true;
        bdcr_written_ = false;
        file_.map(0x400);
        chip_bus_set_gate(
            [](uint32_t base, void* context) { return static_cast<RccModel*>(context)->gate_of(base); },
            [](int32_t gate, void* context) { return static_cast<RccModel*>(context)->gate_open_at(gate); }, this);
    }

    bool ready(RccModelClock clock) {
        ClockState& state = clocks_[clock];
        if (!state.ready && ran_before_reset(clock) && wanted(clock)) {
            cancel(state);
            state.ready = true;
        }
        return state.ready;
    }

    // The gate of the peripheral at `base`: its index in kGates, or -1.
    int32_t gate_of(uint32_t base) const {
        for (size_t i = 0; i < std::size(kGates); i++) {
            if (kGates[i].base == base) return static_cast<int32_t>(i);
        }
        return -1;
    }

    bool gate_open_at(int32_t index) {
        const Gate& entry = kGates[index];
        const bool in_reset = entry.reset_mask != 0 && (stored(entry.reset_offset) & entry.reset_mask);
        return (stored(entry.enable_offset) & entry.enable_mask) && !in_reset;
    }

    void on_reset(uint32_t base, RccModelResetCallback reset, void* context) {
        handlers_.push_back({base, reset, context});
    }

    void hold(RccModelClock clock, bool held) {
        ClockState& state = clocks_[clock];
        state.held = held;
        if (held) cancel(state);
        update();
    }

    void fail(RccModelClock clock, bool security_on, uint32_t flag_reg, RegField flag) {
        ClockState& state = clocks_[clock];
        cancel(state);
        state.failed = true;
        state.ready = false;
        if (clock == RccModelClockHse && in_use(clock)) {
            // Back to HSI16, which the failure starts at once; PLL1 stops.
            regs().hw_clear(kCr, kPll1On.mask());
            regs().hw_set(kCr, kHsiOn.mask());
            clocks_[RccModelClockHsi16].ready = true;
            regs().hw_write(kCfgr1, kSw.mask() | kSws.mask(), kSw.shifted(kSysHsi16) | kSws.shifted(kSysHsi16));
        }
        update();
        if (!security_on) return;
        if (flag_reg == kBdcr) {
            // The LSE's security event reaches the core on the tamper line.
            backup_bdcr() |= flag.mask();
            chip_backup_domain_changed();
            host_irq_set_pending(irq("TAMP"));
        } else {
            // The HSE's is the NMI, taken at once.
            regs().hw_set(flag_reg, flag.mask());
            scb_model_raise_nmi();
        }
    }

    uint32_t bdcr() const { return backup_bdcr(); }
    uint32_t cr() const { return stored(kCr); }

    // Re-evaluates every clock and the system clock switch after a change.
    void update() {
        for (int round = 0; round <= RccModelClockCount; round++) {
            bool changed = false;
            for (ClockState& state : clocks_) changed |= update(state);
            changed |= switch_system_clock();
            if (!changed) return;
        }
    }

    // A clock's start-up is over: it is ready, its ready flag raises the
    // RCC interrupt where CIER enables it, and what runs from it may
    // follow.
    void started(ClockState& state) {
        state.event = 0;
        state.ready = true;
        const int flag = kControl[state.id].ready_flag;
        if (flag >= 0 && (stored(kCier) & (1u << flag))) {
            regs().hw_set(kCifr, 1u << flag);
            host_irq_set_pending(irq("RCC"));
        }
        update();
    }

    // ---- Frequencies ----

    uint32_t hz(RccModelClock clock) {
        if (!ready(clock)) return 0;
        switch (clock) {
            case RccModelClockMsis: return msi_hz(stored(kIcscr1), stored(kCsr), kMsisRange, kMsisSrange);
            case RccModelClockMsik: return msi_hz(stored(kIcscr1), stored(kCsr), kMsikRange, kMsikSrange);
            case RccModelClockHsi16: return kHsi16Hz;
            case RccModelClockHsi48: return kHsi48Hz;
            case RccModelClockHse: return kHseHz;
            case RccModelClockLse:
            case RccModelClockLseSys: return kLseHz;
            case RccModelClockLsi: return kLsiHz;
            case RccModelClockPll1: return static_cast<uint32_t>(pll1_vco_hz());
            case RccModelClockCount: break;
        }
        return 0;
    }

    uint32_t pll1_output_hz(RegField enable, RegField divider) {
        if (!ready(RccModelClockPll1) || !enable.get(stored(kPll1cfgr))) return 0;
        return static_cast<uint32_t>(pll1_vco_hz() / (divider.get(stored(kPll1divr)) + 1u));
    }

    uint32_t sysclk_hz() { return system_source_hz(kSws.get(stored(kCfgr1))); }

    uint32_t hclk_hz() {
        static constexpr uint8_t kShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
        return sysclk_hz() >> kShift[kHpre.get(stored(kCfgr2))];
    }

    uint32_t pclk_hz(uint32_t reg, RegField prescaler) {
        static constexpr uint8_t kShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
        return hclk_hz() >> kShift[prescaler.get(stored(reg))];
    }

    uint32_t rng_kernel_hz() {
        switch (kRngSel.get(stored(kCcipr2))) {
            case 0: return hz(RccModelClockHsi48);
            case 1: return hz(RccModelClockHsi48) / 2u;
            case 2: return hz(RccModelClockHsi16);
        }
        return 0;
    }

    // PLL2, PLL3 and the audio clock pin are not modelled: no clock.
    uint32_t sai1_kernel_hz() {
        switch (kSai1Sel.get(stored(kCcipr2))) {
            case 2: return pll1_output_hz(kPll1Pen, kPll1P);
            case 4: return hz(RccModelClockHsi16);
        }
        return 0;
    }

    uint32_t otghs_kernel_hz() {
        switch (kOtgHsSel.get(stored(kCcipr2))) {
            case 0: return hz(RccModelClockHse);
            case 1: return pll1_output_hz(kPll1Pen, kPll1P);
            case 2: return hz(RccModelClockHse) / 2u;
            case 3: return pll1_output_hz(kPll1Pen, kPll1P) / 2u;
        }
        return 0;
    }

    uint32_t rtc_hz() {
        const uint32_t bdcr = backup_bdcr();
        if (!kRtcEn.get(bdcr)) return 0;
        switch (kRtcSel.get(bdcr)) {
            case kRtcLse: return hz(RccModelClockLse);
            case kRtcLsi: return hz(RccModelClockLsi);
            case kRtcHseDiv32: return hz(RccModelClockHse) / 32u;
        }
        return 0;
    }

    void clear_flag(uint32_t bit) { regs().hw_clear(kCifr, 1u << bit); }

private:
    // Every write of an RCC register, before the fields' callbacks: what the
    // chip refuses is undone, then the clocks follow.
    static void written(uint32_t offset, uint32_t before, uint32_t after, uint32_t, void* context) {
        auto* model = static_cast<RccModel*>(context);
        switch (offset) {
            case kCr: model->cr_written(before, after); break;
            case kIcscr1:
            case kCsr: model->msi_range_written(offset, before); break;
            case kPll1cfgr: model->pll1_config_written(offset, before, kPll1cfgrLocked); break;
            case kPll1divr: model->pll1_config_written(offset, before, 0xFFFFFFFFu); break;
            case kBdcr: model->bdcr_written(after); break;
            default: model->resets_written(offset, before, after); break;
        }
        model->update();
    }

    // A clock the system runs from (directly or through PLL1) cannot be
    // switched off; a failed clock starts again once switched off and on.
    void cr_written(uint32_t before, uint32_t after) {
        for (int c = 0; c < RccModelClockCount; c++) {
            const ClockControl& control = kControl[c];
            if (control.reg != kCr || !(before & control.on.mask()) || (after & control.on.mask())) continue;
            if (in_use(static_cast<RccModelClock>(c))) {
                regs().hw_set(kCr, control.on.mask());
            } else {
                clocks_[c].failed = false;
            }
        }
    }

    // An MSI's range changes only while it is off or ready; at a new
    // frequency it settles again.
    void msi_range_written(uint32_t offset, uint32_t before) {
        const uint32_t icscr1_before = offset == kIcscr1 ? before : stored(kIcscr1);
        const uint32_t csr_before = offset == kCsr ? before : stored(kCsr);
        for (RccModelClock clock : {RccModelClockMsis, RccModelClockMsik}) {
            const bool msis = clock == RccModelClockMsis;
            const RegField range = msis ? kMsisRange : kMsikRange;
            const RegField standby = msis ? kMsisSrange : kMsikSrange;
            const bool on = kControl[clock].on.get(stored(kCr)) != 0;
            if (on && !ready(clock)) {
                regs().hw_write(kIcscr1, range.mask(), icscr1_before);
                regs().hw_write(kCsr, standby.mask(), csr_before);
                continue;
            }
            if (on && msi_hz(icscr1_before, csr_before, range, standby) != hz(clock)) restart(clocks_[clock]);
        }
    }

    // PLL1's configuration cannot change while it is on or locked.
    void pll1_config_written(uint32_t offset, uint32_t before, uint32_t locked) {
        if (kPll1On.get(stored(kCr)) || clocks_[RccModelClockPll1].ready) regs().hw_write(offset, locked, before);
    }

    // BDCR takes writes only while the backup domain's protection is
    // lifted; BDRST resets the domain (its oscillators stop).
    void bdcr_written(uint32_t after) {
        regs().hw_write(kBdcr, 0xFFFFFFFFu, 0);
        if (!pwr_model_backup_writable()) return;
        bdcr_written_ = true;
        uint32_t& bdcr = backup_bdcr();
        if (after & kBdrst.mask()) {
            bdcr = kBdrst.mask();
            for (RccModelClock clock : {RccModelClockLse, RccModelClockLseSys, RccModelClockLsi}) {
                clocks_[clock].failed = false;
            }
            reset_models(RCC_MODEL_BACKUP_DOMAIN);
        } else {
            bdcr = (bdcr & ~kBdcrWritable) | (after & kBdcrWritable);
            // LSECSSD stays until the domain is reset.
            if (!(bdcr & kLseOn.mask())) clocks_[RccModelClockLse].failed = false;
        }
        chip_backup_domain_changed();
    }

    // A reset bit set puts its peripheral's model back to its reset state.
    void resets_written(uint32_t offset, uint32_t before, uint32_t after) {
        const uint32_t asserted = after & ~before;
        if (asserted == 0) return;
        for (const Gate& entry : kGates) {
            if (entry.reset_mask != 0 && entry.reset_offset == offset && (asserted & entry.reset_mask)) {
                reset_models(entry.base);
            }
        }
    }

    void reset_models(uint32_t base) {
        for (const ResetHandler& handler : handlers_) {
            if (handler.base == base) handler.reset(handler.context);
        }
    }

    static uint32_t msi_hz(uint32_t icscr1, uint32_t csr, RegField range, RegField standby_range) {
        return kMsiRangeHz[kMsiRgsel.get(icscr1) ? range.get(icscr1) : standby_range.get(csr)];
    }

    RccModelClock pll1_source() const {
        switch (kPll1Src.get(stored(kPll1cfgr))) {
            case kPllSrcMsis: return RccModelClockMsis;
            case kPllSrcHsi16: return RccModelClockHsi16;
            case kPllSrcHse: return RccModelClockHse;
        }
        return RccModelClockCount;
    }

    // The VCO's frequency for PLL1's configuration; 0 when it cannot lock
    // (no running source, input out of the selected range, N or VCO out
    // of range).
    uint64_t pll1_vco_hz() {
        const RccModelClock source = pll1_source();
        if (source == RccModelClockCount || !ready(source)) return 0;
        const uint32_t cfgr = stored(kPll1cfgr);
        const uint32_t divr = stored(kPll1divr);
        const uint64_t input = hz(source) / (kPll1M.get(cfgr) + 1u);
        const uint32_t range = kPll1Rge.get(cfgr);
        const bool input_ok = (range == kRange4To8 && input >= 4000000 && input <= 8000000) ||
                              (range == kRange8To16 && input >= 8000000 && input <= 16000000);
        const uint64_t n = kPll1N.get(divr) + 1u;
        if (!input_ok || n < 4 || n > 512) return 0;
        const uint64_t fraction = kPll1FracEn.get(cfgr) ? kPll1FracN.get(stored(kPll1fracr)) : 0;
        const uint64_t vco = input * n + input * fraction / kFracDenominator;
        return vco >= kVcoMinHz && vco <= kVcoMaxHz ? vco : 0;
    }

    uint32_t system_source_hz(uint32_t source) {
        switch (source) {
            case kSysMsis: return hz(RccModelClockMsis);
            case kSysHsi16: return hz(RccModelClockHsi16);
            case kSysHse: return hz(RccModelClockHse);
            case kSysPll1: return pll1_output_hz(kPll1Ren, kPll1R);
        }
        return 0;
    }

    // Whether the system clock runs from `clock`, directly or through PLL1.
    bool in_use(RccModelClock clock) const {
        const uint32_t sws = kSws.get(stored(kCfgr1));
        const bool through_pll1 = sws == kSysPll1 && pll1_source() == clock;
        switch (clock) {
            case RccModelClockMsis: return sws == kSysMsis || through_pll1;
            case RccModelClockHsi16: return sws == kSysHsi16 || through_pll1;
            case RccModelClockHse: return sws == kSysHse || through_pll1;
            case RccModelClockPll1: return sws == kSysPll1;
            default: return false;
        }
    }

    bool enabled(RccModelClock clock) const {
        const ClockControl& control = kControl[clock];
        const uint32_t reg = control.reg == kBdcr ? backup_bdcr() : stored(control.reg);
        return control.on.get(reg) != 0;
    }

    bool wanted(RccModelClock clock) {
        if (!enabled(clock) || clocks_[clock].failed) return false;
        if (clock == RccModelClockLseSys) return ready(RccModelClockLse);
        if (clock == RccModelClockPll1) return pll1_vco_hz() != 0;
        return true;
    }

    // The backup domain's oscillators that were on before this power-on of
    // the chip still run. Until BDCR is first written in this run, the
    // domain's copy may still arrive from the board's settings.
    bool ran_before_reset(RccModelClock clock) const {
        return !bdcr_written_ && in_backup_domain(clock) && !clocks_[clock].held;
    }

    static void cancel(ClockState& state) {
        if (state.event != 0) host_event_cancel(state.event);
        state.event = 0;
    }

    void restart(ClockState& state) {
        cancel(state);
        state.ready = false;
    }

    // Starts or stops a clock as its controls ask; true when its ready
    // state changed.
    bool update(ClockState& state) {
        if (!wanted(state.id)) {
            cancel(state);
            if (!state.ready) return false;
            state.ready = false;
            return true;
        }
        if (!state.ready && ran_before_reset(state.id)) {
            state.ready = true;
            return true;
        }
        if (!state.ready && state.event == 0 && !state.held) {
            state.event = host_event_schedule(host_time_now_ns() + kStartupNs[state.id], on_started, &state);
        }
        return false;
    }

    static void on_started(void* context);

    // SWS follows SW once the selected source runs.
    bool switch_system_clock() {
        const uint32_t cfgr1 = stored(kCfgr1);
        const uint32_t sw = kSw.get(cfgr1);
        if (sw == kSws.get(cfgr1) || system_source_hz(sw) == 0) return false;
        regs().hw_write(kCfgr1, kSws.mask(), kSws.shifted(sw));
        return true;
    }

    mutable ChipPeripheralFile file_;
    ClockState clocks_[RccModelClockCount];
    std::vector<ResetHandler> handlers_;
    bool bdcr_written_ = false;
};

RccModel* g_rcc;

RccModel& model() {
    static RccModel instance;
    g_rcc = &instance;
    return instance;
}

void RccModel::on_started(void* context) {
    model().started(*static_cast<ClockState*>(context));
}

template <RccModelClock kClock>
uint32_t ready_of(void*) {
    return model().ready(kClock) ? 1u : 0u;
}

template <int kBit, int kWidth>
uint32_t backup_field(void*) {
    return (backup_bdcr() >> kBit) & ((1u << kWidth) - 1u);
}

template <int kBit>
void on_clear_flag(uint32_t value, void*) {
    if (value) model().clear_flag(kBit);
}

}  // namespace

void rcc_model_on_reset(uint32_t base, RccModelResetCallback reset, void* context) {
    model().on_reset(base, reset, context);
}

void rcc_model_power_on(void) {
    model().power_on();
}

bool rcc_model_clock_ready(RccModelClock clock) {
    return model().ready(clock);
}

uint32_t rcc_model_clock_hz(RccModelClock clock) {
    return model().hz(clock);
}

uint32_t rcc_model_sysclk_hz(void) {
    return model().sysclk_hz();
}

uint32_t rcc_model_hclk_hz(void) {
    return model().hclk_hz();
}

uint32_t rcc_model_pclk1_hz(void) {
    return model().pclk_hz(kCfgr2, kPpre1);
}

uint32_t rcc_model_pclk2_hz(void) {
    return model().pclk_hz(kCfgr2, kPpre2);
}

uint32_t rcc_model_pclk3_hz(void) {
    return model().pclk_hz(kCfgr3, kPpre3);
}

uint32_t rcc_model_pll1_hz(char output) {
    switch (output) {
        case 'P': return model().pll1_output_hz(kPll1Pen, kPll1P);
        case 'Q': return model().pll1_output_hz(kPll1Qen, kPll1Q);
        case 'R': return model().pll1_output_hz(kPll1Ren, kPll1R);
    }
    vorn_crash("rcc_model_pll1_hz: no such output");
}

uint32_t rcc_model_rng_kernel_hz(void) {
    return model().rng_kernel_hz();
}

uint32_t rcc_model_sai1_kernel_hz(void) {
    return model().sai1_kernel_hz();
}

uint32_t rcc_model_otghs_kernel_hz(void) {
    return model().otghs_kernel_hz();
}

uint32_t rcc_model_rtc_hz(void) {
    return model().rtc_hz();
}

void rcc_model_hold_not_ready(RccModelClock clock, bool held) {
    model().hold(clock, held);
}

void rcc_model_fail_hse(void) {
    model().fail(RccModelClockHse, kCssOn.get(model().cr()) != 0, kCifr, kCssf);
}

void rcc_model_fail_lse(void) {
    model().fail(RccModelClockLse, kLseCssOn.get(model().bdcr()) != 0, kBdcr, kLseCssD);
}
