// corvane-sim: the host board as a program.
//
// Host start-up (options, board models), then the firmware's own start-up
// road: runtime initialisation, early hardware set-up, the "Init" thread and
// the scheduler. The log leaves through the simulated USART6, whose transmit
// line is this terminal; the simulator reads it as a person would to see
// the update's stages and its end. A run ends when the device resets, when
// the update ends in its error stage, on a crash report or at the time
// limit; a summary on standard error follows the log.

#include <core/check.h>
#include <core/corvane.h>
#include <core/init.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <hal/init.h>

#include <host_charger.h>
#include <host_coprocessor.h>
#include <host_flash.h>
#include <host_nvm.h>
#include <host_pd_source.h>
#include <host_port.h>
#include <host_power.h>
#include <host_uart.h>
#include <models/sd_card.h>
#include <models/uart_line.h>

#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_watch.h"
#include "screens.h"
#include "uart2_link.h"

namespace {

// Help and a device reset both exit with 0. Each value matches the exit status the usage text
// promises for that end of the run.
constexpr int kExitStatusHelp = 0;
constexpr int kExitStatusReset = 0;
constexpr int kExitStatusUpdateError = 1;
constexpr int kExitStatusBadArguments = 3;
constexpr int kExitStatusTimeLimit = 4;
// After the error stage the run goes on this long, so that the lines that
// follow it (the service's error line) come out.
constexpr uint64_t kErrorGraceNs = 100'000'000;
// sim_print_coprocessor_images asks for slots 0 to 15 of each image type. It prints the slot in
// hexadecimal, so slot 10 shows as "a".
constexpr uint8_t kCoprocessorSlots = 16;
// A log line kept for the update watch is cut at 4096 characters. Later bytes of that line are
// dropped, but the line still ends at its line end.
constexpr size_t kLogLineMax = 4096;
// The default limit, one simulated hour, is the value printed in the usage text.
constexpr unsigned long kDefaultMaxSeconds = 3600;
// Simulated seconds are tick counts underneath: keep the limit in 32 bits
// of milliseconds.
constexpr unsigned long kMaxSecondsLimit = 4000000;
// main multiplies max_seconds by this. The largest accepted limit, 4,000,000 s, gives 4e15 ns, far
// inside 64 bits.
constexpr uint64_t kNsPerSecond = 1000000000ull;

// Each string member is either null (option not given) or points straight into argv, which
// outlives the run. Nothing is copied.
struct SimOptions {
    unsigned long max_seconds = kDefaultMaxSeconds;
    const char* settings = nullptr;
    const char* sd_image = nullptr;
    const char* flash = nullptr;
    const char* coproc_out = nullptr;
    const char* uart2 = nullptr;
    const char* screens = nullptr;
    const char* battery = nullptr;
    const char* charger = nullptr;
    // Set by --realtime, and forced on by sim_set_up_board when --uart2 is given.
    bool realtime = false;
    // The live view also needs sim::live_view_possible(); this flag alone does not turn it on.
    bool live_view = true;
    bool raw_log = false;
    // --coproc-fault: the co-processor's script, attempt by attempt.
    std::vector<HostCoprocessorAttempt> coproc_script;
};

// kNone means no handler here has ended the scheduler. The summary treats it like kTimeLimit and
// prints the limit.
enum class SimEnd { kNone, kReset, kUpdateError, kTimeLimit };
// Written only through sim_end_run and read after corvane_main returns. If corvane_main comes back
// while it is still kNone, main reports "Kernel is Dead".
SimEnd sim_end = SimEnd::kNone;

// Prints to `out`: standard output for --help. The default limit is filled into the text.
void sim_usage(FILE* out, const char* program) {
    fprintf(out,
            "Usage: %s [options]\n"
            "Runs the Corvane updater image on the simulated board.\n"
            "\n"
            "Options:\n"
            "  --sd IMAGE         insert a raw SD card image (MBR, two partitions);\n"
            "                     without it the card slot is empty\n"
            "  --flash FILE       keep the internal flash in FILE (its bytes from the\n"
            "                     base address; created, erased (0xFF), when missing)\n"
            "  --settings FILE    keep the backup-SRAM settings block in FILE across runs\n"
            "  --coproc-out DIR   write the images the co-processor receives as\n"
            "                     nwp-<slot>.rps and m4-<slot>.rps into DIR (created)\n"
            "  --coproc-fault ATTEMPT:KIND[:PACKET]\n"
            "                     make the co-processor's boot loader fail in ATTEMPT, a\n"
            "                     start of the loader counted from 1 in the run (1 to 6:\n"
            "                     up to three per image, the network-processor image's\n"
            "                     first); KIND: silence, garbage, nak, wrong-sequence,\n"
            "                     install-fail, chatty (its banner every 500 ms, nothing\n"
            "                     else), chatty-transfer (no answer at PACKET, its send\n"
            "                     prompt every 500 ms), chatty-install (progress lines,\n"
            "                     no verdict); PACKET, the Kermit packet hit by garbage,\n"
            "                     nak, wrong-sequence and chatty-transfer (0, the\n"
            "                     default, is the Send-Init); repeatable\n"
            "  --uart2 pty        connect the co-processor's port (USART2) to a new\n"
            "                     pseudo-terminal, whose name is printed at start\n"
            "  --uart2 DEVICE     connect it to a serial device instead (raw, at the\n"
            "                     port's baud rate); either implies --realtime\n"
            "  --screens DIR      write pictures of the panels as they show them into DIR\n"
            "                     (created): back.png and front.png whenever a\n"
            "                     picture changes\n"
            "  --no-live-view     do not draw the panels below the log (drawn when\n"
            "                     standard output is a terminal with 24-bit colour)\n"
            "  --battery STATE    the battery: absent, low (3200 mV), normal (3800 mV,\n"
            "                     the default), full (4200 mV) or its voltage in mV\n"
            "                     (2000 to 4200)\n"
            "  --charger KIND     what the USB-C port has plugged in: none (the\n"
            "                     default), 5v (a plain 5 V supply) or pd (a USB Power\n"
            "                     Delivery charger offering 5 V 3 A, 9 V 2 A and\n"
            "                     3.3-11 V 3 A programmable)\n"
            "  --max-seconds N    stop after N simulated seconds (default %lu)\n"
            "  --realtime         pace simulated time to the wall clock\n"
            "  --raw-log          print the log port's exact bytes (colour sequences,\n"
            "                     CR LF) even when standard output is not a terminal\n"
            "  -h, --help         show this text\n"
            "\n"
            "The log goes to standard output; the summary (update stages with their\n"
            "simulated time and physical bound, heap, co-processor images) follows on\n"
            "standard error.\n"
            "\n"
            "Exit status: 0 when the device resets, 1 when the update ends in its error\n"
            "stage (the error text is printed last), 2 when a crash report ends the run,\n"
            "3 on bad arguments, 4 when --max-seconds passed without any of these.\n",
            program, kDefaultMaxSeconds);
}

// The first character must be a digit, so "-1" (which strtoul would wrap) and " 5" fail. errno
// catches overflow, *end rejects trailing text such as "10s", and 0 or more than 4,000,000 fail.
// For example, "3600" gives 3600 and "0" gives false.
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
    // An existing path must be a regular file that this process may both read and write.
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
    // Any stat failure other than "no such file", such as a folder above it that may not be
    // searched, is reported as it is.
    if (errno != ENOENT) {
        fprintf(stderr, "%s: --settings %s: %s\n", program, path, strerror(errno));
        return false;
    }
    // dirname may change its argument, so it works on a copy. For a bare name such as
    // "settings.bin", dirname gives "." and the current folder is checked.
    char folder[PATH_MAX];
    snprintf(folder, sizeof(folder), "%s", path);
    const char* parent = dirname(folder);
    if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) {
        fprintf(stderr, "%s: --settings %s: the folder %s does not exist\n", program, path, parent);
        return false;
    }
    // Creating an entry needs write and search permission on the folder.
    if (access(parent, W_OK | X_OK) != 0) {
        fprintf(stderr, "%s: --settings %s: cannot create a file in %s: %s\n", program, path, parent, strerror(errno));
        return false;
    }
    return true;
}

// The options that name a file, a folder or a device.
struct SimValueOption {
    const char* name;
    const char* needs;
    // A pointer to a SimOptions string member lets one branch of sim_parse_options store any of
    // the table's options.
    const char* SimOptions::*field;
};

// Seven plain value options. --settings and --coproc-fault are not here because they check their
// value while parsing.
constexpr SimValueOption kSimValueOptions[] = {
    {"--sd", "an image file name", &SimOptions::sd_image},
    {"--flash", "a file name", &SimOptions::flash},
    {"--coproc-out", "a folder name", &SimOptions::coproc_out},
    {"--uart2", "pty or a serial device", &SimOptions::uart2},
    {"--screens", "a folder name", &SimOptions::screens},
    {"--battery", "absent, low, normal, full or a voltage in mV", &SimOptions::battery},
    {"--charger", "none, 5v or pd", &SimOptions::charger},
};

// Exact, case-sensitive match against each name in turn. Returns nullptr for anything else, which
// then falls through to "unknown argument".
const SimValueOption* sim_value_option(const char* arg) {
    for (const SimValueOption& option : kSimValueOptions) {
        if (strcmp(arg, option.name) == 0) return &option;
    }
    return nullptr;
}

// The co-processor faults of --coproc-fault.
struct SimCoprocessorFault {
    const char* kind;
    HostCoprocessorFault fault;
    // Whether the kind accepts a :PACKET part; giving one to a kind without it is an error.
    bool takes_packet;
};

constexpr SimCoprocessorFault kSimCoprocessorFaults[] = {
    {"silence", HostCoprocessorFaultSilence, false},
    {"garbage", HostCoprocessorFaultGarbage, true},
    {"nak", HostCoprocessorFaultNak, true},
    {"wrong-sequence", HostCoprocessorFaultWrongSequence, true},
    {"install-fail", HostCoprocessorFaultInstallFail, false},
    {"chatty", HostCoprocessorFaultChatty, false},
    {"chatty-transfer", HostCoprocessorFaultChattyTransfer, true},
    {"chatty-install", HostCoprocessorFaultChattyInstall, false},
};
// Three attempts for each of the two images.
constexpr unsigned long kCoprocessorAttemptsMax = 6;
// One million fits in the seven digits sim_parse_number allows.
constexpr unsigned long kCoprocessorFaultPacketMax = 1000000;

// Allowing at most seven decimal digits means strtoul cannot overflow (9,999,999 at most) and no
// sign or space gets through. Both bounds are inclusive, so "7" against 1..6 fails and "6" passes.
bool sim_parse_number(const std::string& text, unsigned long low, unsigned long high, unsigned long* value) {
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = strtoul(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

// One --coproc-fault ATTEMPT:KIND[:PACKET] into the script; prints why not.
bool sim_parse_coprocessor_fault(const char* program, const char* text, SimOptions* options) {
    // A missing value arrives as nullptr and becomes empty, which leads to the format message
    // below.
    const std::string value = text != nullptr ? text : "";
    const size_t first = value.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : value.find(':', first + 1);
    // A third colon is rejected. For "2:nak:5", first is 1 and second is 5, giving attempt "2",
    // kind "nak" and packet "5".
    if (value.empty() || first == std::string::npos ||
        (second != std::string::npos && value.find(':', second + 1) != std::string::npos)) {
        fprintf(stderr, "%s: --coproc-fault needs ATTEMPT:KIND or ATTEMPT:KIND:PACKET (see --help)\n", program);
        return false;
    }
    const std::string attempt_text = value.substr(0, first);
    // With no second colon the kind runs to the end. Otherwise its length is second − first − 1,
    // so "2:nak:5" gives 5 − 1 − 1 = 3 characters.
    const std::string kind =
        value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    unsigned long attempt = 0;
    if (!sim_parse_number(attempt_text, 1, kCoprocessorAttemptsMax, &attempt)) {
        fprintf(stderr, "%s: --coproc-fault %s: the attempt must be a number from 1 to %lu\n", program, text,
                kCoprocessorAttemptsMax);
        return false;
    }
    const SimCoprocessorFault* fault = nullptr;
    // The names are distinct, so at most one entry matches.
    for (const SimCoprocessorFault& known : kSimCoprocessorFaults) {
        if (kind == known.kind) fault = &known;
    }
    if (fault == nullptr) {
        fprintf(stderr,
                "%s: --coproc-fault %s: the fault must be silence, garbage, nak, wrong-sequence, install-fail, "
                "chatty, chatty-transfer or chatty-install\n",
                program, text);
        return false;
    }
    // Without a :PACKET part the packet stays 0, the Send-Init by the usage text.
    unsigned long packet = 0;
    if (second != std::string::npos) {
        if (!fault->takes_packet) {
            fprintf(stderr, "%s: --coproc-fault %s: %s takes no packet number\n", program, text, fault->kind);
            return false;
        }
        if (!sim_parse_number(value.substr(second + 1), 0, kCoprocessorFaultPacketMax, &packet)) {
            fprintf(stderr, "%s: --coproc-fault %s: the packet must be a number from 0 to %lu\n", program, text,
                    kCoprocessorFaultPacketMax);
            return false;
        }
    }
    std::vector<HostCoprocessorAttempt>& script = options->coproc_script;
    // Attempts are indexed from 1. Earlier attempts without a fault are filled with
    // value-initialised entries, so "3:silence" alone makes a script of three.
    if (script.size() < attempt) script.resize(attempt, HostCoprocessorAttempt{});
    // Naming the same attempt twice is an error rather than an override.
    if (script[attempt - 1].fault != HostCoprocessorFaultNone) {
        fprintf(stderr, "%s: --coproc-fault: attempt %lu has a fault already\n", program, attempt);
        return false;
    }
    script[attempt - 1] = {fault->fault, static_cast<uint32_t>(packet), 0};
    return true;
}

// Returns -1 when the run should go on, otherwise the exit status.
int sim_parse_options(int argc, char** argv, SimOptions* options) {
    // Arguments are taken left to right. A repeated value option keeps its last value, and the
    // first error ends parsing with status 3.
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Help wins at once: later arguments are not checked.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            sim_usage(stdout, argv[0]);
            return kExitStatusHelp;
        } else if (strcmp(arg, "--realtime") == 0) {
            options->realtime = true;
        } else if (strcmp(arg, "--raw-log") == 0) {
            options->raw_log = true;
        } else if (strcmp(arg, "--no-live-view") == 0) {
            options->live_view = false;
        } else if (strcmp(arg, "--max-seconds") == 0) {
            // The value is required and consumed; i++ skips it only when it parsed.
            if (i + 1 >= argc || !sim_parse_seconds(argv[i + 1], &options->max_seconds)) {
                fprintf(stderr, "%s: --max-seconds needs a whole number of seconds from 1 to %lu\n", argv[0],
                        kMaxSecondsLimit);
                return kExitStatusBadArguments;
            }
            i++;
        } else if (strcmp(arg, "--settings") == 0) {
            // An empty string counts as a missing name.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                fprintf(stderr, "%s: --settings needs a file name\n", argv[0]);
                return kExitStatusBadArguments;
            }
            options->settings = argv[++i];
            // The path is checked as soon as it is parsed, so a bad path stops the run before any
            // board set-up.
            if (!sim_settings_path_usable(argv[0], options->settings)) return kExitStatusBadArguments;
        } else if (strcmp(arg, "--coproc-fault") == 0) {
            // Passes nullptr when there is no next argument and advances i only when there is. The
            // parser then prints its format message.
            if (!sim_parse_coprocessor_fault(argv[0], i + 1 < argc ? argv[++i] : nullptr, options)) {
                return kExitStatusBadArguments;
            }
        } else if (const SimValueOption* option = sim_value_option(arg)) {
            // As with --settings, an empty value counts as missing.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                fprintf(stderr, "%s: %s needs %s\n", argv[0], arg, option->needs);
                return kExitStatusBadArguments;
            }
            // Stores the argument into whichever SimOptions member the table entry names.
            options->*option->field = argv[++i];
        } else {
            fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", argv[0], arg);
            return kExitStatusBadArguments;
        }
    }
    // −1 marks "go on"; main treats any status of 0 or more as the exit status.
    return -1;
}

// USART6's transmit line: the terminal (byte for byte, or plain text into
// a file or a pipe: without the log's colour sequences and with "\n" line
// ends), and the update watch, which reads it line by line.
struct LogPort {
    // Set in main: true with --raw-log or when standard output is a terminal.
    bool raw = false;
    sim::LogDecoder decoder;
    std::string line;
    sim::UpdateWatch watch;
};

// One instance, shared by the USART6 sink and by the summary, which reads its watch after the run.
LogPort sim_log;

// The screens calls bracket each burst of log output, before and after the bytes are written. In
// raw mode the bytes go out unchanged, but the decoder is still fed so the watch sees every line.
void sim_log_sink(const uint8_t* data, size_t size, void* context) {
    LogPort* log = static_cast<LogPort*>(context);
    sim::screens_before_log();
    if (log->raw) fwrite(data, 1, size, stdout);
    log->decoder.feed(data, size, [log](uint8_t byte, bool line_end) {
        // Without raw mode, each byte the decoder hands back is printed, the line-end byte
        // included, before it is sorted into the line buffer.
        if (!log->raw) fputc(byte, stdout);
        if (!line_end) {
            // a log line is short; anything longer is no line to read
            if (log->line.size() < kLogLineMax) log->line.push_back(static_cast<char>(byte));
            return;
        }
        // The watch gets the line without its line end; the buffer is then emptied for the next
        // one.
        log->watch.line(log->line);
        log->line.clear();
    });
    // Flushed after each burst so the log keeps its place relative to the live view and standard
    // error.
    fflush(stdout);
    sim::screens_after_log(data, size);
}

// Records why the run ends before asking the scheduler to stop with `status`.
void sim_end_run(SimEnd end, int status) {
    sim_end = end;
    host_scheduler_end(status);
}

void sim_time_limit(void* context) {
    (void)context;
    // Scheduled once in main, at the absolute simulated time of max_seconds.
    sim_end_run(SimEnd::kTimeLimit, kExitStatusTimeLimit);
}

void sim_error_grace_over(void* context) {
    (void)context;
    // Fires kErrorGraceNs after the watch reported the error stage.
    sim_end_run(SimEnd::kUpdateError, kExitStatusUpdateError);
}

// The worker reported the error stage: the run ends a moment later.
void sim_error_stage(void* context) {
    (void)context;
    // Does not end the run itself: the lines that follow the error stage still need to reach the
    // log.
    host_event_schedule(host_time_now_ns() + kErrorGraceNs, sim_error_grace_over, nullptr);
}

// The firmware reset the microcontroller: the run is over.
void sim_reset(void* context) {
    (void)context;
    sim_end_run(SimEnd::kReset, kExitStatusReset);
}

void sim_print_heap(void) {
    size_t total = 0;
    size_t free_bytes = 0;
    size_t minimum_ever_free = 0;
    // The heap's size, what is free now and the lowest free amount seen during the run.
    memmgr_get_crash_figures(&total, &free_bytes, &minimum_ever_free);
    fprintf(stderr, "corvane-sim: heap total %zu, free %zu, watermark %zu (bytes; lowest free)\n", total, free_bytes,
            minimum_ever_free);
}

void sim_print_coprocessor_images(void) {
    bool any = false;
    // Walks the image types as integers from Nwp to M4, casting each back.
    for (int type = HostCoprocessorImageNwp; type <= HostCoprocessorImageM4; type++) {
        for (uint8_t slot = 0; slot < kCoprocessorSlots; slot++) {
            size_t size = 0;
            // A null result means the slot received no image.
            if (host_coprocessor_image(static_cast<HostCoprocessorImage>(type), slot, &size) == nullptr) continue;
            // The heading is printed once, before the first image. When no slot holds one, only
            // the "none" line appears.
            if (!any) fprintf(stderr, "corvane-sim: co-processor images received:\n");
            any = true;
            fprintf(stderr, "  %-3s slot %-2x %10zu bytes\n", type == HostCoprocessorImageNwp ? "nwp" : "m4", slot,
                    size);
        }
    }
    if (!any) fprintf(stderr, "corvane-sim: co-processor images received: none\n");
}

void sim_print_summary(const SimOptions& options) {
    const sim::Figures end = sim::figures_now();
    // kNone prints the same as the time limit, using the configured limit rather than the elapsed
    // time.
    switch (sim_end) {
        case SimEnd::kReset:
            fprintf(stderr, "corvane-sim: the device reset after %.3f simulated seconds\n", end.time_ns / 1e9);
            break;
        case SimEnd::kUpdateError:
            fprintf(stderr, "corvane-sim: the update ended in its error stage after %.3f simulated seconds\n",
                    end.time_ns / 1e9);
            break;
        case SimEnd::kTimeLimit:
        case SimEnd::kNone:
            fprintf(stderr, "corvane-sim: %lu simulated seconds passed without a reset or halt\n", options.max_seconds);
            break;
    }
    // The stage list is printed with the same end figures as the line above it.
    sim_log.watch.print_stages(stderr, end);
    HostUartLineTraffic uart2;
    // USART2 traffic counted by the UART line model in both directions.
    host_uart_line_get_traffic(VornHalSerialIdUsart2, &uart2);
    fprintf(stderr, "corvane-sim: USART2 %llu bytes out, %llu bytes in\n",
            static_cast<unsigned long long>(uart2.to_far_end_bytes),
            static_cast<unsigned long long>(uart2.to_mcu_bytes));
    sim_print_heap();
    // The image list exists only with the co-processor model, so it is left out with --uart2.
    if (options.uart2 == nullptr) sim_print_coprocessor_images();
    if (options.screens != nullptr) {
        fprintf(stderr, "corvane-sim: the panels as they showed last: %s/front.png, %s/back.png\n", options.screens,
                options.screens);
    }
    // The most precise error description the watch has comes last: its text with the percentage,
    // else the failed stage, else a bare line.
    if (sim_end == SimEnd::kUpdateError) {
        // the error text last, as the device shows it
        if (sim_log.watch.error_text_seen()) {
            fprintf(stderr, "corvane-sim: update error at %d%%: %s\n", sim_log.watch.error_percent(),
                    sim_log.watch.error_text().c_str());
        } else if (sim_log.watch.failed_stage() != 0) {
            fprintf(stderr, "corvane-sim: update error in stage %d (%s)\n", sim_log.watch.failed_stage(),
                    sim_log.watch.failed_stage_name());
        } else {
            fprintf(stderr, "corvane-sim: update error\n");
        }
    }
}

// Creates `path` and the folders above it that are missing.
bool sim_make_folders(const char* path) {
    // The search starts at index 1, so a leading "/" is not a part of its own: "/a/b" makes "/a",
    // then "/a/b". EEXIST is accepted, and the final stat rejects a name that exists as a file.
    std::string folder(path);
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The battery named by --battery: a state or an open-circuit voltage.
bool sim_set_up_battery(const char* program, const char* battery) {
    struct Preset {
        const char* name;
        bool present;
        uint32_t voltage_mv;
    };
    // Preset open-circuit voltages. "absent" passes present false with 0 mV.
    static constexpr Preset kPresets[] = {
        {"absent", false, 0}, {"low", true, 3200}, {"normal", true, 3800}, {"full", true, 4200}};
    // Without --battery the battery is "normal", 3800 mV.
    if (battery == nullptr) battery = "normal";
    for (const Preset& preset : kPresets) {
        if (strcmp(battery, preset.name) == 0) {
            host_charger_set_battery(preset.present, preset.voltage_mv);
            return true;
        }
    }
    char* end = nullptr;
    const unsigned long voltage = strtoul(battery, &end, 10);
    // The leading-digit check rejects a sign or space. A value too large for strtoul becomes
    // ULONG_MAX and fails the range; so does "4201".
    if (battery[0] >= '0' && battery[0] <= '9' && *end == '\0' && voltage >= 2000 && voltage <= 4200) {
        host_charger_set_battery(true, static_cast<uint32_t>(voltage));
        return true;
    }
    fprintf(stderr, "%s: --battery needs absent, low, normal, full or a voltage from 2000 to 4200 mV\n", program);
    return false;
}

// The charger's VBUS callback: the voltage the PD source supplies now, with its current ignored.
uint32_t sim_pd_source_vbus(void* context) {
    (void)context;
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
    host_pd_source_get_supply(&voltage_mv, &current_ma);
    return voltage_mv;
}

// What --charger plugs into the USB-C port.
bool sim_set_up_charger(const char* program, const char* charger) {
    // No option, or "none", leaves the USB-C port empty.
    if (charger == nullptr || strcmp(charger, "none") == 0) return true;
    if (strcmp(charger, "5v") == 0) {
        host_charger_set_vbus(5000);
        return true;
    }
    if (strcmp(charger, "pd") == 0) {
        // Three offers: fixed 5 V 3 A, fixed 9 V 2 A, and a programmable 3.3–11 V range at 3 A.
        const uint32_t objects[] = {host_pd_source_fixed(5000, 3000), host_pd_source_fixed(9000, 2000),
                                    host_pd_source_pps(3300, 11000, 3000)};
        // The source is reset, given its offers and then attached. Only after that does the
        // charger take VBUS from it through the callback.
        host_pd_source_reset();
        host_pd_source_set_capabilities(objects, sizeof(objects) / sizeof(objects[0]));
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        host_charger_set_vbus_source(sim_pd_source_vbus, nullptr);
        return true;
    }
    fprintf(stderr, "%s: --charger needs none, 5v or pd\n", program);
    return false;
}

// Sets up the board's parts the options name. Returns -1 when the run
// should go on, otherwise the exit status.
int sim_set_up_board(const char* program, SimOptions* options) {
    // Checked first, before any part of the board is set up, because a fault script only acts on
    // the co-processor model.
    if (options->uart2 != nullptr && !options->coproc_script.empty()) {
        fprintf(stderr, "%s: --coproc-fault needs the co-processor model, not --uart2\n", program);
        return kExitStatusBadArguments;
    }
    if (!sim_set_up_battery(program, options->battery) || !sim_set_up_charger(program, options->charger)) {
        return kExitStatusBadArguments;
    }
    // Called even without --settings, with a null name.
    host_nvm_set_file(options->settings);
    if (options->flash != nullptr && !host_flash_set_file(options->flash)) {
        fprintf(stderr, "%s: --flash %s: cannot open or create the file\n", program, options->flash);
        return kExitStatusBadArguments;
    }
    if (options->sd_image != nullptr && !host_sd_card_attach_image(options->sd_image)) {
        fprintf(stderr, "%s: cannot open SD card image %s\n", program, options->sd_image);
        return kExitStatusBadArguments;
    }
    if (options->coproc_out != nullptr) {
        if (!sim_make_folders(options->coproc_out)) {
            fprintf(stderr, "%s: --coproc-out %s: cannot create the folder\n", program, options->coproc_out);
            return kExitStatusBadArguments;
        }
        host_coprocessor_set_output_dir(options->coproc_out);
    }
    if (!options->coproc_script.empty()) {
        host_coprocessor_script(options->coproc_script.data(), options->coproc_script.size());
    }
    // This runs before main sets the time mode, so the forced realtime takes effect.
    if (options->uart2 != nullptr) {
        if (!sim::uart2_link_open(program, options->uart2)) return kExitStatusBadArguments;
        // a person or a device at the other end answers in wall-clock time
        options->realtime = true;
    } else {
        // Without --uart2, the co-processor model receives the co-processor lines from the power
        // model.
        host_power_set_coprocessor_lines_sink(host_coprocessor_lines, nullptr);
    }
    if (options->screens != nullptr && !sim_make_folders(options->screens)) {
        fprintf(stderr, "%s: --screens %s: cannot create the folder\n", program, options->screens);
        return kExitStatusBadArguments;
    }
    // The live view is started only when the option allows it and sim::live_view_possible()
    // agrees.
    sim::screens_start(program, options->screens, options->live_view && sim::live_view_possible());
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    const int status = sim_parse_options(argc, argv, &options);
    // −1 means go on; 0 (help) and 3 (bad arguments) exit here.
    if (status >= 0) return status;

    const int board = sim_set_up_board(argv[0], &options);
    if (board >= 0) return board;
    // Decided only once the options have passed, from --raw-log or a terminal on standard output.
    sim_log.raw = options.raw_log || isatty(STDOUT_FILENO);
    sim_log.watch.set_error_stage_handler(sim_error_stage, nullptr);
    // The log sink, the reset handler and the time limit are all in place before the firmware
    // starts, so its first bytes and any early reset are caught.
    host_uart_set_tx_sink(VornHalSerialIdUsart6, sim_log_sink, &sim_log);
    host_power_set_reset_handler(sim_reset, nullptr);
    host_time_set_realtime(options.realtime);
    // host_event_schedule takes an absolute time, here max_seconds × 1e9 ns.
    host_event_schedule(options.max_seconds * kNsPerSecond, sim_time_limit, nullptr);

    // Runs the firmware's start-up and scheduler on the simulated CPU.
    corvane_main();

    // The scheduler only comes back when the board ends the run.
    if (sim_end == SimEnd::kNone) vorn_crash("Kernel is Dead");

    // The log is finished and flushed before the summary, so on a shared terminal the summary
    // follows it.
    sim::screens_finish();
    fflush(stdout);
    sim_print_summary(options);
    // The exit status is what the scheduler reports, not sim_end.
    return host_scheduler_result();
}
