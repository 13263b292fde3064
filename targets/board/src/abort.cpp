// The C library's abort, routed to a crash report "AbortHandler" (a failed
// standard assertion reaches the crash routine through the runtime itself).
#include <core/check.h>

#include <stdlib.h>

extern "C" void abort(void) {
    vorn_crash("AbortHandler");
}
