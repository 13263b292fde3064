// Host board: the crash routine's entry. There are no registers worth
// saving: r0-r11 read as zero; lr is the caller's return address relative
// to the image's load address, so that identical runs give identical
// reports.
#include <core/check.h>

#include <dlfcn.h>
#include <stdint.h>

#include "corvane_kernel.h"

namespace {

// An address as an offset from the load address of the image holding it, so
// that it reads the same in every run whatever address the system chose.
uint32_t image_offset(const void* address) {
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                                     reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace

extern "C" void __vorn_crash_with_message(const char* message) {
    taskDISABLE_INTERRUPTS();
    __vorn_check_message = message;
    for (uint32_t i = 0; i < 12; i++) __vorn_check_registers[i] = 0;
    __vorn_check_registers[12] = image_offset(__builtin_return_address(0));
    __vorn_crash_report();
}

extern "C" void __vorn_crash_implementation(void) {
    __vorn_crash_with_message(__vorn_check_message);
}
