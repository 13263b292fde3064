// Host board: version record and hardware target.

#include <hal/version.h>

#include <core/version.h>

namespace {

// The hardware target number of this board.
constexpr uint8_t kBoardHwTarget = 1;

}  // namespace

const Version* vorn_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t vorn_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

bool vorn_hal_version_do_i_belong_here(void) {
    return vorn_hal_version_get_hw_target() == kBoardHwTarget;
}
