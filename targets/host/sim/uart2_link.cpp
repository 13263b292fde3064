// corvane-sim: USART2 over a pseudo-terminal or a real serial device.
#include "uart2_link.h"

#include <hal/serial.h>
#include <host_port.h>
#include <host_power.h>
#include <host_uart.h>
#include <models/uart_line.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace sim {

namespace {

// A far end that does not take its bytes is given this long before they
// are dropped, as on a line nobody listens to.
constexpr int kWriteWaitMs = 100;
// A pseudo-terminal with nobody at the other side reads as hung up: look
// again after this long.
constexpr int kIdleRetryMs = 20;
constexpr size_t kReadChunk = 256;

struct Rate {
    uint32_t baud;
    speed_t speed;
};
constexpr Rate kRates[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

struct Link {
    int fd = -1;
    bool is_pty = false;
    uint32_t baud = 0;  // the rate the device was last set to
    uint32_t refused_baud = 0;
};

Link link;

void set_rate(uint32_t baud) {
    if (link.is_pty || baud == link.baud || baud == link.refused_baud) return;
    struct termios settings;
    for (const Rate& rate : kRates) {
        if (rate.baud != baud) continue;
        if (tcgetattr(link.fd, &settings) == 0 && cfsetispeed(&settings, rate.speed) == 0 &&
            cfsetospeed(&settings, rate.speed) == 0 && tcsetattr(link.fd, TCSADRAIN, &settings) == 0) {
            link.baud = baud;
            return;
        }
    }
    link.refused_baud = baud;
    fprintf(stderr, "corvane-sim: USART2 runs at %u baud, a rate the serial device cannot be set to\n", baud);
}

// USART2's far end: the bytes the firmware transmits, at the port's rate.
void to_outside(const uint8_t* data, size_t size, uint32_t baud_rate, void* context) {
    (void)context;
    set_rate(baud_rate);
    while (size > 0) {
        const ssize_t done = write(link.fd, data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        struct pollfd wait = {link.fd, POLLOUT, 0};
        if (done < 0 && errno == EAGAIN && poll(&wait, 1, kWriteWaitMs) > 0) continue;
        return;  // nobody takes them: the bytes are lost
    }
}

// Host thread: what arrives from outside goes to the port's receive line.
void from_outside() {
    uint8_t buffer[kReadChunk];
    for (;;) {
        struct pollfd wait = {link.fd, POLLIN, 0};
        const int ready = poll(&wait, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t got = (ready > 0 && (wait.revents & POLLIN)) ? read(link.fd, buffer, sizeof(buffer)) : -1;
        if (got > 0) {
            host_uart_inject(VornHalSerialIdUsart2, buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // hung up (no program at the pseudo-terminal's other side yet)
        usleep(kIdleRetryMs * 1000);
    }
}

// The co-processor's reset and boot-select lines have no wire to the
// outside: they are shown, so a person at the other end knows when to
// answer as the boot loader.
void show_lines(bool reset_high, bool boot_high, void* context) {
    (void)context;
    fprintf(stderr, "corvane-sim: co-processor lines: reset %s, boot-select %s\n", reset_high ? "high" : "low",
            boot_high ? "high" : "low");
}

bool open_pty(const char* program) {
    link.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (link.fd < 0 || grantpt(link.fd) != 0 || unlockpt(link.fd) != 0 || ptsname(link.fd) == nullptr) {
        fprintf(stderr, "%s: --uart2 pty: cannot create a pseudo-terminal: %s\n", program, strerror(errno));
        return false;
    }
    link.is_pty = true;
    return true;
}

bool open_device(const char* program, const char* path) {
    link.fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (link.fd < 0) {
        fprintf(stderr, "%s: --uart2 %s: %s\n", program, path, strerror(errno));
        return false;
    }
    if (!isatty(link.fd)) {
        fprintf(stderr, "%s: --uart2 %s is not a serial device\n", program, path);
        return false;
    }
    return true;
}

}  // namespace

bool uart2_link_open(const char* program, const char* where) {
    if (!(strcmp(where, "pty") == 0 ? open_pty(program) : open_device(program, where))) {
        if (link.fd >= 0) close(link.fd);
        link = Link{};
        return false;
    }
    struct termios settings;
    if (tcgetattr(link.fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        tcsetattr(link.fd, TCSANOW, &settings);
    }
    fcntl(link.fd, F_SETFL, fcntl(link.fd, F_GETFL) | O_NONBLOCK);
    if (link.is_pty) {
        fprintf(stderr, "corvane-sim: USART2 is on %s\n", ptsname(link.fd));
        fflush(stderr);
    }

    // Claiming the line keeps the co-processor's model off it; the device
    // then takes the bytes at their times and rate.
    host_uart_set_tx_sink(VornHalSerialIdUsart2, nullptr, nullptr);
    host_uart_line_connect_device(VornHalSerialIdUsart2, to_outside, nullptr);
    host_power_set_coprocessor_lines_sink(show_lines, nullptr);
    // The firmware waits for the outside's bytes instead of ending the run
    // as a deadlock.
    host_time_set_wait_for_external(true);
    std::thread(from_outside).detach();
    return true;
}

}  // namespace sim
