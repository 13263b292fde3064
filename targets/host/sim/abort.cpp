// The standard library's abort, routed to a crash report: the
// board's program defines abort itself, so every call to it in the image
// (and in the C++ runtime, std::terminate) ends in "AbortHandler".

#include <core/check.h>

#include <stdlib.h>

extern "C" void abort(void) noexcept {
    vorn_crash("AbortHandler");
}
