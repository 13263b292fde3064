// Test support: a small scripted client of the co-processor's boot loader
// on USART2, as the firmware's side would talk to it: it resets the
// co-processor into its loader, waits for prompts, answers, changes the
// speed with auto-baud detection on both sides, and sends a file with a
// minimal Kermit sender of its own. Call from a task on the simulated CPU.
#pragma once

#include <hal/serial.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace host_test {

enum class KermitOutcome {
    Done,           // every packet acknowledged in turn
    Nak,            // a NAK came back
    WrongSequence,  // an acknowledgement for another packet came back
    Malformed,      // bytes that are no packet came back
    Silence,        // nothing came back in time
};

class CoprocessorClient {
public:
    // Opens USART2 at `rate` with reception into `received()`.
    void open(uint32_t rate = 115200);
    void close();

    // Pulses the co-processor's reset with boot-select low (into the boot
    // loader) or high (into its application), with the device's timing.
    void reset_coprocessor(bool into_loader);

    // Waits until the received text contains `text` (within `timeout_ms`
    // of simulated time); on a match the text up to its end is consumed.
    bool wait_for(const std::string& text, uint32_t timeout_ms = 3000);
    void send(const std::string& bytes);
    // Sends the speed choice, switches the port to `rate`, sends 'U' and
    // runs auto-baud detection on the 0x55 frame; true when it succeeded.
    bool change_speed(char choice, uint32_t rate);

    // Walks the dialogue from reset to the file prompt for `image_key`
    // ('B' or '4') and `slot`, at speed `choice` / `rate`, sending a stray
    // 'U' after every prompt as a driver waiting for prompts does.
    bool walk_to_transfer(char image_key, char slot, char choice, uint32_t rate);

    // Sends `file` with Kermit (long data packets of the size the receiver
    // announced).
    KermitOutcome send_file(const std::vector<uint8_t>& file);

    VornHalSerialHandle* handle() { return &handle_; }
    // Bytes of Kermit packets sent since open().
    size_t packet_bytes_sent() const { return packet_bytes_sent_; }
    std::string& received() { return received_; }

private:
    static void rx_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context);

    bool send_packet(uint8_t type, const uint8_t* data, size_t size, bool long_packet);
    KermitOutcome await_ack(std::vector<uint8_t>* data);

    VornHalSerialHandle handle_ = {VornHalSerialIdUsart2, false};
    std::string received_;
    uint8_t seq_ = 0;
    size_t max_long_ = 0;
    size_t packet_bytes_sent_ = 0;
};

// A Kermit packet ending in a carriage return, with a type 1 block check
// (and a header check for a long packet).
std::vector<uint8_t> kermit_packet(uint8_t type, uint8_t seq, const uint8_t* data, size_t size, bool long_packet);
// The Kermit type 1 block check over `size` bytes.
uint8_t kermit_check(const uint8_t* bytes, size_t size);

// Random bytes from a fixed seed.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

}  // namespace host_test
