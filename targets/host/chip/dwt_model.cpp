// Host board: the debug control block and DWT models.
#include "dwt_model.h"

#include <stm32u5/regs/cortex.h>

#include "chip/bus.h"
#include "chip/models.h"
#include "chip/peripheral_model.h"
#include "chip/rcc_model.h"
#include "host_port.h"

namespace {

using namespace stm32u5::cortex;

constexpr ChipFieldAccess kRw = ChipFieldAccess::kReadWrite;
constexpr ChipFieldAccess kRo = ChipFieldAccess::kReadOnly;

void on_counter_gate(uint32_t value, void* context);
uint32_t cyccnt(void* context);
void on_cyccnt(uint32_t value, void* context);

// C_DEBUGEN is the debugger's; TRCENA gates the counter.
constexpr ChipFieldOverride kDcbOverrides[] = {
    {"DHCSR", "C_DEBUGEN", kRo},
    {"DEMCR", "TRCENA", kRw, nullptr, on_counter_gate},
};
// CYCCNT: what is written sets the counter (every write, also of the value
// it holds), what is read is the running count.
constexpr ChipFieldOverride kDwtOverrides[] = {
    {"CTRL", "CYCCNTENA", kRw, nullptr, on_counter_gate},
    {"CYCCNT", "CYCCNT", ChipFieldAccess::kWriteOnly, cyccnt, on_cyccnt},
};

constexpr uint32_t kDhcsrOffset = kDcb.offset("DHCSR");
constexpr stm32u5::RegField kDbgkey = kDcb.field("DHCSR", "DBGKEY");
constexpr uint32_t kDebugen = kDcb.field("DHCSR", "C_DEBUGEN").mask();
constexpr uint32_t kTrcena = kDcb.field("DEMCR", "TRCENA").mask();
constexpr uint32_t kCyccntena = kDwt.field("CTRL", "CYCCNTENA").mask();

struct Debug {
    ChipPeripheralFile dcb_file{kDcb, kDcbOverrides, nullptr};
    ChipPeripheralFile dwt{kDwt, kDwtOverrides, nullptr};
    ChipRegisterFile& dcb = dcb_file.file();
    // The counter: `count` at virtual time `since_ns`, counting from there
    // at `hz` when `running`.
    uint32_t count;
    uint64_t since_ns;
    uint32_t hz;
    bool running;
};

Debug* debug;

uint32_t count_now() {
    if (!debug->running) return debug->count;
    const unsigned __int128 elapsed = host_time_now_ns() - debug->since_ns;
    return debug->count + static_cast<uint32_t>(elapsed * debug->hz / 1000000000u);
}

// Settles the count so far and counts on from now, at the core clock of
// now.
void rebase(uint32_t count) {
    debug->count = count;
    debug->since_ns = host_time_now_ns();
    debug->hz = host_chip_core_clock_hz();
    debug->running = (debug->dcb.stored(kDcb.offset("DEMCR")) & kTrcena) != 0 &&
                     (debug->dwt->stored(kDwt.offset("CTRL")) & kCyccntena) != 0;
}

void on_counter_gate(uint32_t value, void* context) {
    (void)value;
    (void)context;
    rebase(count_now());
}

// A change of the core clock takes effect from the first read after it.
uint32_t cyccnt(void* context) {
    (void)context;
    const uint32_t count = count_now();
    if (host_chip_core_clock_hz() != debug->hz) rebase(count);
    return count;
}

void on_cyccnt(uint32_t value, void* context) {
    (void)context;
    rebase(value);
}

uint32_t dcb_read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    return debug->dcb.read(offset, width);
}

// DHCSR takes a write only with DBGKEY in its upper half.
void dcb_write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    if ((offset & ~3u) == kDhcsrOffset && (width != 4 || kDbgkey.get(value) != kDhcsrDbgKey)) return;
    debug->dcb.write(offset, value, width);
}

}  // namespace

void dwt_model_power_on(void) {
    static Debug instance;
    debug = &instance;
    debug->count = 0;
    debug->since_ns = 0;
    debug->hz = 0;
    debug->running = false;
    chip_bus_map("DCB", kDcb.base, kDcb.offset("DEMCR") + 4, dcb_read, dcb_write, nullptr);
    debug->dwt.map(kDwt.offset("CYCCNT") + 4);
}

extern "C" {

uint32_t host_chip_core_clock_hz(void) {
    return rcc_model_hclk_hz();
}

void dwt_model_attach_debugger(bool attached) {
    debug->dcb.hw_write(kDhcsrOffset, kDebugen, attached ? kDebugen : 0);
}

}  // extern "C"
