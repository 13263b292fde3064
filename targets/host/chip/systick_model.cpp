// Host board: the core's system timer. VAL counts down from LOAD at the
// processor clock (CLKSOURCE 1) or its eighth, reloading at 0; COUNTFLAG
// tells whether it reached 0 since CTRL was last read. An interrupting
// SysTick must tick at the kernel's rate: the host port delivers that tick,
// so a driver that programs another period stops with a fatal check.
#include "systick_model.h"

#include <core/check.h>
#include <stm32u5/regs/cortex.h>

#include "host_port.h"
#include "rcc_model.h"
#include "models.h"
#include "register_file.h"

namespace {

using stm32u5::cortex::kSysTick;

constexpr uint32_t kCtrl = kSysTick.offset("CTRL");
constexpr uint32_t kLoad = kSysTick.offset("LOAD");
constexpr uint32_t kVal = kSysTick.offset("VAL");
constexpr uint32_t kEnable = kSysTick.field("CTRL", "ENABLE").mask();
constexpr uint32_t kTickInt = kSysTick.field("CTRL", "TICKINT").mask();
constexpr uint32_t kClkSource = kSysTick.field("CTRL", "CLKSOURCE").mask();
constexpr uint32_t kCounterMask = 0x00FFFFFFu;
constexpr uint64_t kNsPerSecond = 1000000000ull;

struct SysTickModel;
SysTickModel& model();

uint32_t count_flag(void* context);
uint32_t current(void* context);
void on_ctrl(uint32_t value, void* context);
void on_load(uint32_t value, void* context);
void on_val(uint32_t value, void* context);

constexpr ChipField kCtrlFields[] = {
    {"ENABLE", 0, 1, ChipFieldAccess::kReadWrite, nullptr, on_ctrl},
    {"TICKINT", 1, 1, ChipFieldAccess::kReadWrite, nullptr, on_ctrl},
    {"CLKSOURCE", 2, 1, ChipFieldAccess::kReadWrite, nullptr, on_ctrl},
    {"COUNTFLAG", 16, 1, ChipFieldAccess::kReadOnly, count_flag},
};
constexpr ChipField kLoadFields[] = {{"RELOAD", 0, 24, ChipFieldAccess::kReadWrite, nullptr, on_load}};
constexpr ChipField kValFields[] = {{"CURRENT", 0, 24, ChipFieldAccess::kWriteOnly, current, on_val}};
constexpr ChipRegister kRegisters[] = {
    {"CTRL", 0x0, 0, kCtrlFields},
    {"LOAD", 0x4, 0, kLoadFields},
    {"VAL", 0x8, 0, kValFields},
    {"CALIB", 0xC, 0, {}},
};

struct SysTickModel {
    ChipRegisterFileOf<std::size(kRegisters)> regs{"SysTick", kRegisters, this};
    // Counting state, taken at the last change: VAL was `start_value` at
    // `start_ns`, counting at `hz` (0: stopped) since.
    uint64_t start_ns = 0;
    uint32_t start_value = 0;
    uint32_t hz = 0;
    uint64_t flag_checked_ns = 0;

    bool enabled() const { return (regs.stored(kCtrl) & kEnable) != 0; }
    uint32_t reload() const { return regs.stored(kLoad) & kCounterMask; }
    uint64_t period() const { return uint64_t(reload()) + 1u; }

    uint32_t clock_hz() const {
        const uint32_t hclk = rcc_model_hclk_hz();
        return (regs.stored(kCtrl) & kClkSource) ? hclk : hclk / 8u;
    }

    uint64_t counts_at(uint64_t time_ns) const {
        return time_ns <= start_ns ? 0 : (time_ns - start_ns) * hz / kNsPerSecond;
    }

    // Down from start_value to 0, then from the reload value; a reload of 0
    // stops the counter.
    uint32_t value_at(uint64_t time_ns) const {
        const uint64_t counts = counts_at(time_ns);
        if (counts <= start_value) return start_value - static_cast<uint32_t>(counts);
        if (reload() == 0) return 0;
        return reload() - static_cast<uint32_t>((counts - start_value - 1u) % period());
    }

    // How often the counter went from 1 to 0 within the first `counts`.
    uint64_t zeros(uint64_t counts) const {
        if (counts < start_value || (start_value == 0 && reload() == 0)) return 0;
        return (start_value > 0 ? 1u : 0u) + (reload() == 0 ? 0 : (counts - start_value) / period());
    }

    void restart(uint32_t value) {
        start_ns = host_time_now_ns();
        start_value = value;
        hz = enabled() ? clock_hz() : 0;
    }

    // The host port delivers the kernel tick every HOST_NS_PER_TICK: an
    // interrupting SysTick must agree with it.
    void check_tick() const {
        const uint32_t ctrl = regs.stored(kCtrl);
        if ((ctrl & (kEnable | kTickInt)) != (kEnable | kTickInt)) return;
        if (systick_model_period_ns() != HOST_NS_PER_TICK) {
            vorn_crash("SysTick: interrupt period is not the kernel tick");
        }
    }
};

SysTickModel& model() {
    static SysTickModel instance;
    return instance;
}

uint32_t count_flag(void* context) {
    auto* m = static_cast<SysTickModel*>(context);
    const uint64_t now = host_time_now_ns();
    const bool reached_zero = m->zeros(m->counts_at(now)) > m->zeros(m->counts_at(m->flag_checked_ns));
    m->flag_checked_ns = now;
    return reached_zero ? 1u : 0u;
}

uint32_t current(void* context) {
    return static_cast<SysTickModel*>(context)->value_at(host_time_now_ns());
}

// The counter holds while off and resumes from where it stood; a change of
// clock source counts on at the new rate.
void on_ctrl(uint32_t, void* context) {
    auto* m = static_cast<SysTickModel*>(context);
    m->restart(m->value_at(host_time_now_ns()));
    m->flag_checked_ns = m->start_ns;
    m->check_tick();
}

void on_load(uint32_t, void* context) {
    static_cast<SysTickModel*>(context)->check_tick();
}

// Any write clears the counter (and COUNTFLAG); it reloads on the next
// count.
void on_val(uint32_t, void* context) {
    auto* m = static_cast<SysTickModel*>(context);
    m->restart(0);
    m->flag_checked_ns = host_time_now_ns();
}

}  // namespace

void systick_model_power_on(void) {
    SysTickModel& m = model();
    m.regs.reset();
    m.start_ns = 0;
    m.start_value = 0;
    m.hz = 0;
    m.flag_checked_ns = 0;
    m.regs.map(kSysTick.base, 0x10);
}

uint32_t systick_model_reload(void) {
    return model().reload();
}

bool systick_model_enabled(void) {
    return model().enabled();
}

bool systick_model_interrupt_enabled(void) {
    return (model().regs.stored(kCtrl) & kTickInt) != 0;
}

uint32_t systick_model_clock_hz(void) {
    return model().clock_hz();
}

uint64_t systick_model_period_ns(void) {
    const uint32_t hz = model().clock_hz();
    if (hz == 0) return 0;
    return (uint64_t(model().reload()) + 1u) * kNsPerSecond / hz;
}
