// Runtime start-up and the background work of the "Init" thread.

#include <core/init.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <corvane_kernel.h>

namespace {

// Start-up calls must come from thread context before the scheduler is started. An interrupt,
// masked interrupts or a started scheduler are fatal.
void init_check_context() {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

void vorn_init(void) {
    init_check_context();
    vorn_thread_init();
    vorn_log_init();
    vorn_record_init();
}

void vorn_run(void) {
    init_check_context();
    // The kernel call takes over and is not expected to return when the scheduler starts.
    vTaskStartScheduler();
}

void vorn_background(void) {
    // vorn_thread_scrub is treated as never returning.
    vorn_thread_scrub();
    __builtin_unreachable();
}
