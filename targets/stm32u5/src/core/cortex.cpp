// Processor core services: cycle-counter delays and timeouts, system reset,
// the jump into another image, the debugger's presence, and the interrupt
// controller's line and level helpers.
#include <hal/cortex.h>

#include <core/check.h>

#include <stm32u5/core.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/cortex.h>

namespace {

using namespace stm32u5::cortex;
using stm32u5::RegField;

// DEMCR's TRCENA powers the DWT, whose cycle counter does not count without it; MON_EN also
// enables the debug monitor exception, which DebugMon_Handler takes.
constexpr uint32_t kDemcr = kDcb.address("DEMCR");
constexpr uint32_t kDemcrTrace = kDcb.field("DEMCR", "TRCENA").mask() | kDcb.field("DEMCR", "MON_EN").mask();
constexpr uint32_t kDhcsr = kDcb.address("DHCSR");
constexpr RegField kDhcsrDebugen = kDcb.field("DHCSR", "C_DEBUGEN");
constexpr uint32_t kDwtCtrl = kDwt.address("CTRL");
constexpr uint32_t kDwtCyccntena = kDwt.field("CTRL", "CYCCNTENA").mask();
// CYCCNT is a free-running 32-bit count. Every delay and timer below works on unsigned differences
// of it, so a wrap between start and now still gives the right elapsed count while an interval
// stays under 2^32 cycles.
constexpr uint32_t kDwtCyccnt = kDwt.address("CYCCNT");

constexpr uint32_t kAircr = kScb.address("AIRCR");
// A write to AIRCR is ignored unless VECTKEY carries the key, so the system reset puts the key
// into every write.
constexpr RegField kAircrVectkey = kScb.field("AIRCR", "VECTKEY");
constexpr RegField kAircrPrigroup = kScb.field("AIRCR", "PRIGROUP");
constexpr uint32_t kAircrSysresetreq = kScb.field("AIRCR", "SYSRESETREQ").mask();
constexpr uint32_t kVtor = kScb.address("VTOR");
constexpr uint32_t kIcsr = kScb.address("ICSR");
constexpr RegField kIcsrVectactive = kScb.field("ICSR", "VECTACTIVE");
constexpr uint32_t kSysTickCtrl = kSysTick.address("CTRL");

// Bank 0 of each NVIC bit register; bank_address steps from here to the bank that holds a given
// line.
constexpr uint32_t kIser0 = kNvic.address_at("ISER#", 0);
constexpr uint32_t kIcer0 = kNvic.address_at("ICER#", 0);
constexpr uint32_t kIcpr0 = kNvic.address_at("ICPR#", 0);
constexpr uint32_t kIpr0 = kNvic.address_at("IPR#", 0);
// The first byte of SHPR1 belongs to exception 4, so set_exception_level indexes from here with
// exception - 4.
constexpr uint32_t kShpr1 = kScb.address_at("SHPR#", 1);
// Interrupt lines 0-159: the controller's first five banks.
constexpr uint32_t kJumpIrqBanks = 5;

constexpr uint32_t kJumpTargets[] = {
    0x0BF90000u,  // VornHalCortexJumpDFU: the system-memory boot loader
    0x20000000u,  // VornHalCortexJumpSRAM
    0x08000000u,  // VornHalCortexJumpFlash
};

// Integer megahertz: a 160 MHz core clock gives 160. The core clock must be at least 1 MHz,
// because check_timeout and vorn_hal_cortex_max_timeout_us divide by this value.
uint32_t cycles_per_us() {
    return board_core_clock_hz() / 1000000u;
}

// The count only advances after start_cycle_counter has run.
uint32_t cycle_counter() {
    return chip_reg_read(kDwtCyccnt);
}

// Keeps us * cycles_per_us() under 2^32. At 160 cycles per microsecond the limit is 0xFFFFFFFF /
// 160 = 26843545, so the longest delay or timer is just under 26.8 s.
void check_timeout(uint32_t us) {
    vorn_check(us < 0xFFFFFFFFu / cycles_per_us());
}

// One bit of a bank of the controller's bit registers.
uint32_t bank_address(uint32_t bank0, uint32_t line) {
    return bank0 + 4u * (line / 32u);
}

uint32_t bank_bit(uint32_t line) {
    return 1u << (line % 32u);
}

}  // namespace

namespace cm33 {

// ISER, ICER and ICPR act only on the bits written as 1, so a single-bit write touches only this
// line and needs no read-modify-write.
void nvic_enable(uint32_t line) {
    chip_reg_write(bank_address(kIser0, line), bank_bit(line));
}

void nvic_disable(uint32_t line) {
    chip_reg_write(bank_address(kIcer0, line), bank_bit(line));
    // The barrier follows the write, so the disable is complete before the caller goes on.
    board_core_barrier();
}

void nvic_clear_pending(uint32_t line) {
    chip_reg_write(bank_address(kIcpr0, line), bank_bit(line));
}

// The field splits at PRIGROUP: bits [7:PRIGROUP+1] the group (preemption)
// priority, the rest the sub-priority, of which only the upper
// kNvicPriorityBits are implemented. The level goes into the group part.
uint32_t priority_field(uint32_t level) {
    // With four implemented bits and PRIGROUP 3, lowest_implemented is 4 and the shift is 4, so
    // level 10 becomes 0xA0. With PRIGROUP 5 the shift is 6, and level 10 becomes 0x280 & 0xFF =
    // 0x80: any level too wide for the group field loses its top bits.
    const uint32_t prigroup = kAircrPrigroup.get(chip_reg_read(kAircr));
    const uint32_t lowest_implemented = 8u - kNvicPriorityBits;
    // The shift is the larger of PRIGROUP + 1 and the lowest implemented bit, so the level never
    // lands in bits that are not implemented.
    const uint32_t shift = prigroup + 1u > lowest_implemented ? prigroup + 1u : lowest_implemented;
    return (level << shift) & 0xFFu;
}

void nvic_set_level(uint32_t line, uint32_t level) {
    // The priority registers are byte-addressable with one byte per line, so line n's byte is at
    // kIpr0 + n.
    chip_reg_write8(kIpr0 + line, static_cast<uint8_t>(priority_field(level)));
}

void set_exception_level(uint32_t exception, uint32_t level) {
    // Only exceptions 4 to 15 have a byte in SHPR1 to SHPR3; any other number fails the check.
    vorn_check(exception >= 4 && exception <= 15);
    chip_reg_write8(kShpr1 + (exception - 4u), static_cast<uint8_t>(priority_field(level)));
}

uint32_t active_exception() {
    // VECTACTIVE reads 0 in thread mode and otherwise gives the active exception number, where
    // external line n is n + 16.
    return kIcsrVectactive.get(chip_reg_read(kIcsr));
}

void start_cycle_counter() {
    // The trace blocks are enabled first, then the count is zeroed, then counting is started.
    chip_reg_set(kDemcr, kDemcrTrace);
    chip_reg_write(kDwtCyccnt, 0);
    chip_reg_set(kDwtCtrl, kDwtCyccntena);
}

uint32_t jump_begin(VornHalCortexJumpType type) {
    // type indexes kJumpTargets, so any value of 3 or more crashes before any state is touched.
    if (static_cast<uint32_t>(type) >= sizeof(kJumpTargets) / sizeof(kJumpTargets[0])) {
        vorn_crash("Invalid parameter");
    }
    // Interrupts are masked, SysTick is stopped, and every line in banks 0 to 4 is disabled and
    // its pending bit cleared, so nothing of this image is left pending for the next one. The
    // address returned goes to jump_end, with the chip's own steps in between.
    board_core_disable_interrupts();
    chip_reg_write(kSysTickCtrl, 0);
    for (uint32_t bank = 0; bank < kJumpIrqBanks; bank++) {
        chip_reg_write(kIcer0 + 4u * bank, 0xFFFFFFFFu);
        chip_reg_write(kIcpr0 + 4u * bank, 0xFFFFFFFFu);
    }
    return kJumpTargets[type];
}

void jump_end(uint32_t vector_table) {
    // VTOR must point at the new table before the jump, so that the next image's exceptions use
    // it. The barrier makes the write take effect first. Reaching the crash means board_core_jump
    // returned.
    chip_reg_write(kVtor, vector_table);
    board_core_barrier();
    board_core_jump(vector_table);
    vorn_crash("Jump failed");
}

}  // namespace cm33

extern "C" {

uint32_t vorn_hal_cortex_instructions_per_microsecond(void) {
    return cycles_per_us();
}

uint32_t vorn_hal_cortex_max_timeout_us(void) {
    // The - 1 keeps the result strictly under check_timeout's limit: at 160 cycles per microsecond
    // this gives 26843544.
    return 0xFFFFFFFFu / cycles_per_us() - 1u;
}

void vorn_hal_cortex_delay_us(uint32_t us) {
    check_timeout(us);
    const uint32_t start = cycle_counter();
    const uint32_t cycles = us * cycles_per_us();
    // elapsed is recomputed from the live counter on each pass, and the spin hint is given the
    // cycles still left.
    for (uint32_t elapsed = 0; elapsed < cycles; elapsed = cycle_counter() - start) {
        board_core_spin_hint(cycles - elapsed);
    }
}

VornHalCortexTimer vorn_hal_cortex_timer_get(uint32_t timeout_us) {
    check_timeout(timeout_us);
    // A timer is just the start count and its length in cycles; it holds no other state.
    return {cycle_counter(), timeout_us * cycles_per_us()};
}

bool vorn_hal_cortex_timer_is_expired(VornHalCortexTimer cortex_timer) {
    return cycle_counter() - cortex_timer.start >= cortex_timer.value;
}

bool vorn_hal_cortex_timer_poll(VornHalCortexTimer cortex_timer) {
    const uint32_t elapsed = cycle_counter() - cortex_timer.start;
    if (elapsed >= cortex_timer.value) return true;
    // Unlike vorn_hal_cortex_timer_is_expired, a poll that is not yet expired pauses, bounded by
    // the cycles that remain.
    board_core_poll_pause(cortex_timer.value - elapsed);
    return false;
}

void vorn_hal_cortex_system_reset(void) {
    board_core_barrier();
    // PRIGROUP is read back and rewritten, so the reset request leaves the priority grouping as it
    // was.
    const uint32_t prigroup = chip_reg_read(kAircr) & kAircrPrigroup.mask();
    chip_reg_write(kAircr, kAircrVectkey.shifted(kAircrVectKey) | prigroup | kAircrSysresetreq);
    board_core_barrier();
    // The loop waits for the reset to take effect; the function never returns.
    for (;;) board_core_wait_for_interrupt();
}

bool vorn_hal_cortex_is_debugger_attached(void) {
    // C_DEBUGEN is set while a debugger has halting debug enabled.
    return kDhcsrDebugen.get(chip_reg_read(kDhcsr)) != 0;
}

}  // extern "C"
