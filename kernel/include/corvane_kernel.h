// Corvane real-time kernel: public interface.
//
// A small pre-emptive priority kernel. Every object lives in memory the
// caller supplies (the Static* types below are complete so that callers can
// embed them as the first member of their own objects). Function names follow
// the conventional small-kernel API the core runtime is written against.
//
// The portable part (scheduler, lists, objects) is shared by all ports; a
// port supplies context switching, the tick source and interrupt masking
// (see kernel_port.h). On the host the kernel runs on one simulated CPU in
// virtual time (host_port.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Configuration ----------------------------------------------------

#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32u
#define configMAX_TASK_NAME_LEN 32u  // 31 characters and the NUL
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2u
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3u
#define configIDLE_TASK_NAME "(-_-)"
#define configIDLE_TASK_STACK_BYTES 512u
#define configTIMER_TASK_NAME "TimersSrv"
#define configTIMER_TASK_PRIORITY 2u
#define configTIMER_TASK_STACK_BYTES 1024u
#define configTIMER_QUEUE_LENGTH 16u
#define configEXPECTED_IDLE_TIME_BEFORE_SLEEP 3u  // idle hook runs above this
#define configSTACK_FILL_BYTE 0xA5u
#define configEVENT_GROUP_BITS 24u

// ---- Base types ---------------------------------------------------------

typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;
typedef uint32_t EventBits_t;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdFAIL pdFALSE
#define pdPASS pdTRUE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define pdMS_TO_TICKS(ms) ((TickType_t)(ms))

typedef void (*TaskFunction_t)(void* parameter);

// ---- Object storage -----------------------------------------------------

// Intrusive list item used by the scheduler's ready, delayed and event
// lists. Kernel-private; callers only need the enclosing types complete.
typedef struct KernelListItem {
    TickType_t value;
    struct KernelListItem* next;
    struct KernelListItem* prev;
    void* owner;
    struct KernelList* container;
} KernelListItem;

typedef struct KernelList {
    UBaseType_t count;
    KernelListItem* index;
    KernelListItem end;  // sentinel, value = max
} KernelList;

typedef struct KernelTask StaticTask_t;
typedef StaticTask_t* TaskHandle_t;

// The task control block. Kernel-private fields; the layout may change.
// `port_context` stays first: the Cortex-M33 port keeps the saved stack
// pointer there.
struct KernelQueue;
struct KernelTask {
    void* port_context;         // the port's per-task context (host thread, saved SP)
    KernelListItem state_item;  // ready / delayed / suspended list
    KernelListItem event_item;  // waiting on an object
    UBaseType_t priority;       // current (possibly inherited) priority
    UBaseType_t base_priority;  // assigned priority
    UBaseType_t mutexes_held;
    struct KernelQueue* held_mutexes;      // mutexes this task holds (linked)
    struct KernelQueue* waiting_on_mutex;  // the mutex it is blocked on, if any
    StackType_t* stack;                    // lowest address of the stack
    uint32_t stack_depth;                  // words
    char name[configMAX_TASK_NAME_LEN];
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    volatile uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    volatile uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t delay_aborted;
    uint8_t static_flags;
    uint8_t deleted;
    uint8_t event_wait_flags;  // event group wait: all / clear on exit
    uint8_t wait_kind;         // eTaskWait of the current (or last) wait
    EventBits_t event_wait_bits;
    const void* wait_object;   // the object of that wait
    uint32_t wait_index;       // notification waits: the slot
    EventBits_t event_result;  // bits that satisfied an event group wait
    int task_errno;
    TaskFunction_t entry;
    void* parameter;
    uint32_t number;        // creation order, for traces
    uintptr_t reserved[4];  // port or kernel use
};

typedef struct KernelQueue StaticQueue_t;
typedef StaticQueue_t* QueueHandle_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef StaticQueue_t* SemaphoreHandle_t;

struct KernelQueue {
    uint8_t* storage;
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;
    UBaseType_t head;
    UBaseType_t tail;
    KernelList waiting_to_send;
    KernelList waiting_to_receive;
    uint8_t kind;  // queue, binary, counting, mutex, recursive mutex
    TaskHandle_t mutex_holder;
    UBaseType_t recursion;
    UBaseType_t max_count;          // counting semaphores
    struct KernelQueue* next_held;  // the holder's list of held mutexes
    uintptr_t reserved[2];
};

typedef struct KernelEventGroup StaticEventGroup_t;
typedef StaticEventGroup_t* EventGroupHandle_t;

struct KernelEventGroup {
    EventBits_t bits;
    KernelList waiting;
    uintptr_t reserved[2];
};

typedef struct KernelStreamBuffer StaticStreamBuffer_t;
typedef StaticStreamBuffer_t* StreamBufferHandle_t;

struct KernelStreamBuffer {
    uint8_t* storage;  // size + 1 bytes
    size_t length;     // storage length in bytes
    size_t head;
    size_t tail;
    size_t trigger_level;
    KernelList waiting_receiver;  // at most one task in practice
    KernelList waiting_sender;
    uintptr_t reserved[2];
};

typedef struct KernelTimer StaticTimer_t;
typedef StaticTimer_t* TimerHandle_t;
typedef void (*TimerCallbackFunction_t)(TimerHandle_t timer);
typedef void (*PendedFunction_t)(void* parameter1, uint32_t parameter2);

struct KernelTimer {
    const char* name;
    KernelListItem item;
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    uint8_t auto_reload;
    uint8_t active;
    uint8_t deleted;
    uint64_t expiry_time;  // on the timer task's 64-bit tick count
    uintptr_t reserved[2];
};

// ---- Tasks --------------------------------------------------------------

typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

// Creates a task in `task_buffer` with a stack of `stack_depth` words at
// `stack_buffer` (filled with 0xA5). Returns `task_buffer`, or NULL when an
// argument is invalid.
TaskHandle_t xTaskCreateStatic(TaskFunction_t entry, const char* name, uint32_t stack_depth, void* parameter,
                               UBaseType_t priority, StackType_t* stack_buffer, StaticTask_t* task_buffer);
void vTaskDelete(TaskHandle_t task);   // NULL: the calling task
void vTaskSuspend(TaskHandle_t task);  // NULL: the calling task
void vTaskResume(TaskHandle_t task);
BaseType_t xTaskResumeFromISR(TaskHandle_t task);
void vTaskDelay(TickType_t ticks);
BaseType_t xTaskDelayUntil(TickType_t* previous_wake, TickType_t increment);
BaseType_t xTaskAbortDelay(TaskHandle_t task);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);  // NULL: the calling task
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
eTaskState eTaskGetState(TaskHandle_t task);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
// The running task; before the scheduler starts, the highest-priority task
// created so far (the one that will run first), or NULL when there is none.
TaskHandle_t xTaskGetCurrentOrFirstTaskHandle(void);
char* pcTaskGetName(TaskHandle_t task);  // NULL: the calling task
// Words of the stack never used (still 0xA5). On the host port a task runs
// on its own host-thread stack, so its buffer stays untouched and the whole
// depth is reported.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);
UBaseType_t uxTaskGetNumberOfTasks(void);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);
int* pxTaskGetErrno(TaskHandle_t task);  // the task's errno cell; NULL: calling task

void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
BaseType_t xTaskGetSchedulerState(void);
// Reading the tick count is reading a time source: on the host port it
// costs a little virtual time, as computation does (host_port.h).
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);  // pdTRUE when it switched task

// Yields to another ready task of the same or higher priority.
void vPortYield(void);
#define taskYIELD() vPortYield()

// Critical sections and interrupt masks. The nestable critical section is
// for tasks; the FROM_ISR form returns the previous mask for interrupt
// handlers and masked code. Masking covers interrupts at or below the
// maximum syscall priority; DISABLE covers all.
void vPortEnterCritical(void);
void vPortExitCritical(void);
UBaseType_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(UBaseType_t mask);
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);
BaseType_t xPortIsInsideInterrupt(void);   // an exception is active
BaseType_t xPortInterruptsDisabled(void);  // the global disable bit is set
UBaseType_t uxPortActiveInterrupt(void);   // active exception number, 0 in thread mode
// Requests a context switch on exit from the current interrupt.
void vPortYieldFromISR(BaseType_t higher_priority_task_woken);

#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskENTER_CRITICAL_FROM_ISR() ulPortRaiseBASEPRI()
#define taskEXIT_CRITICAL_FROM_ISR(mask) vPortSetBASEPRI(mask)
#define taskDISABLE_INTERRUPTS() vPortDisableInterrupts()
#define taskENABLE_INTERRUPTS() vPortEnableInterrupts()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)

// ---- What tasks wait on (diagnostics, deadlock reports) -----------------

typedef enum {
    eWaitNone = 0,       // not blocked: running, ready or deleted
    eWaitDelay,          // vTaskDelay, xTaskDelayUntil
    eWaitSuspended,      // vTaskSuspend
    eWaitQueueReceive,   // xQueueReceive, xQueuePeek
    eWaitQueueSend,      // xQueueSend*
    eWaitSemaphore,      // xSemaphoreTake of a binary or counting semaphore
    eWaitMutex,          // xSemaphoreTake(Recursive) of a mutex
    eWaitEventGroup,     // xEventGroupWaitBits
    eWaitStreamReceive,  // xStreamBufferReceive
    eWaitStreamSend,     // xStreamBufferSend
    eWaitNotification,   // xTaskGenericNotifyWait, ulTaskGenericNotifyTake
} eTaskWait;

typedef struct {
    eTaskWait wait;
    const void* object;   // the queue, semaphore, mutex, event group or stream buffer
    TaskHandle_t holder;  // eWaitMutex: the task holding the mutex (NULL: none)
    EventBits_t bits;     // eWaitEventGroup: the bits waited for
    BaseType_t all;       // eWaitEventGroup: pdTRUE when all of them are needed
    UBaseType_t index;    // eWaitNotification: the slot
    BaseType_t for_ever;  // pdTRUE: without timeout (suspended tasks included)
} TaskWaitInfo;

// What `task` is blocked on (wait = eWaitNone when it is not blocked).
void vTaskGetWaitInfo(TaskHandle_t task, TaskWaitInfo* info);
// The existing tasks in creation order: the first for NULL, then the one
// created after `previous`; NULL after the last.
TaskHandle_t xTaskGetNext(TaskHandle_t previous);

// ---- Task notifications (three slots per task) --------------------------

typedef enum { eNoAction = 0, eSetBits, eIncrement, eSetValueWithOverwrite, eSetValueWithoutOverwrite } eNotifyAction;

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken);
// Waits for a notification on `index`: clears `clear_on_entry` bits first
// (only when none is pending), `clear_on_exit` bits when one is received;
// returns pdTRUE with the value before the exit clear, pdFALSE on timeout.
BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks);
uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit, TickType_t ticks);
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index);
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits);

#define xTaskNotifyIndexed(t, i, v, a) xTaskGenericNotify((t), (i), (v), (a), NULL)
#define xTaskNotifyIndexedFromISR(t, i, v, a, w) xTaskGenericNotifyFromISR((t), (i), (v), (a), NULL, (w))
#define xTaskNotifyWaitIndexed(i, e, x, v, t) xTaskGenericNotifyWait((i), (e), (x), (v), (t))

// ---- Queues ---------------------------------------------------------------

QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                 StaticQueue_t* queue_buffer);
void vQueueDelete(QueueHandle_t queue);
BaseType_t xQueueSendToBack(QueueHandle_t queue, const void* item, TickType_t ticks);
BaseType_t xQueueSendToFront(QueueHandle_t queue, const void* item, TickType_t ticks);
#define xQueueSend xQueueSendToBack
BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks);
BaseType_t xQueuePeek(QueueHandle_t queue, void* buffer, TickType_t ticks);
BaseType_t xQueueSendToBackFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken);
BaseType_t xQueueSendToFrontFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken);
#define xQueueSendFromISR xQueueSendToBackFromISR
BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* higher_priority_task_woken);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue);
BaseType_t xQueueReset(QueueHandle_t queue);

// ---- Semaphores and mutexes (queues without payload) ---------------------

SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer);  // created empty
SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                 StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer);
SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer);
void vSemaphoreDelete(SemaphoreHandle_t semaphore);
BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks);
BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore);
BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks);
BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex);
BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* higher_priority_task_woken);
BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* higher_priority_task_woken);
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex);
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex);
UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore);

// ---- Event groups (24 usable bits) ----------------------------------------

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer);
void vEventGroupDelete(EventGroupHandle_t group);
EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits);    // bits after
EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits);  // bits before
EventBits_t xEventGroupGetBits(EventGroupHandle_t group);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group);
// Returns the bits when the wait was satisfied (before the exit clear) or,
// on timeout, the bits at that moment.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks);
// Interrupt variants defer the operation to the timer task: pdPASS when the
// command was queued, pdFAIL when the timer queue is full.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits);

// ---- Byte stream buffers -------------------------------------------------

// `storage` holds size + 1 bytes. A blocked receiver wakes when
// `trigger_level` bytes are available (1 when 0 is given).
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t stream);
size_t xStreamBufferSend(StreamBufferHandle_t stream, const void* data, size_t length, TickType_t ticks);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t stream, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
size_t xStreamBufferReceive(StreamBufferHandle_t stream, void* data, size_t length, TickType_t ticks);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t stream, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t stream);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t stream);
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t stream, size_t trigger_level);
BaseType_t xStreamBufferReset(StreamBufferHandle_t stream);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t stream);
BaseType_t xStreamBufferIsFull(StreamBufferHandle_t stream);

// ---- Software timers (run by the timer task) -----------------------------

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* buffer);
// Commands are queued to the timer task; `ticks` bounds the wait for room.
BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks);
BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks);
BaseType_t xTimerReset(TimerHandle_t timer, TickType_t ticks);
BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t period, TickType_t ticks);  // also starts
BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks);
BaseType_t xTimerStartFromISR(TimerHandle_t timer, BaseType_t* higher_priority_task_woken);
BaseType_t xTimerStopFromISR(TimerHandle_t timer, BaseType_t* higher_priority_task_woken);
BaseType_t xTimerResetFromISR(TimerHandle_t timer, BaseType_t* higher_priority_task_woken);
BaseType_t xTimerChangePeriodFromISR(TimerHandle_t timer, TickType_t period, BaseType_t* higher_priority_task_woken);
BaseType_t xTimerIsTimerActive(TimerHandle_t timer);
void* pvTimerGetTimerID(TimerHandle_t timer);
void vTimerSetTimerID(TimerHandle_t timer, void* id);
TickType_t xTimerGetPeriod(TimerHandle_t timer);
TickType_t xTimerGetExpiryTime(TimerHandle_t timer);
const char* pcTimerGetName(TimerHandle_t timer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);
BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2, TickType_t ticks);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);

// ---- Hooks the application provides --------------------------------------

void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer, uint32_t* stack_depth_words);
void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                    uint32_t* stack_depth_words);
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
// Called when a kernel invariant fails; must not return.
void vApplicationKernelAssert(const char* file, int line);
// Called for a failure the kernel describes in words (a call that would
// have to block before the scheduler starts, when nothing could ever wake
// it); must not return. Weak default: vApplicationKernelAssert.
void vApplicationKernelFatal(const char* message);
// Called by a port that finds every task blocked for ever with nothing
// left that could wake one (the host port in virtual time; the device
// cannot tell); must not return. The application reports the blocked tasks
// (vTaskGetWaitInfo). Weak default: a kernel assertion.
void vApplicationKernelDeadlock(void);
// Called by the idle task when more than configEXPECTED_IDLE_TIME_BEFORE_SLEEP
// ticks of idle time are expected.
void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks);
// Called on every switch-in of a task (stack guard). Optional: weak default.
void vApplicationTaskSwitchedIn(TaskHandle_t task);

// Tick entry for the port's tick source (SysTick on the device). Returns
// pdTRUE when a context switch is needed.
BaseType_t xTaskIncrementTick(void);

// Tickless idle support for vPortSuppressTicksAndSleep on the device: the
// tick count jumps by `ticks` (which must not pass the next wake-up). On the
// host the port advances time itself; the hook must not call this there.
void vTaskStepTick(TickType_t ticks);
// Ticks until the next task wakes (portMAX_DELAY when none is delayed).
TickType_t xTaskGetExpectedIdleTime(void);

#ifdef __cplusplus
}
#endif
