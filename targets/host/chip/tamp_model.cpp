// Host board: the tamper and backup-register block. Its registers, the 32
// backup registers included, live in the battery-backed domain
// (backup_domain.h) and keep their values across a reset of the chip; they
// take writes only while the power controller lifts the backup domain's
// protection (PWR DBPR DBP), and return to their reset values when the
// backup domain is reset. The
// privilege and security configuration is held as written (the host bus
// makes every access privileged and secure). No tamper input is wired, so
// no tamper flag is ever set; writing 1 to a bit of SCR clears its flag in
// SR and MISR, and SCR reads 0.
#include <stm32u5/regs/tamp.h>

#include "backup_domain.h"
#include "models.h"
#include "peripheral_model.h"
#include "pwr_model.h"
#include "rcc_model.h"

namespace {

using namespace stm32u5;

constexpr uint32_t kSr = tamp::kPeripheral.offset("SR");
constexpr uint32_t kMisr = tamp::kPeripheral.offset("MISR");
constexpr uint32_t kScr = tamp::kPeripheral.offset("SCR");
constexpr uint32_t kBackupFirst = tamp::kPeripheral.address_at("BKP#R", 0) - tamp::kBase;
constexpr uint32_t kBackupCount = tamp::kPeripheral.reg("BKP#R").count;

class TampModel {
public:
    TampModel() : file_(tamp::kPeripheral, {}, this) { regs().set_write_hook(written); }

    void power_on() {
        file_.map(0x400);
        chip_backup_domain_attach(save, load, this);
        rcc_model_on_reset(RCC_MODEL_BACKUP_DOMAIN, domain_reset, this);
        regs().reset();
        store();
    }

private:
    ChipRegisterFile& regs() { return file_.file(); }

    static bool is_backup(uint32_t offset) { return offset >= kBackupFirst; }

    // Where the domain keeps the register at `offset`.
    static uint32_t& kept(uint32_t offset) {
        ChipBackupDomain& domain = chip_backup_domain();
        if (is_backup(offset)) return domain.tamp_backup[(offset - kBackupFirst) / 4];
        return domain.tamp[offset / 4];
    }

    template <typename Visit>
    static void each_register(Visit visit) {
        for (const RegDef& reg : tamp::kPeripheral.registers) {
            for (uint32_t n = 0; n < reg.count; n++) visit(reg.offset + n * reg.stride);
        }
    }

    void store() {
        each_register([this](uint32_t offset) { kept(offset) = regs().stored(offset); });
    }

    static void written(uint32_t offset, uint32_t before, uint32_t, uint32_t value, void* context) {
        auto* model = static_cast<TampModel*>(context);
        if (!pwr_model_backup_writable()) {
            model->regs().hw_write(offset, 0xFFFFFFFFu, before);
            return;
        }
        if (offset == kScr) {
            model->regs().hw_clear(kSr, value);
            model->regs().hw_clear(kMisr, value);
            model->regs().hw_write(kScr, 0xFFFFFFFFu, 0);
        }
        model->store();
        chip_backup_domain_changed();
    }

    static void domain_reset(void* context) {
        auto* model = static_cast<TampModel*>(context);
        model->regs().reset();
        model->store();
        chip_backup_domain_changed();
    }

    static void save(void* context) { static_cast<TampModel*>(context)->store(); }

    static void load(bool kept_domain, void* context) {
        auto* model = static_cast<TampModel*>(context);
        if (!kept_domain) {
            model->regs().reset();
            model->store();
            return;
        }
        each_register([model](uint32_t offset) { model->regs().hw_write(offset, 0xFFFFFFFFu, kept(offset)); });
    }

    ChipPeripheralFile file_;
};

}  // namespace

void tamp_model_power_on(void) {
    static TampModel model;
    model.power_on();
}
