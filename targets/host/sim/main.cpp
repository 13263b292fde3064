// corvane-sim: the host board as a program.
//
// Host start-up (options, board models), then the firmware's own start-up
// road: runtime initialisation, early hardware set-up, the "Init" thread and
// the scheduler. The log leaves through the simulated USART6, whose transmit
// line is this terminal.

#include <core/check.h>
#include <core/corvane.h>
#include <core/init.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <hal/init.h>

#include <host_nvm.h>
#include <host_port.h>
#include <host_uart.h>
#include <models/sd_card.h>

#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitStatusHelp = 0;
constexpr int kExitStatusBadArguments = 3;
constexpr int kExitStatusTimeLimit = 4;
constexpr unsigned long kDefaultMaxSeconds = 3600;
// Simulated seconds are tick counts underneath: keep the limit in 32 bits
// of milliseconds.
constexpr unsigned long kMaxSecondsLimit = 4000000;
constexpr uint64_t kNsPerSecond = 1000000000ull;

struct SimOptions {
    unsigned long max_seconds = kDefaultMaxSeconds;
    const char* settings = nullptr;
    const char* sd_image = nullptr;
    bool realtime = false;
    bool raw_log = false;
};

bool sim_end_requested = false;

void sim_usage(FILE* out, const char* program) {
    fprintf(out,
            "Usage: %s [options]\n"
            "Runs the Corvane updater image on the simulated board.\n"
            "\n"
            "Options:\n"
            "  --max-seconds N  stop after N simulated seconds (default %lu)\n"
            "  --settings FILE  keep the backup-SRAM settings block in FILE across runs\n"
            "  --sd IMAGE       insert a raw SD card image (MBR, two partitions);\n"
            "                   without it the card slot is empty\n"
            "  --realtime       pace simulated time to the wall clock\n"
            "  --raw-log        print the log port's exact bytes (colour sequences, CR LF)\n"
            "                   even when standard output is not a terminal\n"
            "  --help           show this text\n"
            "\n"
            "Exit status: 2 when a crash report ends the run, 3 on bad arguments,\n"
            "4 when --max-seconds passed without a reset or a halt.\n",
            program, kDefaultMaxSeconds);
}

bool sim_parse_seconds(const char* text, unsigned long* seconds) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > kMaxSecondsLimit) return false;
    *seconds = value;
    return true;
}

// The settings block is read at start and written back on every change, so
// its file must be one the simulator can read and write: an existing regular
// file, or a new name in an existing folder. Prints why not.
bool sim_settings_path_usable(const char* program, const char* path) {
    struct stat info;
    if (stat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            fprintf(stderr, "%s: --settings %s is not a regular file\n", program, path);
            return false;
        }
        if (access(path, R_OK | W_OK) != 0) {
            fprintf(stderr, "%s: --settings %s: %s\n", program, path, strerror(errno));
            return false;
        }
        return true;
    }
    if (errno != ENOENT) {
        fprintf(stderr, "%s: --settings %s: %s\n", program, path, strerror(errno));
        return false;
    }
    char folder[PATH_MAX];
    snprintf(folder, sizeof(folder), "%s", path);
    const char* parent = dirname(folder);
    if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) {
        fprintf(stderr, "%s: --settings %s: the folder %s does not exist\n", program, path, parent);
        return false;
    }
    if (access(parent, W_OK | X_OK) != 0) {
        fprintf(stderr, "%s: --settings %s: cannot create a file in %s: %s\n", program, path, parent, strerror(errno));
        return false;
    }
    return true;
}

// Returns -1 when the run should go on, otherwise the exit status.
int sim_parse_options(int argc, char** argv, SimOptions* options) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            sim_usage(stdout, argv[0]);
            return kExitStatusHelp;
        } else if (strcmp(arg, "--realtime") == 0) {
            options->realtime = true;
        } else if (strcmp(arg, "--raw-log") == 0) {
            options->raw_log = true;
        } else if (strcmp(arg, "--max-seconds") == 0) {
            if (i + 1 >= argc || !sim_parse_seconds(argv[i + 1], &options->max_seconds)) {
                fprintf(stderr, "%s: --max-seconds needs a whole number of seconds from 1 to %lu\n", argv[0],
                        kMaxSecondsLimit);
                return kExitStatusBadArguments;
            }
            i++;
        } else if (strcmp(arg, "--settings") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                fprintf(stderr, "%s: --settings needs a file name\n", argv[0]);
                return kExitStatusBadArguments;
            }
            options->settings = argv[++i];
            if (!sim_settings_path_usable(argv[0], options->settings)) return kExitStatusBadArguments;
        } else if (strcmp(arg, "--sd") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                fprintf(stderr, "%s: --sd needs an image file name\n", argv[0]);
                return kExitStatusBadArguments;
            }
            options->sd_image = argv[++i];
        } else {
            fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", argv[0], arg);
            return kExitStatusBadArguments;
        }
    }
    return -1;
}

// USART6's transmit line: the terminal, byte for byte.
void sim_terminal_sink(const uint8_t* data, size_t size, void* context) {
    (void)context;
    fwrite(data, 1, size, stdout);
    fflush(stdout);
}

// USART6's transmit line into a file or a pipe: plain text, without the
// log's colour sequences and with "\n" line ends. The filter keeps its state
// across pieces, since a sequence may be split between two transmissions.
struct PlainLogFilter {
    bool in_escape = false;     // after ESC, before the sequence's final byte
    bool after_escape = false;  // just after ESC
    bool pending_cr = false;    // a CR whose next byte decides
};

PlainLogFilter sim_plain_filter;

void sim_plain_sink(const uint8_t* data, size_t size, void* context) {
    PlainLogFilter* filter = static_cast<PlainLogFilter*>(context);
    for (size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        if (filter->after_escape) {
            filter->after_escape = false;
            // ESC [ opens a control sequence; any other byte ends a two-byte one.
            filter->in_escape = byte == '[';
            continue;
        }
        if (filter->in_escape) {
            if (byte >= 0x40 && byte <= 0x7E) filter->in_escape = false;
            continue;
        }
        if (byte == 0x1B) {
            filter->after_escape = true;
            continue;
        }
        if (filter->pending_cr) {
            filter->pending_cr = false;
            if (byte != '\n') fputc('\r', stdout);
        }
        if (byte == '\r') {
            filter->pending_cr = true;
            continue;
        }
        fputc(byte, stdout);
    }
    fflush(stdout);
}

void sim_time_limit(void* context) {
    (void)context;
    sim_end_requested = true;
    host_scheduler_end(kExitStatusTimeLimit);
}

void sim_print_heap(void) {
    size_t total = 0;
    size_t free_bytes = 0;
    size_t minimum_ever_free = 0;
    memmgr_get_crash_figures(&total, &free_bytes, &minimum_ever_free);
    fprintf(stderr, "corvane-sim: heap total %zu, free %zu, watermark %zu (bytes; lowest free)\n", total, free_bytes,
            minimum_ever_free);
}

// The firmware's start-up on the main stack, up to the scheduler.
void sim_firmware_main(void) {
    vorn_init();
    vorn_hal_init_early();

    VornThread* init =
        vorn_thread_alloc_ex(CORVANE_INIT_THREAD_NAME, CORVANE_INIT_THREAD_STACK_SIZE, init_task, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);

    vorn_run();
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    const int status = sim_parse_options(argc, argv, &options);
    if (status >= 0) return status;

    host_nvm_set_file(options.settings);
    if (options.sd_image != nullptr && !host_sd_card_attach_image(options.sd_image)) {
        fprintf(stderr, "%s: cannot open SD card image %s\n", argv[0], options.sd_image);
        return kExitStatusBadArguments;
    }
    if (options.raw_log || isatty(STDOUT_FILENO)) {
        host_uart_set_tx_sink(VornHalSerialIdUsart6, sim_terminal_sink, nullptr);
    } else {
        host_uart_set_tx_sink(VornHalSerialIdUsart6, sim_plain_sink, &sim_plain_filter);
    }
    host_time_set_realtime(options.realtime);
    host_event_schedule(options.max_seconds * kNsPerSecond, sim_time_limit, nullptr);

    sim_firmware_main();

    // The scheduler only comes back when the board ends the run.
    if (!sim_end_requested) vorn_crash("Kernel is Dead");

    fflush(stdout);
    fprintf(stderr, "corvane-sim: %lu simulated seconds passed without a reset or halt\n", options.max_seconds);
    sim_print_heap();
    return host_scheduler_result();
}
