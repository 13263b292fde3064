// Host board: version record and hardware target.

#include <hal/version.h>

#include <host_version.h>

#include <core/version.h>

#ifndef CORVANE_HW_TARGET
#error "CORVANE_HW_TARGET: the build gives the board's hardware target number"
#endif

namespace {

// The hardware target number of this board: the build's constant, the same
// the image's version record carries.
constexpr uint8_t kBoardHwTarget = CORVANE_HW_TARGET;

const Version* image_record;

}  // namespace

void host_version_set_record(const Version* record) {
    image_record = record;
}

const Version* vorn_hal_version_get_firmware_version(void) {
    return image_record != nullptr ? image_record : version_get();
}

uint8_t vorn_hal_version_get_hw_target(void) {
    return version_get_target(vorn_hal_version_get_firmware_version());
}

bool vorn_hal_version_do_i_belong_here(void) {
    return vorn_hal_version_get_hw_target() == kBoardHwTarget;
}
