// Host board: the image base is where the program was loaded.
#include <hal/image.h>

// Provided by the linker: the first byte of the executable's image.
extern "C" const char __executable_start[];

extern "C" uintptr_t vorn_hal_image_base(void) {
    return (uintptr_t)__executable_start;
}
