// Test support: a scripted client of the co-processor's boot loader.
#include "coprocessor_client.h"

#include <host_coprocessor.h>
#include <host_port.h>

#include <core/kernel.h>

#include <random>

namespace host_test {

namespace {

// Start-of-packet byte. await_ack finds the start of a reply by searching the received text for
// it.
constexpr uint8_t kMark = 0x01;
// An acknowledgement is awaited for up to 2 s of simulated time, and the received text is
// rechecked every 20 µs.
constexpr uint32_t kAckTimeoutMs = 2000;
constexpr uint32_t kAckPollUs = 20;
// Timeout value announced in the send-init packet, encoded with tochar like the other numeric
// fields.
constexpr uint8_t kTimeoutField = 2;

// Moves a small number into the printable range, so 0 becomes 32 and 94 becomes 126. unchar below
// undoes it.
constexpr uint8_t tochar(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}

constexpr uint32_t unchar(uint8_t value) {
    return static_cast<uint32_t>(value) - 32;
}

}  // namespace

// Sums the bytes and keeps the low 8 bits. It folds the top two bits into the low six and encodes
// the result. Example: a sum of 0xC5 gives (0xC5 + 3) & 0x3F = 0x08, sent as 40.
uint8_t kermit_check(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; i++) sum += bytes[i];
    sum &= 0xFFu;
    return tochar((sum + ((sum & 0xC0u) >> 6)) & 0x3Fu);
}

// A short packet's length byte counts sequence, type, data and check (size + 3). A long packet
// sends tochar(0) there and gives data plus check as two base-95 digits, with its own check over
// the five header bytes. Example: size 200 gives 201, split as 2 and 11.
std::vector<uint8_t> kermit_packet(uint8_t type, uint8_t seq, const uint8_t* data, size_t size, bool long_packet) {
    std::vector<uint8_t> packet = {kMark};
    if (long_packet) {
        const uint8_t header[] = {tochar(0), tochar(seq), type, tochar(static_cast<uint32_t>((size + 1) / 95)),
                                  tochar(static_cast<uint32_t>((size + 1) % 95))};
        packet.insert(packet.end(), header, header + sizeof(header));
        packet.push_back(kermit_check(header, sizeof(header)));
    } else {
        packet.push_back(tochar(static_cast<uint32_t>(size) + 3));
        packet.push_back(tochar(seq));
        packet.push_back(type);
    }
    if (size > 0) packet.insert(packet.end(), data, data + size);
    // The block check covers every byte after the mark, including a long packet's header check.
    packet.push_back(kermit_check(packet.data() + 1, packet.size() - 1));
    packet.push_back('\r');
    return packet;
}

// Received text and the byte count are cleared first, so bytes from an earlier session cannot
// satisfy a later prompt.
void CoprocessorClient::open(uint32_t rate) {
    received_.clear();
    packet_bytes_sent_ = 0;
    vorn_hal_serial_init(&handle_, rate);
    vorn_hal_serial_set_callback(&handle_, nullptr, rx_callback, this);
    vorn_hal_serial_async_rx_start(&handle_, false);
}

void CoprocessorClient::close() {
    vorn_hal_serial_async_rx_stop(&handle_);
    vorn_hal_serial_deinit(&handle_);
}

// Runs from the serial receive callback. It ignores events without data, and for data it drains
// every available byte in one call.
void CoprocessorClient::rx_callback(VornHalSerialHandle* handle, VornHalSerialRxEvent events, void* context) {
    CoprocessorClient* client = static_cast<CoprocessorClient*>(context);
    if ((events & VornHalSerialRxEventData) == 0) return;
    while (vorn_hal_serial_rx_available(handle))
        client->received_.push_back(static_cast<char>(vorn_hal_serial_rx(handle)));
}

// Boot-select is set before the 20 ms pulse on the first line. When entering the loader it is held
// low for 150 ms after the pulse ends, then returned high.
void CoprocessorClient::reset_coprocessor(bool into_loader) {
    const bool boot_high = !into_loader;
    host_coprocessor_lines(true, true, nullptr);
    host_coprocessor_lines(true, boot_high, nullptr);
    host_coprocessor_lines(false, boot_high, nullptr);
    vorn_delay_ms(20);
    host_coprocessor_lines(true, boot_high, nullptr);
    if (into_loader) vorn_delay_ms(150);
    host_coprocessor_lines(true, true, nullptr);
}

// Polls once per simulated millisecond. Consuming through the match means waiting for the same
// prompt again needs new output.
bool CoprocessorClient::wait_for(const std::string& text, uint32_t timeout_ms) {
    for (uint32_t waited = 0;; waited++) {
        const size_t found = received_.find(text);
        if (found != std::string::npos) {
            received_.erase(0, found + text.size());
            return true;
        }
        if (waited >= timeout_ms) return false;
        vorn_delay_ms(1);
    }
}

void CoprocessorClient::send(const std::string& bytes) {
    vorn_hal_serial_tx(&handle_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       VORN_HAL_SERIAL_WAIT_FOREVER);
}

// The choice goes out at the old rate. Only then does the port switch, and the 'U' sent at the new
// rate is the frame the auto-baud detection measures.
bool CoprocessorClient::change_speed(char choice, uint32_t rate) {
    send(std::string(1, choice));
    vorn_hal_serial_set_baud_rate(&handle_, rate);
    send("U");
    return vorn_hal_serial_set_auto_baud_rate(&handle_, VornHalSerialAutoBaudRateMode0x55Frame, 13000);
}

// Returns false at the first prompt that does not arrive, leaving the dialogue where it stopped.
bool CoprocessorClient::walk_to_transfer(char image_key, char slot, char choice, uint32_t rate) {
    reset_coprocessor(true);
    send(std::string(1, '\0'));
    if (!wait_for("Enter 'U'")) return false;
    send("U");
    if (!wait_for("Change UART Baud Rate\r\n")) return false;
    send("b");
    if (!wait_for("5 115200\r\n")) return false;
    if (!change_speed(choice, rate)) return false;
    if (!wait_for("Baud Rate was updated successfully!")) return false;
    send("U");
    if (!wait_for("Enter Next Command")) return false;
    send("U");
    send(std::string(1, image_key));
    if (!wait_for(image_key == 'B' ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return false;
    send("U");
    send(std::string(1, slot));
    return wait_for(image_key == 'B' ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)");
}

// The byte count grows before transmission, even if the transmit takes fewer bytes. The result is
// true only when all were taken.
bool CoprocessorClient::send_packet(uint8_t type, const uint8_t* data, size_t size, bool long_packet) {
    const std::vector<uint8_t> packet = kermit_packet(type, seq_, data, size, long_packet);
    packet_bytes_sent_ += packet.size();
    return vorn_hal_serial_tx(&handle_, packet.data(), packet.size(), VORN_HAL_SERIAL_WAIT_FOREVER) == packet.size();
}

// Reads only short-form replies. Total length is mark plus length byte plus unchar(len). Example:
// a length byte of 35 gives 5 bytes (mark, length, sequence, type, check) and no data. The packet
// is consumed whatever its outcome, and the sequence advances, modulo 64, only on an
// acknowledgement.
KermitOutcome CoprocessorClient::await_ack(std::vector<uint8_t>* data) {
    const uint64_t deadline = host_time_now_ns() + kAckTimeoutMs * 1000000ull;
    for (;;) {
        const size_t mark = received_.find(static_cast<char>(kMark));
        if (mark != std::string::npos && received_.size() > mark + 1) {
            const uint8_t len = static_cast<uint8_t>(received_[mark + 1]);
            if (len < tochar(3) || len > 126) return KermitOutcome::Malformed;
            const size_t total = 2 + unchar(len);
            if (received_.size() >= mark + total) {
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(received_.data()) + mark;
                const bool checked = bytes[total - 1] == kermit_check(bytes + 1, total - 2);
                const uint8_t seq = static_cast<uint8_t>(unchar(bytes[2]));
                const uint8_t type = bytes[3];
                if (data != nullptr) data->assign(bytes + 4, bytes + total - 1);
                received_.erase(0, mark + total);
                if (!checked) return KermitOutcome::Malformed;
                if (seq != seq_) return KermitOutcome::WrongSequence;
                if (type == 'N') return KermitOutcome::Nak;
                if (type != 'Y') return KermitOutcome::Malformed;
                seq_ = static_cast<uint8_t>((seq_ + 1) % 64);
                return KermitOutcome::Done;
            }
        }
        if (host_time_now_ns() >= deadline) return KermitOutcome::Silence;
        vorn_delay_us(kAckPollUs);
    }
}

KermitOutcome CoprocessorClient::send_file(const std::vector<uint8_t>& file) {
    // Each file starts at sequence 0 with no leftover replies, since await_ack matches the first
    // mark it finds.
    seq_ = 0;
    received_.clear();
    // Send-init fields in the standard Kermit order. The last two announce a long-packet size. The
    // receiver's answer carries its own size at indexes 11 and 12, read as two base-95 digits (94,
    // 94 gives 9024).
    const uint8_t init[] = {
        tochar(94), tochar(kTimeoutField), tochar(0), 0x40, tochar(13), '#', 'N', '1', ' ', tochar(2), ' ', tochar(94),
        tochar(94)};
    send_packet('S', init, sizeof(init), false);
    std::vector<uint8_t> answer;
    KermitOutcome outcome = await_ack(&answer);
    if (outcome != KermitOutcome::Done) return outcome;
    if (answer.size() < 13) return KermitOutcome::Malformed;
    max_long_ = unchar(answer[11]) * 95 + unchar(answer[12]);

    const char name[] = "FIRMWA.RPS";
    send_packet('F', reinterpret_cast<const uint8_t*>(name), sizeof(name) - 1, false);
    if ((outcome = await_ack(nullptr)) != KermitOutcome::Done) return outcome;

    std::vector<uint8_t> encoded;
    // Each packet takes max_long_/2 file bytes, so even if every byte needs a '#' prefix the
    // encoded data fits the announced size.
    for (size_t offset = 0; offset < file.size(); offset += max_long_ / 2) {
        encoded.clear();
        const size_t end = std::min(file.size(), offset + max_long_ / 2);
        for (size_t i = offset; i < end; i++) {
            const uint8_t byte = file[i];
            // Control bytes (bits 5 and 6 clear) and 0x7F are sent as '#' plus the byte XOR 0x40,
            // so 0x0D becomes '#' 'M'. A literal '#' is doubled.
            if ((byte & 0x60u) == 0 || byte == 0x7F) {
                encoded.push_back('#');
                encoded.push_back(byte ^ 0x40u);
            } else if (byte == '#') {
                encoded.push_back('#');
                encoded.push_back('#');
            } else {
                encoded.push_back(byte);
            }
        }
        send_packet('D', encoded.data(), encoded.size(), true);
        if ((outcome = await_ack(nullptr)) != KermitOutcome::Done) return outcome;
    }
    // End of file, then end of session. Each must be acknowledged before the next is sent.
    send_packet('Z', nullptr, 0, false);
    if ((outcome = await_ack(nullptr)) != KermitOutcome::Done) return outcome;
    send_packet('B', nullptr, 0, false);
    return await_ack(nullptr);
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    // A fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one 32-bit
    // output.
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

}  // namespace host_test
