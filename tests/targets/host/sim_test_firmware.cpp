// A stand-in for the updater service, linked into a copy of the simulator
// program for its whole-run tests: it logs the update's stage lines as the
// worker does, moves bytes through the flash and USART2 so that the stages
// have physical bounds, and ends the way the test asks in the environment
// variable CORVANE_SIM_TEST_UPDATE:
//   reset       the completed stage, then the microcontroller reset
//   error       the error stage and the service's error line, then idles
//   error-bare  the error stage only, then idles
//   listen      opens USART2, says so, logs every byte it receives and
//               answers each with the next byte value
#include <core/kernel.h>
#include <core/log.h>
#include <hal/flash.h>
#include <hal/power.h>
#include <hal/serial.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

constexpr const char* kWorkerTag = "UpdWorker";
constexpr uint8_t kFirstPage = 200;
constexpr uint8_t kPages = 2;
constexpr size_t kUartBytes = 1152;  // 0.1 s at 115200 baud
constexpr uint32_t kBaudRate = 115200;
constexpr size_t kReceivedMax = 64;

VornHalSerialHandle uart2 = {VornHalSerialIdUsart2, false};
// Filled by the receive interrupt, read by the service's thread.
uint8_t received[kReceivedMax];
std::atomic<size_t> received_count;

void stage(int number, int progress) {
    VORN_LOG_I(kWorkerTag, "Stage %d, progress %d", number, progress);
}

void on_receive(VornHalSerialHandle* handle, VornHalSerialRxEvent event, void* context) {
    (void)event;
    (void)context;
    while (vorn_hal_serial_rx_available(handle)) {
        const uint8_t byte = vorn_hal_serial_rx(handle);
        const size_t count = received_count.load();
        if (count < kReceivedMax) {
            received[count] = byte;
            received_count.store(count + 1);
        }
    }
}

[[noreturn]] void listen() {
    vorn_hal_serial_init(&uart2, kBaudRate);
    vorn_hal_serial_set_callback(&uart2, nullptr, on_receive, nullptr);
    vorn_hal_serial_async_rx_start(&uart2, false);
    VORN_LOG_I("SimTest", "USART2 is listening");
    size_t logged = 0;
    for (;;) {
        while (logged < received_count) {
            const uint8_t byte = received[logged++];
            VORN_LOG_I("SimTest", "USART2 received 0x%02x", byte);
            // the answer: the next byte value
            const uint8_t answer = static_cast<uint8_t>(byte + 1);
            vorn_hal_serial_tx(&uart2, &answer, 1, VORN_HAL_SERIAL_WAIT_FOREVER);
        }
        vorn_delay_ms(10);
    }
}

}  // namespace

extern "C" int32_t updater_srv(void* context) {
    (void)context;
    const char* script = getenv("CORVANE_SIM_TEST_UPDATE");
    if (script == nullptr) script = "reset";
    if (strcmp(script, "listen") == 0) listen();

    stage(1, 0);
    vorn_delay_ms(5);

    stage(3, 0);
    static uint8_t page[VORN_HAL_FLASH_PAGE_SIZE];
    memset(page, 0x5A, sizeof(page));
    for (uint8_t i = 0; i < kPages; i++) vorn_hal_flash_program_page(kFirstPage + i, page, sizeof(page));

    stage(5, 0);
    vorn_hal_serial_init(&uart2, kBaudRate);
    static uint8_t bytes[kUartBytes];
    memset(bytes, 'x', sizeof(bytes));
    vorn_hal_serial_tx(&uart2, bytes, sizeof(bytes), VORN_HAL_SERIAL_WAIT_FOREVER);
    vorn_delay_ms(5);  // the last bytes leave the line
    vorn_hal_serial_deinit(&uart2);

    if (strcmp(script, "reset") == 0) {
        stage(12, 100);
        vorn_delay_ms(5);
        vorn_hal_power_reset();
    }
    stage(13, 0);
    if (strcmp(script, "error") == 0) VORN_LOG_I("Updater", "Error: Radio upload failed\n#[5-44], failed at 30%%");
    for (;;) vorn_delay_ms(1000);
}
