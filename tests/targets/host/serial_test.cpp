// The host board's serial ports: rates from the UART's registers, transmit
// timing and timeouts, receive events, auto-baud detection, bytes from an
// outside device, and the serial control's port lending.
#include <gtest/gtest.h>

#include <hal/serial.h>
#include <hal/serial_control.h>
#include <host_port.h>
#include <host_uart.h>
#include <models/uart_line.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/semaphore.h>

#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

// HAL timeouts are in milliseconds and host time in nanoseconds; this scales a timeout for
// comparison with host_time_now_ns differences, e.g. 5 ms is 5000000 ns.
constexpr uint64_t kNsPerMs = 1000000;

// Everything a transmit sink received.
void collect(const uint8_t* data, size_t size, void* context) {
    // Appends each chunk to the std::string passed as context, so the string ends up holding every
    // byte the sink saw, in order.
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// One frame (start, eight data bits, stop) at `rate`, in nanoseconds.
double frame_ns(uint32_t rate) {
    // Ten bits a frame times 1e9 ns a second, divided by the rate; at the 115190 baud that 115200
    // reads back as, this is about 86812 ns.
    return 10e9 / rate;
}

// ---- Rates -----------------------------------------------------------------

struct RateCase {
    const char* name;
    uint32_t requested;
    // Equals 160000000 / prescaler / BRR, truncated; for 9600, BRR 16667 gives 9599.8, read back
    // as 9599.
    uint32_t actual;  // 160 MHz through the prescaler, over the rounded register
};

// Oversampling by 16: prescaler 1 (BRR 16667, 4167, 1389, 694, 347, 174, 16),
// 4 for 1200 (BRR 33333), 10 for 300 (53333), 256 for 10 baud (62500).
// Oversampling by 8 above 10 Mbaud: 12 Mbaud gives USARTDIV 27, stored as
// BRR 0x15, read back as 26.
constexpr RateCase kRateCases[] = {
    {"Baud10", 10, 10},
    {"Baud300", 300, 300},
    {"Baud1200", 1200, 1200},
    {"Baud9600", 9600, 9599},
    {"Baud38400", 38400, 38396},
    {"Baud115200", 115200, 115190},
    {"Baud230400", 230400, 230547},
    {"Baud460800", 460800, 461095},
    {"Baud921600", 921600, 919540},
    {"Baud10M", 10000000, 10000000},
    {"Baud12M", 12000000, 12307692},
    {"Baud20M", 20000000, 20000000},
};

class HostSerialRate : public ::testing::TestWithParam<RateCase> {};

// Checks the rate after init and again after changing it, so both the init path and the set path
// must reach the same register value.
TEST_P(HostSerialRate, ReadsBackWhatTheRegistersGive) {
    const RateCase& c = GetParam();
    uint32_t after_init = 0;
    uint32_t after_set = 0;
    run_scenario([&] {
        VornHalSerialHandle handle = {VornHalSerialIdUsart1, false};
        vorn_hal_serial_init(&handle, c.requested);
        after_init = vorn_hal_serial_get_baud_rate(&handle);
        // Switching to a different rate first means the following call has to reprogram the
        // registers rather than rewrite the value already there.
        vorn_hal_serial_set_baud_rate(&handle, 115200);
        vorn_hal_serial_set_baud_rate(&handle, c.requested);
        after_set = vorn_hal_serial_get_baud_rate(&handle);
        vorn_hal_serial_deinit(&handle);
    });
    EXPECT_EQ(after_init, c.actual);
    EXPECT_EQ(after_set, c.actual);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSerialRate, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The supported range is inclusive at both ends: 10 and 20000000 pass, while 9 and 20000001 fail.
TEST(HostSerialRateLimits, SupportsTenBaudToTwentyMegabaud) {
    VornHalSerialHandle handle = {VornHalSerialIdUsart1, false};
    EXPECT_FALSE(vorn_hal_serial_is_baud_rate_supported(&handle, 9));
    EXPECT_TRUE(vorn_hal_serial_is_baud_rate_supported(&handle, 10));
    EXPECT_TRUE(vorn_hal_serial_is_baud_rate_supported(&handle, 20000000));
    EXPECT_FALSE(vorn_hal_serial_is_baud_rate_supported(&handle, 20000001));
}

// ---- Transmit ----------------------------------------------------------------

class HostSerialTx : public ::testing::Test {
protected:
    HostSerialTx() {
        // Every transmitted byte on USART1 lands in `sent`; byte timing makes each byte take its
        // frame time in simulated time, which the timing tests measure.
        host_uart_set_tx_sink(VornHalSerialIdUsart1, collect, &sent);
        host_uart_set_byte_timing(true);
    }
    // Undoes both settings so later tests get an untimed USART1 with no sink.
    ~HostSerialTx() override {
        host_uart_set_byte_timing(false);
        host_uart_set_tx_sink(VornHalSerialIdUsart1, nullptr, nullptr);
    }

    VornHalSerialHandle handle = {VornHalSerialIdUsart1, false};
    std::string sent;
};

// With 100 bytes at 115190 baud, the test expects the call to return after 91 frames, when the
// last byte enters the FIFO, and the drain after 100.
TEST_F(HostSerialTx, BytesLeaveOneFrameApartBehindAnEightByteFifo) {
    const std::vector<uint8_t> data(100, 0x5A);
    size_t written = 0;
    uint64_t returned_after = 0;
    uint64_t drained_after = 0;
    uint32_t rate = 0;
    run_scenario([&] {
        vorn_hal_serial_init(&handle, 115200);
        rate = vorn_hal_serial_get_baud_rate(&handle);
        const uint64_t start = host_time_now_ns();
        written = vorn_hal_serial_tx(&handle, data.data(), data.size(), VORN_HAL_SERIAL_WAIT_FOREVER);
        returned_after = host_time_now_ns() - start;
        // Clearing the transmit direction returns only once the remaining nine bytes have left, so
        // drained_after covers the whole transfer.
        vorn_hal_serial_clear(&handle, VornHalSerialDirectionTx);
        drained_after = host_time_now_ns() - start;
    });
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(sent.size(), 100u);
    // The call returns once the last byte is in the FIFO: eight bytes wait
    // there and one is in the shift register.
    EXPECT_NEAR(static_cast<double>(returned_after), 91 * frame_ns(rate), 100.0);
    EXPECT_NEAR(static_cast<double>(drained_after), 100 * frame_ns(rate), 100.0);
}

struct TxTimeoutCase {
    const char* name;
    bool stalled;
    uint32_t rate;
    size_t size;
    // Bytes the tx call accepts before its 5 ms timeout, not bytes already on the line.
    size_t written;  // within the 5 ms timeout
};

// At 9600 baud (9599: 1.042 ms a byte) nine bytes go at once (FIFO and
// shift register) and one more each time a byte has left: 13 in 5 ms.
constexpr TxTimeoutCase kTxTimeoutCases[] = {
    {"StalledLineTakesOnlyTheFifo", true, 115200, 100, 8},
    {"SlowLineTakesWhatFitsBeforeTheTimeout", false, 9600, 1000, 13},
    {"FastLineTakesEverything", false, 921600, 100, 100},
};

// Reuses the USART1 sink and byte timing of HostSerialTx, so `sent` also counts the bytes of each
// timeout case.
class HostSerialTxTimeout : public HostSerialTx, public ::testing::WithParamInterface<TxTimeoutCase> {};

TEST_P(HostSerialTxTimeout, ReturnsTheCountWrittenWhenTheTimeoutPasses) {
    const TxTimeoutCase& c = GetParam();
    const std::vector<uint8_t> data(c.size, 0x33);
    size_t written = 0;
    uint64_t elapsed = 0;
    size_t sent_while_stalled = 0;
    run_scenario([&] {
        vorn_hal_serial_init(&handle, c.rate);
        // A stalled line lets nothing leave; the case expects 8 accepted bytes, one fewer than the
        // nine a running line takes at once.
        host_uart_set_tx_stalled(VornHalSerialIdUsart1, c.stalled);
        const uint64_t start = host_time_now_ns();
        written = vorn_hal_serial_tx(&handle, data.data(), data.size(), 5);
        elapsed = host_time_now_ns() - start;
        sent_while_stalled = sent.size();
        host_uart_set_tx_stalled(VornHalSerialIdUsart1, false);
        vorn_hal_serial_clear(&handle, VornHalSerialDirectionTx);
    });
    EXPECT_EQ(written, c.written);
    if (c.written < c.size) {
        // A partial write must take exactly the full timeout, 5000000 ns, in simulated time.
        EXPECT_EQ(elapsed, 5 * kNsPerMs);
    } else {
        // When everything fits, the call returns before the timeout; at 921600 baud, 100 bytes
        // need about 1.09 ms.
        EXPECT_LT(elapsed, 5 * kNsPerMs);
    }
    if (c.stalled) {
        EXPECT_EQ(sent_while_stalled, 0u);
    }
    // What was written leaves once the line is free again.
    EXPECT_EQ(sent.size(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSerialTxTimeout, ::testing::ValuesIn(kTxTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeviceChunk {
    uint64_t time_ns;
    size_t size;
    uint32_t baud_rate;
};

// Records only when a chunk arrived, its size and the rate it was sent at; the byte values are
// ignored.
void record_chunk(const uint8_t* data, size_t size, uint32_t baud_rate, void* context) {
    (void)data;
    static_cast<std::vector<DeviceChunk>*>(context)->push_back({host_time_now_ns(), size, baud_rate});
}

// The test expects an attached device to get the 3000 bytes in pieces of at most 1024, each
// delivered when its last byte has crossed the line.
TEST(HostSerialDevice, DeviceGetsChunksWhenTheirLastByteHasArrived) {
    std::vector<DeviceChunk> chunks;
    host_uart_line_connect_device(VornHalSerialIdUsart1, record_chunk, &chunks);
    uint64_t start = 0;
    uint32_t rate = 0;
    run_scenario([&] {
        VornHalSerialHandle handle = {VornHalSerialIdUsart1, false};
        vorn_hal_serial_init(&handle, 921600);
        rate = vorn_hal_serial_get_baud_rate(&handle);
        const std::vector<uint8_t> data(3000, 0xA5);
        start = host_time_now_ns();
        vorn_hal_serial_tx(&handle, data.data(), data.size(), VORN_HAL_SERIAL_WAIT_FOREVER);
        vorn_hal_serial_clear(&handle, VornHalSerialDirectionTx);
        // Keeps the scenario running for another millisecond after the drain, before the chunks
        // are checked.
        vorn_delay_ms(1);
    });
    ASSERT_EQ(chunks.size(), 3u);
    const size_t ends[] = {1024, 2048, 3000};
    for (size_t i = 0; i < 3; i++) {
        // Chunk sizes are differences of the end offsets: 1024, 1024 and 952.
        EXPECT_EQ(chunks[i].size, ends[i] - (i == 0 ? 0 : ends[i - 1]));
        EXPECT_EQ(chunks[i].baud_rate, rate);
        // At 919540 baud a frame is about 10875 ns, so the first chunk is due about 11.1 ms after
        // start; the tolerance is 3000 ns.
        EXPECT_NEAR(static_cast<double>(chunks[i].time_ns - start), ends[i] * frame_ns(rate), 3000 * 1.0);
    }
}

// ---- Receive -------------------------------------------------------------------

struct RxEvent {
    uint32_t events;
    // The interrupt active when the callback ran, from host_irq_active.
    int32_t irq;
};

// A port on USART1 whose callback records its events, draining the FIFO
// when asked to.
class HostSerialRx : public ::testing::Test {
protected:
    // Runs for each receive event; while drain is set, it empties the FIFO from inside the
    // callback.
    static void callback(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context) {
        HostSerialRx* self = static_cast<HostSerialRx*>(context);
        self->events.push_back({static_cast<uint32_t>(events), host_irq_active()});
        while (self->drain && vorn_hal_serial_rx_available(handle))
            self->received.push_back(vorn_hal_serial_rx(handle));
    }

    // The callback must be registered before async reception starts, or early events would find
    // none; report_errors decides whether error events are reported.
    void start(uint32_t rate, bool report_errors) {
        vorn_hal_serial_init(&handle, rate);
        vorn_hal_serial_set_callback(&handle, nullptr, callback, this);
        vorn_hal_serial_async_rx_start(&handle, report_errors);
    }

    // ORs the event bits of all callbacks, so a test can check which kinds occurred without caring
    // about their order.
    uint32_t all_events() const {
        uint32_t all = 0;
        for (const RxEvent& event : events) all |= event.events;
        return all;
    }

    VornHalSerialHandle handle = {VornHalSerialIdUsart1, false};
    bool drain = true;
    std::vector<RxEvent> events;
    std::vector<uint8_t> received;
};

// Ten bytes, two more than the receive FIFO holds, so the overrun test has something to lose.
const std::vector<uint8_t> kTenBytes = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST_F(HostSerialRx, CallbackDrainsEveryByteInInterruptContext) {
    run_scenario([&] {
        start(115200, false);
        host_uart_receive(VornHalSerialIdUsart1, kTenBytes.data(), kTenBytes.size(), 115200);
        // Ten frames at 115190 baud take about 0.87 ms, so 2 ms covers the arrival of every byte.
        vorn_delay_ms(2);
    });
    EXPECT_EQ(received, kTenBytes);
    ASSERT_EQ(events.size(), kTenBytes.size());
    for (const RxEvent& event : events) {
        EXPECT_EQ(event.events, static_cast<uint32_t>(VornHalSerialRxEventData));
        // Each callback must run in USART1's interrupt, not in the scenario's task.
        EXPECT_EQ(event.irq, static_cast<int32_t>(host_uart_irq(VornHalSerialIdUsart1)));
    }
}

// With the callback not draining, bytes nine and ten find the FIFO full; the test expects them
// dropped and an overrun event reported.
TEST_F(HostSerialRx, UndrainedFifoHoldsEightBytesThenOverruns) {
    drain = false;
    std::vector<uint8_t> later;
    run_scenario([&] {
        start(115200, true);
        host_uart_receive(VornHalSerialIdUsart1, kTenBytes.data(), kTenBytes.size(), 115200);
        vorn_delay_ms(2);
        while (vorn_hal_serial_rx_available(&handle)) later.push_back(vorn_hal_serial_rx(&handle));
    });
    EXPECT_EQ(later, std::vector<uint8_t>(kTenBytes.begin(), kTenBytes.begin() + 8));
    ASSERT_FALSE(events.empty());
    // The first event is plain data; the overrun comes only once the FIFO has filled.
    EXPECT_EQ(events.front().events, static_cast<uint32_t>(VornHalSerialRxEventData));
    EXPECT_EQ(all_events(), static_cast<uint32_t>(VornHalSerialRxEventData | VornHalSerialRxEventOverrunError));
}

TEST_F(HostSerialRx, StoppedReceptionCallsNothing) {
    std::vector<uint8_t> later;
    run_scenario([&] {
        start(115200, false);
        // After stopping, bytes still enter the FIFO and can be polled, but no callback fires.
        vorn_hal_serial_async_rx_stop(&handle);
        host_uart_receive(VornHalSerialIdUsart1, kTenBytes.data(), 3, 115200);
        vorn_delay_ms(2);
        while (vorn_hal_serial_rx_available(&handle)) later.push_back(vorn_hal_serial_rx(&handle));
    });
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(later, std::vector<uint8_t>(kTenBytes.begin(), kTenBytes.begin() + 3));
}

struct RateMismatchCase {
    const char* name;
    uint32_t sender;
    // Whether the receiver should read the byte unchanged and without error.
    bool intact;
};

// The port runs at 115190 baud.
constexpr RateMismatchCase kRateMismatchCases[] = {
    {"SameRate", 115200, true},          {"TwoPercentFast", 117500, true},  {"ThreePercentSlow", 111800, true},
    {"EightPercentFast", 125000, false}, {"SixPercentSlow", 108000, false}, {"TwelveTimesSlower", 9600, false},
};

class HostSerialRxRate : public HostSerialRx, public ::testing::WithParamInterface<RateMismatchCase> {};

TEST_P(HostSerialRxRate, ByteOutsideTheToleranceIsGarbageWithAFramingError) {
    const RateMismatchCase& c = GetParam();
    const uint8_t byte = 0x55;
    run_scenario([&] {
        start(115200, true);
        host_uart_receive(VornHalSerialIdUsart1, &byte, 1, c.sender);
        vorn_delay_ms(2);
    });
    // A mismatched byte still arrives as exactly one byte; it differs from what was sent and
    // carries a frame error.
    ASSERT_EQ(received.size(), 1u);
    if (c.intact) {
        EXPECT_EQ(received[0], byte);
        EXPECT_EQ(all_events(), static_cast<uint32_t>(VornHalSerialRxEventData));
    } else {
        EXPECT_NE(received[0], byte);
        EXPECT_EQ(all_events(), static_cast<uint32_t>(VornHalSerialRxEventData | VornHalSerialRxEventFrameError));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSerialRxRate, ::testing::ValuesIn(kRateMismatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostSerialRx, BytesFromAnotherHostThreadArrive) {
    const std::string text = "from outside";
    // Lets the simulation wait on input from real host threads; it is reset after the scenario so
    // other tests keep pure simulated time.
    host_time_set_wait_for_external(true);
    run_scenario([&] {
        // Nothing ever releases this semaphore, so each acquire only blocks the task until it
        // gives up, after which the loop checks received again.
        VornSemaphore* done = vorn_semaphore_alloc(1, 0);
        start(115200, false);
        std::thread feeder([&] {
            // Injects one byte per call from a separate host thread; the callback drains them into
            // received.
            for (char c : text) host_uart_inject(VornHalSerialIdUsart1, reinterpret_cast<const uint8_t*>(&c), 1);
        });
        while (received.size() < text.size()) vorn_semaphore_acquire(done, 1);
        feeder.join();
        vorn_semaphore_free(done);
    });
    host_time_set_wait_for_external(false);
    EXPECT_EQ(std::string(received.begin(), received.end()), text);
}

// ---- Auto-baud detection ------------------------------------------------------

struct AutoBaudCase {
    const char* name;
    VornHalSerialAutoBaudRateMode mode;
    uint8_t byte;
    uint32_t sender;
    bool detected;
    // After a rejected frame the port keeps 115190, the value for its initial 115200.
    uint32_t rate_after;  // as the port reads it back
};

constexpr AutoBaudCase kAutoBaudCases[] = {
    {"Frame55AdoptsAFasterSender", VornHalSerialAutoBaudRateMode0x55Frame, 0x55, 460800, true, 461095},
    {"Frame55AdoptsASlowerSender", VornHalSerialAutoBaudRateMode0x55Frame, 0x55, 9600, true, 9599},
    {"Frame55RejectsAnotherByte", VornHalSerialAutoBaudRateMode0x55Frame, 0x41, 460800, false, 115190},
    {"Frame7FAdoptsTheSender", VornHalSerialAutoBaudRateMode0x7FFrame, 0x7F, 38400, true, 38396},
    {"Frame7FRejectsA55", VornHalSerialAutoBaudRateMode0x7FFrame, 0x55, 38400, false, 115190},
    {"StartBitNeedsBitZeroHigh", VornHalSerialAutoBaudRateModeStartBit, 0x02, 230400, false, 115190},
    {"FallingEdgeOnA01Pattern", VornHalSerialAutoBaudRateModeFallingEdge, 0x55, 230400, true, 230547},
};

class HostSerialAutoBaud : public HostSerialRx, public ::testing::WithParamInterface<AutoBaudCase> {};

TEST_P(HostSerialAutoBaud, DetectsOnTheModesFrame) {
    const AutoBaudCase& c = GetParam();
    // Starts at the opposite of the expected result, so the check fails if the call never assigns
    // it.
    bool detected = !c.detected;
    uint32_t rate = 0;
    uint64_t elapsed = 0;
    run_scenario([&] {
        start(115200, false);
        const uint64_t start_ns = host_time_now_ns();
        host_uart_receive(VornHalSerialIdUsart1, &c.byte, 1, c.sender);
        // The frame is queued before detection starts; the call returns on that frame, with up to
        // 1000 ms allowed.
        detected = vorn_hal_serial_set_auto_baud_rate(&handle, c.mode, 1000);
        elapsed = host_time_now_ns() - start_ns;
        rate = vorn_hal_serial_get_baud_rate(&handle);
        vorn_delay_ms(1);
    });
    EXPECT_EQ(detected, c.detected);
    EXPECT_EQ(rate, c.rate_after);
    // It ends with the frame, not at the timeout.
    EXPECT_LT(elapsed, 1000 * kNsPerMs);
    // The frame itself is received, read at the detected rate.
    if (c.detected) {
        // Detection must not consume the frame: the callback still receives it, decoded at the new
        // rate.
        EXPECT_EQ(received, std::vector<uint8_t>{c.byte});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSerialAutoBaud, ::testing::ValuesIn(kAutoBaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no frame at all, detection takes its full 13000 ms, returns false and keeps the previous
// rate.
TEST_F(HostSerialRx, AutoBaudTimesOutWithoutAFrame) {
    bool detected = true;
    uint64_t elapsed = 0;
    uint32_t rate = 0;
    run_scenario([&] {
        start(115200, false);
        const uint64_t start_ns = host_time_now_ns();
        detected = vorn_hal_serial_set_auto_baud_rate(&handle, VornHalSerialAutoBaudRateMode0x55Frame, 13000);
        elapsed = host_time_now_ns() - start_ns;
        rate = vorn_hal_serial_get_baud_rate(&handle);
    });
    EXPECT_FALSE(detected);
    EXPECT_GE(elapsed, 13000 * kNsPerMs);
    EXPECT_LT(elapsed, 13001 * kNsPerMs);
    EXPECT_EQ(rate, 115190u);
}

// ---- Misuse ----------------------------------------------------------------

struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

// A namespace-scope handle shared by the misuse bodies; each death test runs its body in a child
// process, so an init in one case does not reach the others.
VornHalSerialHandle usart1 = {VornHalSerialIdUsart1, false};

void init_usart1() {
    vorn_hal_serial_init(&usart1, 115200);
}

constexpr MisuseCase kMisuseCases[] = {
    {"NullHandle", [] { vorn_hal_serial_init(nullptr, 115200); }, "Serial: handle is NULL"},
    {"NullHandleTx", [] { vorn_hal_serial_get_baud_rate(nullptr); }, "Serial: handle is NULL"},
    {"UninitialisedPort", [] { vorn_hal_serial_get_baud_rate(&usart1); }, "Serial: handle is not initialized"},
    {"PortWithoutPins",
     [] {
         VornHalSerialHandle usart3 = {VornHalSerialIdUsart3, false};
         vorn_hal_serial_init(&usart3, 115200);
     },
     "Invalid serial id"},
    {"DoubleInit",
     [] {
         init_usart1();
         init_usart1();
     },
     "vorn_check failed"},
    {"DataBits",
     [] {
         init_usart1();
         vorn_hal_serial_set_config(&usart1, static_cast<VornHalSerialConfigDataBits>(3), VornHalSerialConfigParityNone,
                                    VornHalSerialConfigStopBits_1);
     },
     "Serial: Invalid data bits"},
    {"Parity",
     [] {
         init_usart1();
         vorn_hal_serial_set_config(&usart1, VornHalSerialConfigDataBits8, static_cast<VornHalSerialConfigParity>(3),
                                    VornHalSerialConfigStopBits_1);
     },
     "Serial: Invalid parity"},
    {"StopBits",
     [] {
         init_usart1();
         vorn_hal_serial_set_config(&usart1, VornHalSerialConfigDataBits8, VornHalSerialConfigParityNone,
                                    static_cast<VornHalSerialConfigStopBits>(4));
     },
     "Serial: Invalid stop bits"},
    {"Direction",
     [] {
         init_usart1();
         vorn_hal_serial_set_transfer_direction(&usart1, static_cast<VornHalSerialDirection>(4));
     },
     "Serial: Invalid transfer direction"},
    {"UnsupportedRate",
     [] {
         init_usart1();
         vorn_hal_serial_set_baud_rate(&usart1, 9);
     },
     "vorn_check failed"},
    {"EmptyTransmit",
     [] {
         init_usart1();
         const uint8_t byte = 0;
         // A zero-length transmit is rejected by a check, not treated as a no-op.
         vorn_hal_serial_tx(&usart1, &byte, 0, 5);
     },
     "vorn_check failed"},
};

class HostSerialDeathTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(HostSerialDeathTest, IsACheckFailure) {
    const MisuseCase& c = GetParam();
    // Each misuse must end the process with exit code 2 and a crash line tagged Test, ending in CR
    // LF.
    EXPECT_EXIT(crash_in_scenario(c.body), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr(std::string("[CRASH][Test] ") + c.message + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSerialDeathTest, ::testing::ValuesIn(kMisuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Serial control ---------------------------------------------------------

TEST(HostSerialControl, LendsTheLogPortAndTakesItBack) {
    std::string terminal;
    host_uart_set_tx_sink(VornHalSerialIdUsart6, collect, &terminal);
    std::string while_lent;
    VornHalSerialHandle* first = nullptr;
    VornHalSerialHandle* second = nullptr;
    uint32_t rate_after_release = 0;
    run_scenario([&] {
        vorn_hal_serial_control_init();
        // USART6 becomes the log port at 230400 baud, which reads back as 230547.
        vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart6, 230400);
        VORN_LOG_I("Test", "before lending");
        first = vorn_hal_serial_control_acquire(VornHalSerialIdUsart6);
        // The port is already lent, so the second acquire must return null.
        second = vorn_hal_serial_control_acquire(VornHalSerialIdUsart6);
        VORN_LOG_I("Test", "while lent");
        // The borrower reprograms the port to its own 9600 baud; release must restore the logging
        // rate.
        vorn_hal_serial_init(first, 9600);
        const uint8_t own[] = "own bytes";
        vorn_hal_serial_tx(first, own, sizeof(own) - 1, VORN_HAL_SERIAL_WAIT_FOREVER);
        // Snapshot taken before release: it must show the earlier log line and the borrower's
        // bytes, but not the line logged while lent.
        while_lent = terminal;
        vorn_hal_serial_control_release(first);
        VORN_LOG_I("Test", "after release");
        VornHalSerialHandle probe = {VornHalSerialIdUsart6, false};
        // A fresh handle on USART6 reads the registers as release left them.
        rate_after_release = vorn_hal_serial_get_baud_rate(&probe);
    });
    host_uart_set_tx_sink(VornHalSerialIdUsart6, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, VornHalSerialIdUsart6);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(while_lent.find("before lending\r\n"), std::string::npos);
    EXPECT_EQ(while_lent.find("while lent"), std::string::npos);
    EXPECT_NE(while_lent.find("own bytes"), std::string::npos);
    EXPECT_NE(terminal.find("after release\r\n"), std::string::npos);
    EXPECT_EQ(rate_after_release, 230547u);
}

// Release makes the port free again, and a later acquire hands back the same handle pointer, now
// busy again.
TEST(HostSerialControl, ReleasedPortCanBeAcquiredAgain) {
    VornHalSerialHandle* handles[3] = {};
    bool busy[3] = {};
    run_scenario([&] {
        vorn_hal_serial_control_init();
        handles[0] = vorn_hal_serial_control_acquire(VornHalSerialIdUsart2);
        busy[0] = vorn_hal_serial_control_is_busy(VornHalSerialIdUsart2);
        handles[1] = vorn_hal_serial_control_acquire(VornHalSerialIdUsart2);
        // The handle is initialised before release, as a borrower would use it.
        vorn_hal_serial_init(handles[0], 115200);
        vorn_hal_serial_control_release(handles[0]);
        busy[1] = vorn_hal_serial_control_is_busy(VornHalSerialIdUsart2);
        handles[2] = vorn_hal_serial_control_acquire(VornHalSerialIdUsart2);
        busy[2] = vorn_hal_serial_control_is_busy(VornHalSerialIdUsart2);
    });
    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);
    EXPECT_EQ(handles[2], handles[0]);
    EXPECT_TRUE(busy[0]);
    EXPECT_FALSE(busy[1]);
    EXPECT_TRUE(busy[2]);
}

}  // namespace
