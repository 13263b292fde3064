// The host board's I2C bus: acquire and release with their fatal checks,
// and transfers against a scripted device (START/STOP framing, chunks of
// more than 255 bytes, NACKs, a busy bus, clock stretching, deadlines).
#include <gtest/gtest.h>

#include <hal/i2c.h>
#include <host_gpio.h>
#include <host_i2c.h>

#include <core/kernel.h>

#include <string>
#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

// The address every test attaches the scripted device at; the failure cases use 0x50 to reach an
// address where nothing is attached.
constexpr uint8_t kAddress = 0x42;
// Nanoseconds per millisecond, for comparing host_time_now_ns differences with the millisecond
// timeouts the transfers take, e.g. a 20 ms timeout is 20 * kMs = 20'000'000 ns.
constexpr uint64_t kMs = 1'000'000;

// A device that writes down what it sees on the bus: "S" + "r"/"w" for a
// START, "P" for a STOP, and the bytes moved.
struct ScriptedDevice {
    // Only START and STOP framing lands here, in order; data bytes go to `written`.
    std::vector<std::string> events;
    // Every byte the controller sent, across all transfers, including a byte the device NACKed.
    std::vector<uint8_t> written;
    // Doubles as the read data: each read returns the count before incrementing it, so read byte n
    // (counted over the device's life) is n truncated to 8 bits, e.g. byte 599 reads 87.
    size_t reads = 0;
    // When set, every START is refused, whether it is for a read or a write.
    bool nack_address = false;
    int nack_after_bytes = -1;  // NACK the write byte with this index

    static const HostI2cDeviceOps ops;
};

// The callbacks, with the device as context, for the address phase, each written byte, each read
// byte and the STOP, in that order.
const HostI2cDeviceOps ScriptedDevice::ops = {
    [](void* context, bool read) {
        auto* device = static_cast<ScriptedDevice*>(context);
        // Recorded before the ACK is decided, so a refused address still shows up as "Sw",
        // followed by the STOP the controller sends after it.
        device->events.push_back(read ? "Sr" : "Sw");
        return !device->nack_address;
    },
    [](void* context, uint8_t value) {
        auto* device = static_cast<ScriptedDevice*>(context);
        // Compared with the count before the push, so index 1 NACKs the second byte yet still
        // records it; the default -1 matches no count.
        const bool ack = static_cast<int>(device->written.size()) != device->nack_after_bytes;
        device->written.push_back(value);
        return ack;
    },
    [](void* context) {
        auto* device = static_cast<ScriptedDevice*>(context);
        return static_cast<uint8_t>(device->reads++);
    },
    [](void* context) { static_cast<ScriptedDevice*>(context)->events.push_back("P"); },
};

// The one handle every test uses; while it is held, vorn_hal_i2c_bus_1.current_handle points at
// it.
VornHalI2cBusHandle* const handle = &vorn_hal_i2c_handle_1;

// Runs `body` holding the bus, with `device` at kAddress (within a
// scenario).
void with_bus(ScriptedDevice& device, const std::function<void()>& body) {
    // Attached before the acquire so the first transfer in `body` already finds the device.
    host_i2c_attach(kAddress, false, &ScriptedDevice::ops, &device);
    vorn_hal_i2c_acquire(handle);
    body();
    vorn_hal_i2c_release(handle);
    // Null ops and context at the same address, so a device that is a caller's local is not left
    // attached once it goes out of scope.
    host_i2c_attach(kAddress, false, nullptr, nullptr);
}

// One scenario per test case: the kernel starts once per process.
void in_scenario(const std::function<void()>& body) {
    run_scenario([&] {
        // Every test that uses in_scenario needs the bus initialised before touching it.
        vorn_hal_i2c_init_early();
        body();
    });
}

TEST(HostI2c, AcquireSwitchesTheBusOnAndReleaseOff) {
    run_scenario([&] {
        // This test inspects the clock and pin state, and so also runs the resources init ahead of
        // the bus init.
        vorn_hal_resources_init_early();
        vorn_hal_i2c_init_early();
        vorn_hal_i2c_acquire(handle);
        EXPECT_TRUE(host_i2c_is_clock_enabled());
        EXPECT_TRUE(host_i2c_is_controller_enabled());
        EXPECT_EQ(vorn_hal_i2c_bus_1.current_handle, handle);
        // While the bus is held, both lines are in the I2C alternate function, open drain, with no
        // internal pull.
        for (const GpioPin* pin : {&gpio_i2c_scl, &gpio_i2c_sda}) {
            EXPECT_EQ(host_gpio_get_mode(pin), GpioModeAltFunctionOpenDrain);
            EXPECT_EQ(host_gpio_get_alt_fn(pin), GpioAltFn4I2C1);
            EXPECT_EQ(host_gpio_get_pull(pin), GpioPullNo);
        }
        vorn_hal_i2c_release(handle);
        EXPECT_FALSE(host_i2c_is_clock_enabled());
        EXPECT_FALSE(host_i2c_is_controller_enabled());
        EXPECT_EQ(vorn_hal_i2c_bus_1.current_handle, nullptr);
        // released: both lines driven high, then left in analog mode
        for (const GpioPin* pin : {&gpio_i2c_scl, &gpio_i2c_sda}) {
            EXPECT_EQ(host_gpio_get_mode(pin), GpioModeAnalog);
            EXPECT_TRUE(host_gpio_get_output(pin));
        }
    });
}

TEST(HostI2c, TheBusLockMakesASecondThreadWait) {
    std::vector<std::string> order;
    run_scenario([&] {
        vorn_hal_i2c_init_early();
        vorn_hal_i2c_acquire(handle);
        // The high-priority task starts while the bus is held, so its acquire must block until the
        // release below.
        core_test::spawn_task(
            [&] {
                vorn_hal_i2c_acquire(handle);
                order.push_back("other");
                vorn_hal_i2c_release(handle);
            },
            "Other", VornThreadPriorityHigh);
        // Gives the other task time to run and block in acquire before "first" is recorded.
        vorn_delay_ms(10);
        order.push_back("first");
        vorn_hal_i2c_release(handle);
        // Lets the other task take the bus, record "other" and release before the scenario ends.
        vorn_delay_ms(10);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"first", "other"}));
}

using I2cDeathTest = ::testing::Test;

TEST(I2cDeathTest, MisuseIsAFatalCheck) {
    struct Case {
        const char* name;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"acquire a held bus",
         [] {
             vorn_hal_i2c_acquire(handle);
             vorn_hal_i2c_acquire(handle);
         }},
        {"release a bus nobody holds", [] { vorn_hal_i2c_release(handle); }},
        {"zero timeout",
         [] {
             // The bus is held, so only the zero timeout can trip the check.
             vorn_hal_i2c_acquire(handle);
             const uint8_t byte = 0;
             vorn_hal_i2c_tx(handle, kAddress, &byte, 1, 0);
         }},
        {"transfer without the bus",
         [] {
             uint8_t byte = 0;
             // The bus is never acquired here.
             vorn_hal_i2c_rx_ext(handle, kAddress, false, &byte, 1, VornHalI2cBeginStart, VornHalI2cEndStop, 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each misuse gets its own scenario, since the kernel starts once per process and the
        // check ends the process that trips it.
        EXPECT_DEATH(crash_in_scenario([&] {
                         vorn_hal_i2c_init_early();
                         c.misuse();
                     }),
                     "vorn_check failed");
    }
}

TEST(HostI2c, RegisterHelpersFrameTheirBytes) {
    ScriptedDevice device;
    uint8_t value8 = 0;
    uint16_t value16 = 0;
    uint8_t block[3] = {};
    in_scenario([&] {
        with_bus(device, [&] {
            EXPECT_TRUE(vorn_hal_i2c_write_reg_8(handle, kAddress, 0x10, 0xAB, 50));
            EXPECT_TRUE(vorn_hal_i2c_write_reg_16(handle, kAddress, 0x06, 0x1234, 50));
            EXPECT_TRUE(vorn_hal_i2c_read_reg_8(handle, kAddress, 0x20, &value8, 50));
            EXPECT_TRUE(vorn_hal_i2c_read_reg_16(handle, kAddress, 0x21, &value16, 50));
            EXPECT_TRUE(vorn_hal_i2c_read_mem(handle, kAddress, 0x30, block, sizeof(block), 50));
            const uint8_t data[2] = {7, 8};
            EXPECT_TRUE(vorn_hal_i2c_write_mem(handle, kAddress, 0x40, data, sizeof(data), 50));
            EXPECT_TRUE(vorn_hal_i2c_is_device_ready(handle, kAddress, 50));
        });
    });
    // The 16-bit write sends 0x12 before 0x34; each read helper sends only its register byte, and
    // is_device_ready sends no data, only the last "Sw", "P".
    EXPECT_EQ(device.written, (std::vector<uint8_t>{0x10, 0xAB, 0x06, 0x12, 0x34, 0x20, 0x21, 0x30, 0x40, 7, 8}));
    // a register read is a write transfer with STOP, then a read transfer
    // (no repeated START); the memory write is one transfer
    EXPECT_EQ(device.events, (std::vector<std::string>{"Sw", "P", "Sw", "P", "Sw", "P", "Sr", "P", "Sw", "P",
                                                       "Sr", "P", "Sw", "P", "Sr", "P", "Sw", "P", "Sw", "P"}));
    // The reads counter numbers the read bytes: the 8-bit read gets 0, the 16-bit read gets 1 and
    // 2, and the block gets 3, 4 and 5.
    EXPECT_EQ(value8, 0);
    EXPECT_EQ(value16, 0x0102);  // high byte first
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[2], 5);
}

TEST(HostI2c, LongTransfersGoInChunksWithinOneStartAndStop) {
    in_scenario([] {
        // 255 fits one chunk, 256 needs two, and 600 needs three (255 + 255 + 90), yet each must
        // still show exactly one START and one STOP.
        for (size_t size : {size_t{255}, size_t{256}, size_t{600}}) {
            SCOPED_TRACE(size);
            ScriptedDevice device;
            std::vector<uint8_t> data(size);
            for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7);
            std::vector<uint8_t> back(size);
            uint64_t write_ns = 0;
            with_bus(device, [&] {
                const uint64_t start = host_time_now_ns();
                EXPECT_TRUE(vorn_hal_i2c_tx(handle, kAddress, data.data(), size, 1000));
                write_ns = host_time_now_ns() - start;
                EXPECT_TRUE(vorn_hal_i2c_rx(handle, kAddress, back.data(), size, 1000));
            });
            EXPECT_EQ(device.written, data);
            EXPECT_EQ(device.events, (std::vector<std::string>{"Sw", "P", "Sr", "P"}));
            EXPECT_EQ(device.reads, size);
            // The device's read counter restarts for each size, so the last byte read is size - 1
            // truncated.
            EXPECT_EQ(back[size - 1], static_cast<uint8_t>(size - 1));
            // Each data byte costs at least HOST_I2C_BYTE_NS of host time, so a 600-byte write
            // takes at least 600 of them.
            EXPECT_GE(write_ns, size * HOST_I2C_BYTE_NS);
        }
    });
}

TEST(HostI2c, BeginAndEndModesShapeTheTransfer) {
    ScriptedDevice device;
    in_scenario([&] {
        with_bus(device, [&] {
            const uint8_t reg = 0x05;
            uint8_t value[2] = {};
            // register pointer, repeated START, read
            EXPECT_TRUE(vorn_hal_i2c_tx_ext(handle, kAddress, false, &reg, 1, VornHalI2cBeginStart,
                                            VornHalI2cEndAwaitRestart, 50));
            EXPECT_TRUE(
                vorn_hal_i2c_rx_ext(handle, kAddress, false, value, 2, VornHalI2cBeginRestart, VornHalI2cEndStop, 50));
            // a write paused and resumed
            const uint8_t first[2] = {1, 2};
            const uint8_t second[1] = {3};
            EXPECT_TRUE(
                vorn_hal_i2c_tx_ext(handle, kAddress, false, first, 2, VornHalI2cBeginStart, VornHalI2cEndPause, 50));
            EXPECT_TRUE(
                vorn_hal_i2c_tx_ext(handle, kAddress, false, second, 1, VornHalI2cBeginResume, VornHalI2cEndStop, 50));
            // nothing to resume once stopped
            EXPECT_FALSE(
                vorn_hal_i2c_tx_ext(handle, kAddress, false, second, 1, VornHalI2cBeginResume, VornHalI2cEndStop, 50));
        });
    });
    // The failed resume adds no event: the list ends with the STOP of the paused-and-resumed
    // write, which itself has a single "Sw".
    EXPECT_EQ(device.events, (std::vector<std::string>{"Sw", "Sr", "P", "Sw", "P"}));
    EXPECT_EQ(device.written, (std::vector<uint8_t>{0x05, 1, 2, 3}));
}

TEST(HostI2c, FailuresEndTheTransferAndFreeTheBus) {
    struct Case {
        const char* name;
        uint8_t address;
        bool nack_address;
        int nack_after_bytes;
        bool busy;
        bool stretch;
        std::vector<std::string> events;
        bool takes_the_timeout;
    };
    const Case cases[] = {
        {"no device at the address", 0x50, false, -1, false, false, {}, false},
        {"address not acknowledged", kAddress, true, -1, false, false, {"Sw", "P"}, false},
        {"data byte not acknowledged", kAddress, false, 1, false, false, {"Sw", "P"}, false},
        {"last byte not acknowledged", kAddress, false, 2, false, false, {"Sw", "P"}, false},
        {"bus held by another master", kAddress, false, -1, true, false, {}, true},
        {"clock stretched past the deadline", kAddress, false, -1, false, true, {"Sw", "P"}, true},
    };
    in_scenario([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScriptedDevice device;
            device.nack_address = c.nack_address;
            device.nack_after_bytes = c.nack_after_bytes;
            // Starts true so the later EXPECT_FALSE fails if the transfer never ran.
            bool result = true;
            bool next = false;
            uint64_t took = 0;
            with_bus(device, [&] {
                // Set after the acquire inside with_bus and cleared before the follow-up transfer,
                // so each fault hits only the failing transfer.
                host_i2c_set_bus_busy(c.busy);
                host_i2c_set_clock_stretch(c.stretch);
                const uint8_t data[3] = {1, 2, 3};
                const uint64_t start = host_time_now_ns();
                result = vorn_hal_i2c_tx(handle, c.address, data, sizeof(data), 20);
                took = host_time_now_ns() - start;
                host_i2c_set_bus_busy(false);
                host_i2c_set_clock_stretch(false);
                device.nack_address = false;
                device.nack_after_bytes = -1;
                // the bus is free for the next transfer
                next = vorn_hal_i2c_tx(handle, kAddress, data, 1, 20);
            });
            EXPECT_FALSE(result);
            EXPECT_TRUE(next);
            // The follow-up transfer adds the last "Sw", "P", which the comparison below drops;
            // the assert keeps that slice from reaching before begin().
            ASSERT_GE(device.events.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(device.events.begin(), device.events.end() - 2), c.events);
            if (c.takes_the_timeout) {
                // A busy bus or a stretched clock makes the transfer wait out the whole 20 ms; the
                // NACK and no-device cases must give up well before it.
                EXPECT_GE(took, 20 * kMs);
            } else {
                EXPECT_LT(took, 20 * kMs);
            }
        }
    });
}

}  // namespace
