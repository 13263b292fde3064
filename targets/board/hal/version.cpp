// The image's version record and the board's hardware target.
#include <hal/version.h>

#include <core/version.h>

#ifndef CORVANE_HW_TARGET
#error "CORVANE_HW_TARGET: the build gives the board's hardware target number"
#endif

namespace {

// The hardware target number the build gives this board.
constexpr uint8_t kBoardHwTarget = CORVANE_HW_TARGET;

}  // namespace

const Version* vorn_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t vorn_hal_version_get_hw_target(void) {
    return version_get_target(vorn_hal_version_get_firmware_version());
}

// True only when the target recorded in the running image's version record equals the board's own
// number.
bool vorn_hal_version_do_i_belong_here(void) {
    return vorn_hal_version_get_hw_target() == kBoardHwTarget;
}
