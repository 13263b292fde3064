// Host board: the SCB model.
#include "scb_model.h"

#include <core/check.h>

#include <stm32u5/regs/cortex.h>

#include "chip/bus.h"
#include "chip/models.h"
#include "chip/def_field.h"
#include "chip/nvic_model.h"
#include "host_port.h"

namespace {

using namespace stm32u5::cortex;
using stm32u5::PeripheralDef;

constexpr ChipFieldAccess kRw = ChipFieldAccess::kReadWrite;
constexpr ChipFieldAccess kRo = ChipFieldAccess::kReadOnly;
constexpr ChipFieldAccess kW1c = ChipFieldAccess::kWriteOneToClear;
constexpr ChipFieldAccess kWo = ChipFieldAccess::kWriteOnly;

constexpr uint32_t kExceptionCount = 16;
constexpr uint32_t kFirstLineException = 16;

uint32_t vectactive(void* context);
uint32_t vectkeystat(void* context);
void on_prigroup(uint32_t value, void* context);
void on_sysresetreq(uint32_t value, void* context);
void on_pendnmiset(uint32_t value, void* context);

constexpr ChipField kCpuid[] = {
    def_field(kScb, "CPUID", "REVISION"),     def_field(kScb, "CPUID", "PARTNO"),
    def_field(kScb, "CPUID", "ARCHITECTURE"), def_field(kScb, "CPUID", "VARIANT"),
    def_field(kScb, "CPUID", "IMPLEMENTER"),
};
constexpr ChipField kIcsr[] = {
    def_field(kScb, "ICSR", "VECTACTIVE", kRo, vectactive),
    def_field(kScb, "ICSR", "PENDSVSET"),
    def_field(kScb, "ICSR", "PENDSVCLR"),
    def_field(kScb, "ICSR", "PENDNMISET", kRw, nullptr, on_pendnmiset),
};
constexpr ChipField kVtor[] = {def_field(kScb, "VTOR", "TBLOFF")};
constexpr ChipField kAircr[] = {
    def_field(kScb, "AIRCR", "VECTCLRACTIVE"),
    def_field(kScb, "AIRCR", "SYSRESETREQ", kWo, nullptr, on_sysresetreq),
    def_field(kScb, "AIRCR", "PRIGROUP", kRw, nullptr, on_prigroup),
    def_field(kScb, "AIRCR", "ENDIANNESS"),
    def_field(kScb, "AIRCR", "VECTKEY", kRo, vectkeystat),
};
constexpr ChipField kScr[] = {def_field(kScb, "SCR", "SLEEPONEXIT"), def_field(kScb, "SCR", "SLEEPDEEP"),
                              def_field(kScb, "SCR", "SEVONPEND")};
constexpr ChipField kCcr[] = {def_field(kScb, "CCR", "UNALIGN_TRP"), def_field(kScb, "CCR", "DIV_0_TRP"),
                              def_field(kScb, "CCR", "STKOFHFNMIGN")};
constexpr ChipField kShpr[] = {def_field(kScb, "SHPR#", "PRI_0"), def_field(kScb, "SHPR#", "PRI_1"),
                               def_field(kScb, "SHPR#", "PRI_2"), def_field(kScb, "SHPR#", "PRI_3")};
constexpr ChipField kShcsr[] = {
    def_field(kScb, "SHCSR", "MEMFAULTACT"),    def_field(kScb, "SHCSR", "BUSFAULTACT"),
    def_field(kScb, "SHCSR", "USGFAULTACT"),    def_field(kScb, "SHCSR", "MEMFAULTENA"),
    def_field(kScb, "SHCSR", "BUSFAULTENA"),    def_field(kScb, "SHCSR", "USGFAULTENA"),
    def_field(kScb, "SHCSR", "SECUREFAULTENA"),
};
// Every fault status bit: set by the core, cleared by writing 1.
constexpr ChipField kCfsr[] = {
    def_field(kScb, "CFSR", "IACCVIOL", kW1c),    def_field(kScb, "CFSR", "DACCVIOL", kW1c),
    def_field(kScb, "CFSR", "MUNSTKERR", kW1c),   def_field(kScb, "CFSR", "MSTKERR", kW1c),
    def_field(kScb, "CFSR", "MLSPERR", kW1c),     def_field(kScb, "CFSR", "MMARVALID", kW1c),
    def_field(kScb, "CFSR", "IBUSERR", kW1c),     def_field(kScb, "CFSR", "PRECISERR", kW1c),
    def_field(kScb, "CFSR", "IMPRECISERR", kW1c), def_field(kScb, "CFSR", "UNSTKERR", kW1c),
    def_field(kScb, "CFSR", "STKERR", kW1c),      def_field(kScb, "CFSR", "LSPERR", kW1c),
    def_field(kScb, "CFSR", "BFARVALID", kW1c),   def_field(kScb, "CFSR", "UNDEFINSTR", kW1c),
    def_field(kScb, "CFSR", "INVSTATE", kW1c),    def_field(kScb, "CFSR", "INVPC", kW1c),
    def_field(kScb, "CFSR", "NOCP", kW1c),        def_field(kScb, "CFSR", "STKOF", kW1c),
    def_field(kScb, "CFSR", "UNALIGNED", kW1c),   def_field(kScb, "CFSR", "DIVBYZERO", kW1c),
};
constexpr ChipField kHfsr[] = {def_field(kScb, "HFSR", "VECTTBL", kW1c), def_field(kScb, "HFSR", "FORCED", kW1c),
                               def_field(kScb, "HFSR", "DEBUGEVT", kW1c)};
constexpr ChipField kMmfar[] = {def_field(kScb, "MMFAR", "ADDRESS")};
constexpr ChipField kBfar[] = {def_field(kScb, "BFAR", "ADDRESS")};
constexpr ChipField kCpacr[] = {def_field(kScb, "CPACR", "CP10"), def_field(kScb, "CPACR", "CP11")};

constexpr ChipRegister kScbRegisters[] = {
    def_register(kScb, "CPUID", kCpuid),      def_register(kScb, "ICSR", kIcsr),
    def_register(kScb, "VTOR", kVtor),        def_register(kScb, "AIRCR", kAircr),
    def_register(kScb, "SCR", kScr),          def_register(kScb, "CCR", kCcr),
    def_register_at(kScb, "SHPR#", 1, kShpr), def_register_at(kScb, "SHPR#", 2, kShpr),
    def_register_at(kScb, "SHPR#", 3, kShpr), def_register(kScb, "SHCSR", kShcsr),
    def_register(kScb, "CFSR", kCfsr),        def_register(kScb, "HFSR", kHfsr),
    def_register(kScb, "MMFAR", kMmfar),      def_register(kScb, "BFAR", kBfar),
    def_register(kScb, "CPACR", kCpacr),
};

constexpr ChipField kFpccr[] = {
    def_field(kFpu, "FPCCR", "LSPACT"), def_field(kFpu, "FPCCR", "USER"),  def_field(kFpu, "FPCCR", "THREAD"),
    def_field(kFpu, "FPCCR", "HFRDY"),  def_field(kFpu, "FPCCR", "MMRDY"), def_field(kFpu, "FPCCR", "BFRDY"),
    def_field(kFpu, "FPCCR", "MONRDY"), def_field(kFpu, "FPCCR", "LSPEN"), def_field(kFpu, "FPCCR", "ASPEN"),
};
constexpr ChipField kFpcar[] = {def_field(kFpu, "FPCAR", "ADDRESS")};
constexpr ChipRegister kFpuRegisters[] = {def_register(kFpu, "FPCCR", kFpccr), def_register(kFpu, "FPCAR", kFpcar)};

constexpr uint32_t kAircrOffset = kScb.offset("AIRCR");
constexpr stm32u5::RegField kAircrKey = kScb.field("AIRCR", "VECTKEY");
constexpr uint32_t kShcsrOffset = kScb.offset("SHCSR");
constexpr uint32_t kCfsrOffset = kScb.offset("CFSR");
constexpr uint32_t kHfsrForced = kScb.field("HFSR", "FORCED").mask();
constexpr uint32_t kMmfsr = 0x000000FFu;
constexpr uint32_t kBfsr = 0x0000FF00u;
constexpr uint32_t kUfsr = 0xFFFF0000u;
// The last register of each block: the size of its map.
constexpr uint32_t kScbSize = kScb.offset("CPACR") + 4;
constexpr uint32_t kFpuSize = kFpu.offset("FPCAR") + 4;

struct Scb {
    ChipRegisterFileOf<std::size(kScbRegisters)> regs{"SCB", kScbRegisters, nullptr};
    ChipRegisterFileOf<std::size(kFpuRegisters)> fpu{"FPU", kFpuRegisters, nullptr};
    ScbVector vectors[kExceptionCount] = {};
    void (*reset)(void) = nullptr;
};

Scb* scb;

uint32_t vectactive(void* context) {
    (void)context;
    const int32_t line = host_irq_active();
    return line < 0 ? 0u : static_cast<uint32_t>(line) + kFirstLineException;
}

// Reads give the key's complement.
uint32_t vectkeystat(void* context) {
    (void)context;
    return 0xFA05u;
}

void on_prigroup(uint32_t value, void* context) {
    (void)context;
    nvic_model_set_priority_grouping(value);
}

void on_sysresetreq(uint32_t value, void* context) {
    (void)context;
    if (value == 0) return;
    vorn_check(scb->reset != nullptr);
    scb->reset();
}

void run_vector(uint32_t exception) {
    vorn_check(exception < kExceptionCount && scb->vectors[exception] != nullptr);
    scb->vectors[exception]();
}

void on_pendnmiset(uint32_t value, void* context) {
    (void)context;
    if (value == 0) return;
    scb->regs.hw_clear(kScb.offset("ICSR"), kScb.field("ICSR", "PENDNMISET").mask());
    run_vector(kScbExceptionNmi);
}

uint32_t scb_read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    return scb->regs.read(offset, width);
}

// A write of AIRCR without the key in VECTKEY is ignored.
void scb_write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    if ((offset & ~3u) == kAircrOffset && (width != 4 || kAircrKey.get(value) != kAircrVectKey)) return;
    scb->regs.write(offset, value, width);
}

}  // namespace

void scb_model_power_on(void) {
    static Scb instance;
    scb = &instance;
    chip_bus_map("SCB", kScb.base, kScbSize, scb_read, scb_write, nullptr);
    scb->fpu.map(kFpu.base, kFpuSize);
}

extern "C" {

void scb_model_set_vector(uint32_t exception, ScbVector vector) {
    vorn_check(exception < kExceptionCount);
    scb->vectors[exception] = vector;
}

void scb_model_set_reset(void (*reset)(void)) {
    scb->reset = reset;
}

void scb_model_raise_fault(uint32_t status, uint32_t address) {
    uint32_t exception = 0;
    uint32_t enable = 0;
    if ((status & ~kMmfsr) == 0) {
        exception = kScbExceptionMemManage;
        enable = kScb.field("SHCSR", "MEMFAULTENA").mask();
    } else if ((status & ~kBfsr) == 0) {
        exception = kScbExceptionBusFault;
        enable = kScb.field("SHCSR", "BUSFAULTENA").mask();
    } else {
        vorn_check((status & ~kUfsr) == 0);
        exception = kScbExceptionUsageFault;
        enable = kScb.field("SHCSR", "USGFAULTENA").mask();
    }
    scb->regs.hw_set(kCfsrOffset, status);
    if (status & kScb.field("CFSR", "MMARVALID").mask()) scb->regs.hw_write(kScb.offset("MMFAR"), ~0u, address);
    if (status & kScb.field("CFSR", "BFARVALID").mask()) scb->regs.hw_write(kScb.offset("BFAR"), ~0u, address);
    if ((scb->regs.stored(kShcsrOffset) & enable) == 0) {
        // Not enabled: escalated to HardFault.
        scb->regs.hw_set(kScb.offset("HFSR"), kHfsrForced);
        exception = kScbExceptionHardFault;
    }
    run_vector(exception);
}

void scb_model_raise_nmi(void) {
    run_vector(kScbExceptionNmi);
}

}  // extern "C"
