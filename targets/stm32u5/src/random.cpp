// The true random-number generator, clocked from the 48 MHz internal
// oscillator; one value per call, the generator on only while it is read.
#include <hal/random.h>

#include <core/check.h>
#include <core/mutex.h>
#include <hal/bus.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

#include <stdlib.h>

namespace {

using namespace stm32u5;

// After a seed error the conditioning stage still holds values built on
// the bad seed: they are read and thrown away.
constexpr int kSeedErrorDiscards = 12;
constexpr uint32_t kRngSelHsi48 = 0;

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr RegField kHsi48On = rcc::kPeripheral.field("CR", "HSI48ON");
constexpr RegField kHsi48Rdy = rcc::kPeripheral.field("CR", "HSI48RDY");
constexpr uint32_t kRccCcipr2 = rcc::kPeripheral.address("CCIPR2");
constexpr RegField kRngSel = rcc::kPeripheral.field("CCIPR2", "RNGSEL");

constexpr uint32_t kCr = rng::kPeripheral.address("CR");
constexpr uint32_t kSr = rng::kPeripheral.address("SR");
constexpr uint32_t kDr = rng::kPeripheral.address("DR");
constexpr RegField kRngEn = rng::kPeripheral.field("CR", "RNGEN");
constexpr RegField kDrdy = rng::kPeripheral.field("SR", "DRDY");
constexpr RegField kCeis = rng::kPeripheral.field("SR", "CEIS");
constexpr RegField kSeis = rng::kPeripheral.field("SR", "SEIS");

VornMutex* mutex;

// The error flags are cleared by writing 0 to them; writing 1 leaves them.
void clear_flag(RegField flag) {
    chip_reg_write(kSr, (kCeis.mask() | kSeis.mask()) & ~flag.mask());
}

uint32_t read_value() {
    for (;;) {
        const uint32_t sr = chip_reg_read(kSr);
        if (kCeis.get(sr)) {
            clear_flag(kCeis);
        } else if (kSeis.get(sr)) {
            clear_flag(kSeis);
            for (int i = 0; i < kSeedErrorDiscards; i++) (void)chip_reg_read(kDr);
        } else if (kDrdy.get(sr)) {
            return chip_reg_read(kDr);
        }
    }
}

uint32_t generate() {
    chip_reg_set(kCr, kRngEn.mask());
    const uint32_t value = read_value();
    chip_reg_clear(kCr, kRngEn.mask());
    return value;
}

}  // namespace

extern "C" {

void vorn_hal_random_init(void) {
    vorn_hal_bus_enable(VornHalBusRNG);
    // The kernel clock must run, or the generator reports a clock error
    // for ever.
    chip_reg_set(kRccCr, kHsi48On.mask());
    chip_reg_wait_set(kRccCr, kHsi48Rdy.mask());
    chip_reg_modify(kRccCcipr2, kRngSel.mask(), kRngSel.shifted(kRngSelHsi48));
    mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    srand(generate());
}

uint32_t vorn_hal_random_get(void) {
    vorn_check(vorn_mutex_acquire(mutex, VornWaitForever) == VornStatusOk);
    const uint32_t value = generate();
    vorn_check(vorn_mutex_release(mutex) == VornStatusOk);
    return value;
}

}  // extern "C"
