// The processor core's start-up and the jump into another image on the
// STM32U5: the core's steps with the chip's own, flash prefetch and the
// instruction cache at start-up, and what another image must not inherit
// (the dead-battery bit, the cache) when this one leaves.
#include <stm32u5/core.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/flash.h>
#include <stm32u5/regs/icache.h>
#include <stm32u5/regs/pwr.h>

namespace {

using namespace stm32u5;

constexpr uint32_t kFlashAcr = flash::kPeripheral.address("ACR");
constexpr uint32_t kFlashAcrPrften = flash::kPeripheral.field("ACR", "PRFTEN").mask();
constexpr uint32_t kIcacheCr = icache::kPeripheral.address("CR");
constexpr uint32_t kIcacheEn = icache::kPeripheral.field("CR", "EN").mask();
constexpr uint32_t kIcacheCacheinv = icache::kPeripheral.field("CR", "CACHEINV").mask();
constexpr uint32_t kIcacheWaysel = icache::kPeripheral.field("CR", "WAYSEL").mask();
constexpr uint32_t kIcacheSr = icache::kPeripheral.address("SR");
constexpr uint32_t kIcacheBusy = icache::kPeripheral.field("SR", "BUSYF").mask();
constexpr uint32_t kPwrUcpdr = pwr::kPeripheral.address("UCPDR");
constexpr uint32_t kPwrUcpdDbdis = pwr::kPeripheral.field("UCPDR", "UCPD_DBDIS").mask();

// The cache invalidates itself after a reset and on request; it takes no
// configuration change until that is done.
void icache_wait_idle() {
    chip_reg_wait_clear(kIcacheSr, kIcacheBusy);
}

}  // namespace

extern "C" {

void vorn_hal_cortex_init_early(void) {
    cm33::start_cycle_counter();
    chip_reg_set(kFlashAcr, kFlashAcrPrften);
    icache_wait_idle();
    // The way selection takes effect only while the cache is off.
    chip_reg_clear(kIcacheCr, kIcacheWaysel);
    chip_reg_set(kIcacheCr, kIcacheEn);
}

void vorn_hal_cortex_jump(VornHalCortexJumpType type) {
    const uint32_t vector_table = cm33::jump_begin(type);
    chip_reg_clear(kPwrUcpdr, kPwrUcpdDbdis);
    chip_reg_set(kIcacheCr, kIcacheCacheinv);
    icache_wait_idle();
    chip_reg_clear(kIcacheCr, kIcacheEn);
    cm33::jump_end(vector_table);
}

}  // extern "C"
