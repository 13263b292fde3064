// Host board: the EXTI lines' vectors, as the chip's vector table holds
// them: interrupt line EXTIn runs the GPIO driver's line handler n.
#include <stm32u5/exti_vectors.h>
#include <stm32u5/irq.h>

#include <host_port.h>

namespace {

constexpr const char* kNames[16] = {
    "EXTI0", "EXTI1", "EXTI2",  "EXTI3",  "EXTI4",  "EXTI5",  "EXTI6",  "EXTI7",
    "EXTI8", "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15",
};

void run_vector(void* context) {
    reinterpret_cast<void (*)(void)>(context)();
}

struct Vectors {
    Vectors() {
        for (uint32_t line = 0; line < 16; line++) {
            const uint32_t irq = stm32u5::irq_exti(line);
            host_irq_set_name(irq, kNames[line]);
            host_irq_set_handler(irq, run_vector, reinterpret_cast<void*>(kExtiVectors[line]));
        }
    }
};

const Vectors vectors;

}  // namespace
