// The image's main: the runtime's start-up road on the main stack.
#include <core/check.h>
#include <core/corvane.h>

int main(void) {
    corvane_main();
    vorn_crash("Kernel is Dead");
}
