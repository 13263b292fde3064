// Host board: the interrupt dispatch table. Each source drives the chip's
// interrupt line of the same number on the simulated interrupt controller;
// the line's handler calls the slot's handler with its context.

#include <hal/interrupt.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>

#include <host_port.h>

namespace {

constexpr const char* kTag = "VornHalInterrupt";
constexpr int32_t kNoLine = -1;

struct Source {
    int32_t line;
    const char* name;
};

constexpr Source kSources[VornHalInterruptIdMax] = {
    {78, "SDMMC1"},      {29, "GPDMA1_CH0"},  {30, "GPDMA1_CH1"},  {31, "GPDMA1_CH2"},    {32, "GPDMA1_CH3"},
    {33, "GPDMA1_CH4"},  {34, "GPDMA1_CH5"},  {35, "GPDMA1_CH6"},  {36, "GPDMA1_CH7"},    {80, "GPDMA1_CH8"},
    {81, "GPDMA1_CH9"},  {82, "GPDMA1_CH10"}, {83, "GPDMA1_CH11"}, {84, "GPDMA1_CH12"},   {85, "GPDMA1_CH13"},
    {86, "GPDMA1_CH14"}, {87, "GPDMA1_CH15"}, {114, "LPDMA1_CH0"}, {115, "LPDMA1_CH1"},   {116, "LPDMA1_CH2"},
    {117, "LPDMA1_CH3"}, {118, "DMA2D"},      {kNoLine, "GPU2D"},  {kNoLine, "GPU2D_ER"}, {61, "USART1"},
    {62, "USART2"},      {63, "USART3"},      {126, "USART6"},     {64, "UART4"},         {65, "UART5"},
    {9, "RCC"},          {66, "LPUART1"},     {67, "LPTIM1"},      {68, "LPTIM2"},        {98, "LPTIM3"},
    {110, "LPTIM4"},     {106, "UCPD1"},      {73, "OTG_HS"},
};

struct Slot {
    VornHalInterruptISR isr;
    void* context;
};

Slot slots[VornHalInterruptIdMax];

bool valid_priority(VornHalInterruptPriority priority) {
    switch (priority) {
        case VornHalInterruptPriorityLowest:
        case VornHalInterruptPriorityLower:
        case VornHalInterruptPriorityLow:
        case VornHalInterruptPriorityNormal:
        case VornHalInterruptPriorityHigh:
        case VornHalInterruptPriorityHigher:
        case VornHalInterruptPriorityHighest:
        case VornHalInterruptPriorityKamiSama: return true;
    }
    return false;
}

void dispatch(void* context) {
    const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    // An interrupt at an empty slot is a fault of the driver that left its
    // line enabled.
    vorn_check(slots[id].isr != nullptr);
    slots[id].isr(slots[id].context);
}

}  // namespace

extern "C" {

void vorn_hal_interrupt_init(void) {
    // Fault exceptions and the clock-security interrupt have no host
    // equivalent; the dispatch table starts empty.
    VORN_LOG_I(kTag, "Init OK");
}

void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority, VornHalInterruptISR isr,
                                   void* context) {
    vorn_check(static_cast<uint32_t>(id) < VornHalInterruptIdMax);
    vorn_check(valid_priority(priority));
    const int32_t line = kSources[id].line;
    // The chip has no line for these sources.
    vorn_check(line != kNoLine);
    const uint32_t irq = static_cast<uint32_t>(line);
    VornCriticalSection critical;
    if (isr != nullptr) {
        vorn_check(slots[id].isr == nullptr);
        slots[id] = {isr, context};
        host_irq_set_name(irq, kSources[id].name);
        host_irq_set_handler(irq, dispatch, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        host_irq_clear_pending(irq);
        host_irq_set_priority(irq, static_cast<uint32_t>(10 - static_cast<int32_t>(priority)));
        host_irq_enable(irq);
    } else {
        host_irq_disable(irq);
        host_irq_clear_pending(irq);
        slots[id] = {nullptr, context};
    }
}

void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    const VornHalInterruptPriority priority =
        vorn_kernel_is_running() ? VornHalInterruptPriorityNormal : VornHalInterruptPriorityKamiSama;
    vorn_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

int32_t vorn_hal_interrupt_get_irq_line(VornHalInterruptId id) {
    vorn_check(static_cast<uint32_t>(id) < VornHalInterruptIdMax);
    return kSources[id].line;
}

}  // extern "C"
