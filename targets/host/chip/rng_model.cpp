// Host board: the true random-number generator. Enabled (CR RNGEN) with its
// kernel clock running, it has a first value after its start-up and the
// next one shortly after each read of DR. A kernel clock that does not run,
// or runs below HCLK / 32, is a clock error (SR CECS, and CEIS until
// cleared) unless CED is set: no data while it lasts. A seed error (SECS,
// SEIS) holds the data until SEIS is cleared and twelve values are read
// from DR. CEIS and SEIS are cleared by writing 0 to them.
#include "rng_model.h"

#include <stm32u5/irq.h>
#include <stm32u5/regs/rng.h>

#include "models.h"
#include "peripheral_model.h"
#include "host_port.h"
#include "rcc_model.h"

namespace {

using namespace stm32u5;
using rng::kPeripheral;

constexpr uint64_t kStartupNs = 40000;  // first value after enabling
constexpr uint64_t kNextValueNs = 1000;
constexpr uint32_t kSeedRecoveryReads = 12;

constexpr uint32_t kCr = kPeripheral.offset("CR");
constexpr RegField kRngEn = kPeripheral.field("CR", "RNGEN");
constexpr RegField kIe = kPeripheral.field("CR", "IE");
constexpr RegField kCed = kPeripheral.field("CR", "CED");

struct RngModel {
    bool data_ready = false;
    bool clock_error = false;  // CECS
    bool clock_flag = false;   // CEIS
    bool seed_error = false;   // SECS
    bool seed_flag = false;    // SEIS
    uint32_t recovery_reads = 0;
    uint32_t event = 0;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t value = 0;
    uint32_t discarded = 0;
    uint32_t delivered = 0;
    uint32_t clock_errors = 0;
};

RngModel& model() {
    static RngModel instance;
    return instance;
}

ChipRegisterFile& regs();

bool enabled() {
    return kRngEn.get(regs().stored(kCr)) != 0;
}

void raise_if_enabled() {
    const RngModel& m = model();
    if (kIe.get(regs().stored(kCr)) && (m.data_ready || m.clock_flag || m.seed_flag)) {
        host_irq_set_pending(irq("RNG"));
    }
}

void cancel() {
    RngModel& m = model();
    if (m.event != 0) host_event_cancel(m.event);
    m.event = 0;
}

uint32_t next_value() {
    // xorshift64*: a reproducible stream.
    uint64_t& x = model().state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
}

// The clock check as the generator runs it: kernel clock present and at
// least HCLK / 32.
void check_clock() {
    RngModel& m = model();
    const uint32_t kernel = rcc_model_rng_kernel_hz();
    const bool bad =
        enabled() && !kCed.get(regs().stored(kCr)) && (kernel == 0 || uint64_t(kernel) * 32u < rcc_model_hclk_hz());
    if (bad && !m.clock_error) {
        m.clock_errors++;
        m.clock_flag = true;
        m.data_ready = false;
        cancel();
        raise_if_enabled();
    }
    m.clock_error = bad;
}

void generated(void*);

// Schedules the next value when the generator can make one.
void schedule(uint64_t delay_ns) {
    RngModel& m = model();
    check_clock();
    if (!enabled() || m.clock_error || m.seed_error || m.data_ready || m.event != 0) return;
    m.event = host_event_schedule(host_time_now_ns() + delay_ns, generated, nullptr);
}

void generated(void*) {
    RngModel& m = model();
    m.event = 0;
    check_clock();
    if (!enabled() || m.clock_error || m.seed_error) return;
    m.value = next_value();
    m.data_ready = true;
    raise_if_enabled();
}

uint32_t read_drdy(void*) {
    check_clock();
    schedule(kNextValueNs);
    return model().data_ready ? 1u : 0u;
}

uint32_t read_cecs(void*) {
    check_clock();
    return model().clock_error ? 1u : 0u;
}

uint32_t read_secs(void*) {
    return model().seed_error ? 1u : 0u;
}

uint32_t read_ceis(void*) {
    check_clock();
    return model().clock_flag ? 1u : 0u;
}

uint32_t read_seis(void*) {
    return model().seed_flag ? 1u : 0u;
}

// Writing 0 clears the flag; 1 leaves it.
void write_ceis(uint32_t value, void*) {
    if (value == 0) model().clock_flag = false;
}

void write_seis(uint32_t value, void*) {
    if (value == 0) model().seed_flag = false;
}

// A read of DR takes the value; during a seed-error recovery it counts
// towards the twelve.
uint32_t read_dr(void*) {
    RngModel& m = model();
    if (m.seed_error) {
        if (!m.seed_flag) {
            m.discarded++;
            if (++m.recovery_reads >= kSeedRecoveryReads) {
                m.seed_error = false;
                m.recovery_reads = 0;
                schedule(kNextValueNs);
            }
        }
        return 0;
    }
    if (!m.data_ready) return 0;
    m.data_ready = false;
    m.delivered++;
    const uint32_t value = m.value;
    schedule(kNextValueNs);
    return value;
}

void on_enable(uint32_t value, void*) {
    RngModel& m = model();
    cancel();
    m.data_ready = false;
    if (value) {
        schedule(kStartupNs);
    } else {
        m.clock_error = false;
    }
}

constexpr auto kRo = ChipFieldAccess::kReadOnly;
constexpr auto kWo = ChipFieldAccess::kWriteOnly;

constexpr ChipFieldOverride kOverrides[] = {
    {"CR", "RNGEN", ChipFieldAccess::kReadWrite, nullptr, on_enable},
    {"SR", "DRDY", kRo, read_drdy},
    {"SR", "CECS", kRo, read_cecs},
    {"SR", "SECS", kRo, read_secs},
    {"SR", "CEIS", kWo, read_ceis, write_ceis},
    {"SR", "SEIS", kWo, read_seis, write_seis},
    {"DR", "RNDATA", kRo, read_dr},
};

ChipRegisterFile& regs() {
    static ChipPeripheralFile file{kPeripheral, kOverrides, nullptr};
    return file.file();
}

// The generator back to its reset state; the test counters stay.
void reset(void*) {
    RngModel& m = model();
    cancel();
    m = RngModel{.discarded = m.discarded, .delivered = m.delivered, .clock_errors = m.clock_errors};
    regs().reset();
}

}  // namespace

void rng_model_power_on(void) {
    reset(nullptr);
    regs().map(kPeripheral.base, 0x400);
    rcc_model_on_reset(kPeripheral.base, reset, nullptr);
}

void rng_model_inject_seed_error(void) {
    RngModel& m = model();
    cancel();
    m.seed_error = true;
    m.seed_flag = true;
    m.data_ready = false;
    m.recovery_reads = 0;
    raise_if_enabled();
}

uint32_t rng_model_discarded(void) {
    return model().discarded;
}

uint32_t rng_model_delivered(void) {
    return model().delivered;
}

uint32_t rng_model_clock_errors(void) {
    return model().clock_errors;
}
