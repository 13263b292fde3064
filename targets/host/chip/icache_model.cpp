// Host board: the instruction cache model.
#include "icache_model.h"

#include <stm32u5/regs/icache.h>

#include "chip/bus.h"
#include "chip/models.h"
#include "chip/peripheral_model.h"
#include "host_port.h"

namespace {

using stm32u5::icache::kPeripheral;

// Declared ahead so the override table below can name them; each runs on a write of its command
// bit with the written value.
void on_cacheinv(uint32_t value, void* context);
void on_clear_busy_end(uint32_t value, void* context);
void on_clear_error(uint32_t value, void* context);

// CACHEINV and the two flag clear bits are write-only commands; their handlers act only when the
// written value is nonzero, so writing 0 does nothing.
constexpr ChipFieldOverride kOverrides[] = {
    {"CR", "CACHEINV", ChipFieldAccess::kWriteOnly, nullptr, on_cacheinv},
    {"FCR", "CBSYENDF", ChipFieldAccess::kWriteOnly, nullptr, on_clear_busy_end},
    {"FCR", "CERRF", ChipFieldAccess::kWriteOnly, nullptr, on_clear_error},
};

constexpr uint32_t kCrOffset = kPeripheral.offset("CR");
constexpr uint32_t kSrOffset = kPeripheral.offset("SR");
constexpr uint32_t kEn = kPeripheral.field("CR", "EN").mask();
constexpr uint32_t kWaysel = kPeripheral.field("CR", "WAYSEL").mask();
constexpr uint32_t kBusy = kPeripheral.field("SR", "BUSYF").mask();
constexpr uint32_t kBusyEnd = kPeripheral.field("SR", "BSYENDF").mask();
constexpr uint32_t kError = kPeripheral.field("SR", "ERRF").mask();

// regs refers into file, so it must stay declared after file: members are built in declaration
// order.
struct Icache {
    ChipPeripheralFile file{kPeripheral, kOverrides, nullptr};
    ChipRegisterFile& regs = file.file();
};

Icache* icache;

// One write clears BUSYF and sets BSYENDF, since the mask covers both bits and the value holds
// only BSYENDF.
void invalidation_done(void* context) {
    (void)context;
    icache->regs.hw_write(kSrOffset, kBusy | kBusyEnd, kBusyEnd);
}

// BUSYF is set and BSYENDF cleared at once; the end comes ICACHE_MODEL_INVALIDATION_NS later, and
// every nonzero CACHEINV write schedules its own end.
void start_invalidation() {
    icache->regs.hw_write(kSrOffset, kBusy | kBusyEnd, kBusy);
    host_event_schedule(host_time_now_ns() + ICACHE_MODEL_INVALIDATION_NS, invalidation_done, nullptr);
}

void on_cacheinv(uint32_t value, void* context) {
    (void)context;
    if (value != 0) start_invalidation();
}

void on_clear_busy_end(uint32_t value, void* context) {
    (void)context;
    if (value != 0) icache->regs.hw_clear(kSrOffset, kBusyEnd);
}

void on_clear_error(uint32_t value, void* context) {
    (void)context;
    if (value != 0) icache->regs.hw_clear(kSrOffset, kError);
}

uint32_t read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    return icache->regs.read(offset, width);
}

// WAYSEL keeps its value while the cache is enabled.
void write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    const uint32_t before = icache->regs.stored(kCrOffset);
    icache->regs.write(offset, value, width);
    // The test uses EN before the write: with EN = 1 and WAYSEL = 1, writing CR = 0 clears EN but
    // WAYSEL reads 1 afterward.
    if (offset == kCrOffset && (before & kEn) != 0) icache->regs.hw_write(kCrOffset, kWaysel, before);
}

}  // namespace

// The instance lives for the process; each power-on resets its registers and maps 0x400 bytes at
// the block's base.
void icache_model_power_on(void) {
    static Icache instance;
    icache = &instance;
    icache->regs.reset();
    chip_bus_map("ICACHE", kPeripheral.base, 0x400, read, write, nullptr);
    // The invalidation after reset (SR resets with BUSYF set).
    host_event_schedule(host_time_now_ns() + ICACHE_MODEL_INVALIDATION_NS, invalidation_done, nullptr);
}

extern "C" {

bool icache_model_enabled(void) {
    return (icache->regs.stored(kCrOffset) & kEn) != 0;
}

// True when WAYSEL reads 0.
bool icache_model_direct_mapped(void) {
    return (icache->regs.stored(kCrOffset) & kWaysel) == 0;
}

}  // extern "C"
