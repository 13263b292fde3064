// The runtime scenarios both boards run: threads, log, heap, primitives,
// event loop and timers, records and pub/sub, cycle-counter timeouts, and
// crash reports.

// The standard assertion stays active in every build type here.
#undef NDEBUG
#include <assert.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <core/timer.h>
#include <hal/cortex.h>

#include <string.h>

#include "scenario.h"

namespace {

// Tag on every line this file logs, so the host and emulated logs can be compared line by line.
constexpr const char* kTag = "Scenario";
constexpr uint32_t kStack = 2048;

// Allocates, prioritises and starts a thread in one call; the caller keeps the handle and must
// pass it to finish.
VornThread* start(const char* name, VornThreadCallback callback, void* context, VornThreadPriority priority) {
    VornThread* thread = vorn_thread_alloc_ex(name, kStack, callback, context);
    vorn_thread_set_priority(thread, priority);
    vorn_thread_start(thread);
    return thread;
}

// Joins before freeing, so a thread is never freed while it can still run.
void finish(VornThread* thread) {
    vorn_thread_join(thread);
    vorn_thread_free(thread);
}

// ---- threads -------------------------------------------------------------

void thread_state_changed(VornThread* thread, VornThreadState state, void* context) {
    (void)thread;
    // The state is printed as a plain integer, so both boards print the same number for the same
    // transition.
    VORN_LOG_I(kTag, "%s: state %d", static_cast<const char*>(context), static_cast<int>(state));
}

// The yield between the two lines gives other ready threads a chance to run. The return code is
// the name's length, so the joins below log 3 for "Low", 6 for "Normal" and 4 for "High".
int32_t thread_worker(void* context) {
    const char* name = static_cast<const char*>(context);
    VORN_LOG_I(kTag, "%s runs", name);
    vorn_thread_yield();
    VORN_LOG_I(kTag, "%s ends", name);
    return static_cast<int32_t>(strlen(name));
}

int32_t thread_flag_waiter(void* context) {
    (void)context;
    // 0x5 with WaitAll needs both 0x1 and 0x4, so the scenario's first set alone does not wake
    // this thread.
    const uint32_t flags = vorn_thread_flags_wait(0x5, VornFlagWaitAll, VornWaitForever);
    VORN_LOG_I(kTag, "waiter woke with flags 0x%lx", static_cast<unsigned long>(flags));
    // Nobody sets 0x8, so this wait ends after 3 ticks. The value is printed signed so that an
    // error code shows as a negative number.
    const uint32_t timed_out = vorn_thread_flags_wait(0x8, VornFlagWaitAny, 3);
    VORN_LOG_I(kTag, "second wait: %ld", static_cast<long>(static_cast<int32_t>(timed_out)));
    return 0;
}

void scenario_threads() {
    // Started in rising priority while the scenario outranks them all: once
    // it steps back they run highest first.
    const struct {
        const char* name;
        VornThreadPriority priority;
    } workers[] = {
        {"Low", VornThreadPriorityLow}, {"Normal", VornThreadPriorityNormal}, {"High", VornThreadPriorityHigh}};
    // Each worker gets its state callback and context before it starts, so its very first state
    // change is logged too.
    VornThread* threads[3];
    for (size_t i = 0; i < 3; i++) {
        threads[i] = vorn_thread_alloc_ex(workers[i].name, kStack, thread_worker, const_cast<char*>(workers[i].name));
        vorn_thread_set_priority(threads[i], workers[i].priority);
        vorn_thread_set_state_callback(threads[i], thread_state_changed);
        vorn_thread_set_state_context(threads[i], const_cast<char*>(workers[i].name));
    }
    // With its own priority raised above every worker, starting them does not preempt this thread,
    // and "all three started" comes before any worker line.
    vorn_thread_set_current_priority(VornThreadPriorityIsr);
    for (VornThread* thread : threads) vorn_thread_start(thread);
    VORN_LOG_I(kTag, "all three started");
    // Back at its own priority. The joins below then block this thread, which leaves the workers
    // to run.
    vorn_thread_set_current_priority(VornThreadPriorityInit);
    // Joined in start order (Low, Normal, High). Each return code is read after its join and
    // before its free.
    for (size_t i = 0; i < 3; i++) {
        vorn_thread_join(threads[i]);
        VORN_LOG_I(kTag, "%s returned %ld", workers[i].name,
                   static_cast<long>(vorn_thread_get_return_code(threads[i])));
        vorn_thread_free(threads[i]);
    }

    VornThread* waiter = start("Waiter", thread_flag_waiter, nullptr, VornThreadPriorityNormal);
    // The flags calls take the thread handle itself, cast to an id.
    VornThreadId waiter_id = reinterpret_cast<VornThreadId>(waiter);
    // Logs what vorn_thread_flags_set returns for the first bit, while the waiter still lacks 0x4.
    VORN_LOG_I(kTag, "set 0x1: 0x%lx", static_cast<unsigned long>(vorn_thread_flags_set(waiter_id, 0x1)));
    // Logged before the set, so this line comes before anything the waiter logs once it wakes.
    VORN_LOG_I(kTag, "set 0x4");
    vorn_thread_flags_set(waiter_id, 0x4);
    // Returns only after the waiter's 3-tick second wait has timed out.
    finish(waiter);
}

// ---- log -----------------------------------------------------------------

void scenario_log() {
    VORN_LOG_E(kTag, "error %d", -12);
    VORN_LOG_W(kTag, "warning %u", 34u);
    // Exercises width and precision: "left" padded to six on the right, "right" padded to six on
    // the left, and "truncated" cut to "tru".
    VORN_LOG_I(kTag, "info %s|%-6s|%6s|%.3s", "text", "left", "right", "truncated");
    VORN_LOG_D(kTag, "debug is below the default level");
    // Trace admits both debug and trace, so the next two lines print.
    vorn_log_set_level(VornLogLevelTrace);
    VORN_LOG_D(kTag, "debug 0x%08lx %lx %c%c %%", 0xBEEFUL, 0x1234UL, 'o', 'k');
    // The minimum is written as -2147483647L - 1 so that it stays a long on both boards; the last
    // value is the largest 32-bit unsigned.
    VORN_LOG_T(kTag, "trace %05d %ld %lu", 42, -2147483647L - 1, 4294967295UL);
    // Back to info: the trace line below must not appear.
    vorn_log_set_level(VornLogLevelInfo);
    VORN_LOG_T(kTag, "trace is below the level again");
    // Raw output skips tag and level; the line is ended by hand with "\r\n".
    vorn_log_puts("raw: ");
    vorn_log_putu32(4294967295u);
    vorn_log_puts(" ");
    vorn_log_puthex32(0xDEADBEEFu);
    vorn_log_puts(" ");
    // Zero is checked on its own, since a hex writer must still print digits for it.
    vorn_log_puthex32(0);
    vorn_log_puts("\r\n");
}

// ---- heap ----------------------------------------------------------------

void put_block_cost(const char* what, size_t before) {
    // The cost is what the heap lost, so allocator overhead and rounding are included, not just
    // the requested size.
    VORN_LOG_I(kTag, "%s takes %lu bytes", what, static_cast<unsigned long>(before - xPortGetFreeHeapSize()));
}

void scenario_heap() {
    // The heap exists from its first allocation on.
    void* first = memmgr_malloc(32);
    VORN_LOG_I(kTag, "heap total %lu", static_cast<unsigned long>(xPortGetTotalHeapSize()));
    // Baseline taken with `first` still allocated, so that heap creation is not counted in the
    // comparison below.
    const size_t start = xPortGetFreeHeapSize();
    const size_t sizes[] = {1, 8, 9, 100};
    void* blocks[4];
    for (size_t i = 0; i < 4; i++) {
        const size_t before = xPortGetFreeHeapSize();
        blocks[i] = memmgr_malloc(sizes[i]);
        // Builds "malloc(N)" by hand. Digits are collected least significant first, then copied
        // back reversed, so 100 gives "001" and then "malloc(100)". The n == 0 test makes a size
        // of 0 still yield one digit.
        char what[24] = "malloc(";
        char digits[8];
        size_t n = 0;
        for (size_t value = sizes[i]; value != 0 || n == 0; value /= 10)
            digits[n++] = static_cast<char>('0' + value % 10);
        size_t length = strlen(what);
        while (n > 0) what[length++] = digits[--n];
        what[length++] = ')';
        what[length] = '\0';
        put_block_cost(what, before);
    }
    // Grows a 4-byte block to 12, then checks that the first 4 bytes survive and that bytes 4..11
    // read as zero.
    uint8_t* grown = static_cast<uint8_t*>(memmgr_malloc(4));
    memcpy(grown, "abcd", 4);
    grown = static_cast<uint8_t*>(memmgr_realloc(grown, 12));
    bool zero_tail = true;
    for (size_t i = 4; i < 12; i++) zero_tail = zero_tail && grown[i] == 0;
    // %.4s because the block holds no terminating NUL.
    VORN_LOG_I(kTag, "realloc keeps \"%.4s\", zero tail %d", reinterpret_cast<char*>(grown), zero_tail);
    memmgr_free(grown);
    char* copy = memmgr_strdup("duplicate");
    VORN_LOG_I(kTag, "strdup \"%s\"", copy);
    memmgr_free(copy);
    // Blocks are freed in allocation order, not reverse, and the free figure must still return
    // exactly to the baseline.
    for (void* block : blocks) memmgr_free(block);
    VORN_LOG_I(kTag, "all freed: %d", xPortGetFreeHeapSize() == start);
    // The minimum ever free must lie below the baseline, since the blocks above were live together
    // at one point.
    VORN_LOG_I(kTag, "watermark below start: %d", xPortGetMinimumEverFreeHeapSize() < start);
    // Freed last, after the comparisons that assumed it was still allocated.
    memmgr_free(first);
}

// ---- primitives ----------------------------------------------------------

struct PrimitiveShared {
    // Objects used by both threads. They live on the scenario's stack, so the peer is joined
    // before any is freed.
    VornMutex* mutex;
    VornSemaphore* semaphore;
    VornMessageQueue* queue;
    VornEventFlag* flag;
    VornStreamBuffer* stream;
};

int32_t primitive_peer(void* context) {
    auto* shared = static_cast<PrimitiveShared*>(context);
    // Tries for only 5 ticks on the mutex the scenario took, and logs the resulting status.
    VORN_LOG_I(kTag, "peer: mutex while held: %d", vorn_mutex_acquire(shared->mutex, 5));
    // Blocks until the scenario releases the semaphore.
    VORN_LOG_I(kTag, "peer: semaphore: %d", vorn_semaphore_acquire(shared->semaphore, VornWaitForever));
    uint32_t message = 0;
    // Drains the queue until a 20-tick wait finds nothing; that quiet spell covers the scenario's
    // 25 ms delay.
    while (vorn_message_queue_get(shared->queue, &message, 20) == VornStatusOk) {
        VORN_LOG_I(kTag, "peer: message %lu", static_cast<unsigned long>(message));
    }
    // Needs both 0x1 and 0x2, which the scenario sets in two separate calls.
    const uint32_t flags = vorn_event_flag_wait(shared->flag, 0x3, VornFlagWaitAll, VornWaitForever);
    VORN_LOG_I(kTag, "peer: event flags 0x%lx", static_cast<unsigned long>(flags));
    char text[16] = {};
    // Reads at most 15 bytes into the zeroed 16-byte buffer, so the text stays NUL-terminated for
    // %s.
    const size_t received = vorn_stream_buffer_receive(shared->stream, text, sizeof(text) - 1, VornWaitForever);
    VORN_LOG_I(kTag, "peer: stream %lu \"%s\"", static_cast<unsigned long>(received), text);
    return 0;
}

void scenario_primitives() {
    PrimitiveShared shared = {vorn_mutex_alloc(VornMutexTypeNormal), vorn_semaphore_alloc(2, 0),
                              vorn_message_queue_alloc(2, sizeof(uint32_t)), vorn_event_flag_alloc(),
                              vorn_stream_buffer_alloc(32, 1)};
    VORN_LOG_I(kTag, "mutex: %d", vorn_mutex_acquire(shared.mutex, VornWaitForever));
    VornThread* peer = start("Peer", primitive_peer, &shared, VornThreadPriorityNormal);
    VORN_LOG_I(kTag, "mutex release: %d", vorn_mutex_release(shared.mutex));
    // A zero-timeout acquire reports whether the semaphore starts with a count available.
    VORN_LOG_I(kTag, "semaphore empty: %d", vorn_semaphore_acquire(shared.semaphore, 0));
    VORN_LOG_I(kTag, "semaphore release: %d", vorn_semaphore_release(shared.semaphore));
    // Three puts without waiting into a queue of two; each status is logged, so whether the peer
    // drained in time shows in the log.
    for (uint32_t message = 1; message <= 3; message++) {
        VORN_LOG_I(kTag, "put %lu: %d", static_cast<unsigned long>(message),
                   vorn_message_queue_put(shared.queue, &message, 0));
    }
    const uint32_t delay_start = vorn_get_tick();
    vorn_delay_ms(25);
    // Unsigned subtraction keeps the elapsed count right even if the tick counter wraps.
    VORN_LOG_I(kTag, "delay of 25 ms lasted at least 25 ticks: %d", vorn_get_tick() - delay_start >= 25);
    // The log line between the two sets shows the peer's all-wait did not return on 0x1 alone.
    vorn_event_flag_set(shared.flag, 0x1);
    VORN_LOG_I(kTag, "flag 0x1 set");
    vorn_event_flag_set(shared.flag, 0x2);
    VORN_LOG_I(kTag, "stream sent %lu",
               static_cast<unsigned long>(vorn_stream_buffer_send(shared.stream, "bytes", 5, VornWaitForever)));
    // Joined before the objects it uses are freed below.
    finish(peer);
    VORN_LOG_I(kTag, "semaphore count %lu", static_cast<unsigned long>(vorn_semaphore_get_count(shared.semaphore)));
    vorn_stream_buffer_free(shared.stream);
    vorn_event_flag_free(shared.flag);
    vorn_message_queue_free(shared.queue);
    vorn_semaphore_free(shared.semaphore);
    vorn_mutex_free(shared.mutex);
}

// ---- event loop and timers -----------------------------------------------

struct LoopState {
    // Context shared by the loop callbacks; periodic_runs counts periodic firings and decides when
    // the loop stops.
    VornEventLoop* loop;
    VornMessageQueue* queue;
    VornEventLoopTimer* periodic;
    uint32_t periodic_runs;
};

void loop_message(VornEventLoopObject* object, void* context) {
    auto* state = static_cast<LoopState*>(context);
    uint32_t message = 0;
    // Takes exactly one message per input event, without waiting.
    vorn_message_queue_get(reinterpret_cast<VornMessageQueue*>(object), &message, 0);
    VORN_LOG_I(kTag, "loop: message %lu", static_cast<unsigned long>(message));
    (void)state;
}

void loop_pending(void* context) {
    VORN_LOG_I(kTag, "loop: pending callback %s", static_cast<const char*>(context));
}

void loop_once(void* context) {
    (void)context;
    VORN_LOG_I(kTag, "loop: one-shot timer");
}

void loop_periodic(void* context) {
    auto* state = static_cast<LoopState*>(context);
    state->periodic_runs++;
    VORN_LOG_I(kTag, "loop: periodic timer %lu", static_cast<unsigned long>(state->periodic_runs));
    // The third firing stops the loop, which is what lets vorn_event_loop_run return.
    if (state->periodic_runs == 3) vorn_event_loop_stop(state->loop);
}

void kernel_timer_fired(void* context) {
    (*static_cast<uint32_t*>(context))++;
}

void scenario_event_loop() {
    LoopState state = {vorn_event_loop_alloc(), vorn_message_queue_alloc(4, sizeof(uint32_t)), nullptr, 0};
    vorn_event_loop_subscribe_message_queue(state.loop, state.queue, VornEventLoopEventIn, loop_message, &state);
    // Messages 10, 11 and 12 are queued before the loop runs, in a queue of four.
    for (uint32_t message = 10; message < 13; message++) vorn_message_queue_put(state.queue, &message, 0);
    vorn_event_loop_pend_callback(state.loop, loop_pending, const_cast<char*>("first"));
    VornEventLoopTimer* once = vorn_event_loop_timer_alloc(state.loop, loop_once, VornEventLoopTimerTypeOnce, &state);
    // A one-shot of 5 and a periodic of 20: the third periodic run, at about 60, stops the loop.
    vorn_event_loop_timer_start(once, 5);
    state.periodic = vorn_event_loop_timer_alloc(state.loop, loop_periodic, VornEventLoopTimerTypePeriodic, &state);
    vorn_event_loop_timer_start(state.periodic, 20);
    vorn_event_loop_run(state.loop);
    VORN_LOG_I(kTag, "loop stopped after %lu periodic runs", static_cast<unsigned long>(state.periodic_runs));
    vorn_event_loop_timer_free(state.periodic);
    vorn_event_loop_timer_free(once);
    // Unsubscribed before the queue is freed, so the loop no longer refers to it.
    vorn_event_loop_unsubscribe(state.loop, reinterpret_cast<VornEventLoopObject*>(state.queue));
    vorn_message_queue_free(state.queue);
    vorn_event_loop_free(state.loop);

    // The kernel's software timers.
    uint32_t fired = 0;
    VornTimer* periodic = vorn_timer_alloc(kernel_timer_fired, VornTimerTypePeriodic, &fired);
    vorn_timer_start(periodic, 10);
    // At 10, 20, 30, 40 and 50 within 55 ticks, the periodic timer can fire five times before it
    // is stopped.
    vorn_delay_tick(55);
    vorn_timer_stop(periodic);
    VORN_LOG_I(kTag, "periodic timer of 10 ticks fired %lu times in 55 ticks", static_cast<unsigned long>(fired));
    // Shows that stop takes effect at once.
    VORN_LOG_I(kTag, "timer running after stop: %d", vorn_timer_is_running(periodic));
}

// ---- records and pub/sub -------------------------------------------------

int32_t record_opener(void* context) {
    (void)context;
    VORN_LOG_I(kTag, "opener: waiting for the record");
    // Opened before the record exists; the "waiting" line above marks that this call blocks until
    // it is created.
    const char* data = static_cast<const char*>(vorn_record_open("scenario"));
    VORN_LOG_I(kTag, "opener: record holds \"%s\"", data);
    vorn_record_close("scenario");
    return 0;
}

void pubsub_receiver(const void* message, void* context) {
    VORN_LOG_I(kTag, "%s got %lu", static_cast<const char*>(context),
               static_cast<unsigned long>(*static_cast<const uint32_t*>(message)));
}

void scenario_records() {
    // Started before the record is created, so its open has to wait for it.
    VornThread* opener = start("Opener", record_opener, nullptr, VornThreadPriorityNormal);
    static const char kData[] = "record data";
    VORN_LOG_I(kTag, "creating the record");
    // Static data, so the record's contents outlive this call.
    vorn_record_create("scenario", const_cast<char*>(kData));
    finish(opener);
    vorn_record_open("scenario");
    // Counted while this thread holds the record, then again after its close.
    VORN_LOG_I(kTag, "holders %lu", static_cast<unsigned long>(vorn_record_get_holders_count("scenario")));
    vorn_record_close("scenario");
    VORN_LOG_I(kTag, "holders %lu", static_cast<unsigned long>(vorn_record_get_holders_count("scenario")));

    VornPubSub* hub = vorn_pubsub_alloc();
    VornPubSubSubscription* first = vorn_pubsub_subscribe(hub, pubsub_receiver, const_cast<char*>("first"));
    VornPubSubSubscription* second = vorn_pubsub_subscribe(hub, pubsub_receiver, const_cast<char*>("second"));
    uint32_t message = 7;
    // Both subscriptions are live for 7. After "first" is removed, 8 should reach only "second".
    vorn_pubsub_publish(hub, &message);
    vorn_pubsub_unsubscribe(hub, first);
    message = 8;
    vorn_pubsub_publish(hub, &message);
    vorn_pubsub_unsubscribe(hub, second);
}

// ---- crash report --------------------------------------------------------

int32_t crashing_thread(void* context) {
    (void)context;
    VORN_LOG_I(kTag, "about to fail a check");
    // volatile keeps the failing condition from being decided at compile time.
    volatile int two = 2;
    vorn_check(two == 3);
    return 0;
}

void scenario_crash() {
    // The thread is never joined. If the check does not end the run, the error line below records
    // it.
    start("Gui", crashing_thread, nullptr, VornThreadPriorityNormal);
    VORN_LOG_E(kTag, "the crash did not stop the system");
}

void scenario_assert() {
    volatile int two = 2;
    // Active despite build type because NDEBUG is undefined at the top of this file.
    assert(two + 2 == 5);
    VORN_LOG_E(kTag, "the assertion did not stop the system");
}

// ---- cycle-counter delays and timeouts -----------------------------------

void scenario_cortex() {
    VORN_LOG_I(kTag, "largest timeout below the quotient: %d",
               vorn_hal_cortex_max_timeout_us() == 0xFFFFFFFFu / vorn_hal_cortex_instructions_per_microsecond() - 1);
    VORN_LOG_I(kTag, "0 us timer expired at once: %d", vorn_hal_cortex_timer_is_expired(vorn_hal_cortex_timer_get(0)));
    const uint32_t start_tick = vorn_get_tick();
    const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(5000);
    const bool at_once = vorn_hal_cortex_timer_is_expired(timer);
    // Busy-waits on the cycle counter while ticks keep counting. At least 4 ticks, not 5, allows
    // for a partial first tick.
    while (!vorn_hal_cortex_timer_is_expired(timer)) {}
    const uint32_t ticks = vorn_get_tick() - start_tick;
    VORN_LOG_I(kTag, "5 ms timer expired at once: %d", at_once);
    VORN_LOG_I(kTag, "5 ms timer expired after at least 4 ticks: %d", ticks >= 4);
    const uint32_t delay_tick = vorn_get_tick();
    vorn_delay_us(3000);
    // The same partial-tick slack applies: 3 ms must cover at least 2 whole ticks.
    VORN_LOG_I(kTag, "3 ms busy-wait lasted at least 2 ticks: %d", vorn_get_tick() - delay_tick >= 2);
}

// Looked up by name; "crash" and "assert" end through a crash report rather than a normal finish.
constexpr BoardScenario kScenarios[] = {
    {"threads", scenario_threads},
    {"log", scenario_log},
    {"heap", scenario_heap},
    {"primitives", scenario_primitives},
    {"event-loop", scenario_event_loop},
    {"records", scenario_records},
    {"cortex", scenario_cortex},
    {"crash", scenario_crash},
    {"assert", scenario_assert},
};

}  // namespace

// Linear search that returns the first exact match, or nullptr once all `count` entries fail.
const BoardScenario* board_scenario_find_in(const BoardScenario* table, size_t count, const char* name) {
    for (size_t i = 0; i < count; i++) {
        if (strcmp(table[i].name, name) == 0) return &table[i];
    }
    return nullptr;
}

const BoardScenario* board_scenario_find_common(const char* name) {
    return board_scenario_find_in(kScenarios, sizeof(kScenarios) / sizeof(kScenarios[0]), name);
}
