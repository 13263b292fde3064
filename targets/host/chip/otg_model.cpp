// Host board: the USB high-speed controller's general core configuration.
// The detection status bits stay 0 (nothing is plugged in); the VBUS-valid
// override bits the map leaves out (23, 24) are held like the others.
#include "otg_model.h"

#include <stm32u5/regs/otg.h>

#include "models.h"
#include "rcc_model.h"
#include "register_file.h"

namespace {

using stm32u5::otg::kPeripheral;

constexpr uint32_t kGccfg = kPeripheral.offset("GCCFG");

constexpr ChipField kGccfgFields[] = {
    {"DCDET", 0, 1, ChipFieldAccess::kReadOnly},         {"PDET", 1, 1, ChipFieldAccess::kReadOnly},
    {"SDET", 2, 1, ChipFieldAccess::kReadOnly},          {"PS2DET", 3, 1, ChipFieldAccess::kReadOnly},
    {"PWRDWN", 16, 1, ChipFieldAccess::kReadWrite},      {"BCDEN", 17, 1, ChipFieldAccess::kReadWrite},
    {"DCDEN", 18, 1, ChipFieldAccess::kReadWrite},       {"PDEN", 19, 1, ChipFieldAccess::kReadWrite},
    {"SDEN", 20, 1, ChipFieldAccess::kReadWrite},        {"VBDEN", 21, 1, ChipFieldAccess::kReadWrite},
    {"VBVALEXTOEN", 23, 1, ChipFieldAccess::kReadWrite}, {"VBVALOVAL", 24, 1, ChipFieldAccess::kReadWrite},
};
constexpr ChipRegister kRegisters[] = {
    {"GCCFG", kGccfg, kPeripheral.reg("GCCFG").reset, kGccfgFields},
};

ChipRegisterFileOf<std::size(kRegisters)>& regs() {
    static ChipRegisterFileOf<std::size(kRegisters)> file{"OTG_HS", kRegisters, nullptr};
    return file;
}

}  // namespace

void otg_model_power_on(void) {
    regs().reset();
    regs().map(kPeripheral.base, 0x1000);
    rcc_model_on_reset(
        kPeripheral.base, [](void*) { regs().reset(); }, nullptr);
}

uint32_t otg_model_gccfg(void) {
    return regs().stored(kGccfg);
}
