// Whole-update benchmark: the reference package (a 1.5 MiB DfuSe file, a
// 1.7 MiB radio image, a 1 MiB application image, 8 MiB of resources in 500
// files) through a complete update on the host board, from power-on to the
// reset that ends it.
//
// The firmware runs in this process, started as the simulator starts it
// (the runtime, the "Init" thread, the services table with the storage and
// updater services), so the run reads the board models' counters directly:
// bytes on the co-processor's UART at the rates they were sent at, the flash
// controller's busy time, the blocks moved to and from the card; and one
// process holds the whole run for a profiler. The update's stages are read
// from the log and tabled by the simulator's own code (run_watch), so the
// two report alike. The package and the card image are made beforehand by
// corvane-pkg.
//
// Reported, with the goals beside them: simulated update time against the
// sum of the physical bounds (per stage and in total), the heap watermark,
// and the wall time (and CPU time) against the simulated time.
//
// Exit status 0 when the update completed and met the goals of simulated
// time and heap (the heap's only where the firmware's own heap is measured,
// not in sanitizer builds); the wall time depends on the machine and is
// only reported. 1 when the update did not complete or missed a goal, 2 on
// bad arguments or when a crash report ends the run (the report goes to
// standard error). --quick runs a small package of the same shape, whose
// figures are no measurement (the co-processor's fixed install time
// outweighs its transfers): the tests run it to see that the benchmark
// still updates, and only the completion decides its exit status.
#include <core/check.h>
#include <core/corvane.h>
#include <core/init.h>
#include <core/memmgr.h>
#include <core/thread.h>
#include <hal/init.h>
#include <hal/serial.h>
#include <hal/version.h>
#include <updater/update_task.h>

#include <host_coprocessor.h>
#include <host_flash.h>
#include <host_port.h>
#include <host_power.h>
#include <host_uart.h>
#include <models/sd_card.h>
#include <models/uart_line.h>
#include <sim/run_watch.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// The package's parts.
struct PackageShape {
    size_t dfu_image_bytes;
    size_t radio_image_bytes;
    size_t app_image_bytes;
    size_t resource_bytes;
    size_t resource_files;
    size_t resource_folders;
};

constexpr PackageShape kReferencePackage = {3 * kMiB / 2, 17 * kMiB / 10, 1 * kMiB, 8 * kMiB, 500, 20};
constexpr PackageShape kQuickPackage = {96 * kKiB, 64 * kKiB, 48 * kKiB, 256 * kKiB, 40, 8};
constexpr const char* kFirmwareAddress = "0x08000000";
constexpr uint64_t kSeed = 20261216;

constexpr uint64_t kMaxSimulatedNs = 3600ull * 1000000000ull;
constexpr size_t kHeapBytes = 2119392;

// Sanitizer builds route the firmware's allocations to the host allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Goals.
constexpr double kGoalBoundRatio = 1.15;
constexpr size_t kGoalHeapWatermark = 160 * kKiB;
constexpr double kGoalWallShare = 0.10;

// ---- The reference package ----

struct Random {
    std::mt19937_64 engine{kSeed};
    uint64_t next() { return engine(); }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// Bytes that do not compress (code, images already compressed).
std::string random_bytes(Random& random, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = random.next();
        memcpy(data.data() + i, &value, size - i < 8 ? size - i : 8);
    }
    return data;
}

// A firmware image: code and data that look random, with runs of zeros
// (tables, BSS images) and of erased bytes (padding between sections). The
// mix matters on the co-processor's link, where Kermit prefixes control
// bytes and compresses repeats.
std::string firmware_bytes(Random& random, size_t size) {
    constexpr size_t kBlock = 256;
    std::string data = random_bytes(random, size);
    for (size_t offset = 0; offset < size; offset += kBlock) {
        const size_t kind = random.below(20);
        const size_t count = size - offset < kBlock ? size - offset : kBlock;
        if (kind < 3) memset(data.data() + offset, 0x00, count);
        if (kind == 3) memset(data.data() + offset, 0xFF, count);
    }
    return data;
}

// Text as resources hold it (layouts, strings, scripts): words of a small
// vocabulary, compressing to about a third.
std::string text_bytes(Random& random, size_t size) {
    static const char* const kWords[] = {"layout", "screen", "label", "value",  "update", "device", "color",
                                         "width",  "height", "font",  "string", "image",  "button", "title",
                                         "0",      "1",      "16",    "255",    "true",   "false"};
    std::string data;
    data.reserve(size + 16);
    while (data.size() < size) {
        data += kWords[random.below(sizeof(kWords) / sizeof(kWords[0]))];
        data += random.below(8) == 0 ? '\n' : ' ';
    }
    data.resize(size);
    return data;
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// 500 files of 8 MiB together in nested folders (the reference package): a
// third text, the rest binary, sizes spread from a few hundred bytes to tens
// of KiB.
void make_resources(Random& random, const fs::path& root, const PackageShape& shape) {
    std::vector<size_t> weights(shape.resource_files);
    size_t weight_sum = 0;
    for (size_t& weight : weights) {
        weight = 16 + random.below(1024) * random.below(64) / 16;
        weight_sum += weight;
    }
    size_t left = shape.resource_bytes;
    for (size_t i = 0; i < shape.resource_files; i++) {
        const size_t size = i + 1 == shape.resource_files
                                ? left
                                : shape.resource_bytes / weight_sum * weights[i] +
                                      (shape.resource_bytes % weight_sum) * weights[i] / weight_sum;
        left -= size;
        const size_t folder = i % shape.resource_folders;
        fs::path dir = root / ("group " + std::to_string(folder / 4)) / ("set" + std::to_string(folder));
        fs::create_directories(dir);
        const bool text = i % 3 == 0;
        write_file(dir / ("item" + std::to_string(i) + (text ? ".txt" : ".bin")),
                   text ? text_bytes(random, size) : random_bytes(random, size));
    }
}

bool run_command(const std::string& command) {
    const int status = system((command + " >/dev/null").c_str());
    if (status != 0) fprintf(stderr, "bench_update: failed: %s\n", command.c_str());
    return status == 0;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool make_card(const fs::path& work, const fs::path& card, const PackageShape& shape) {
    Random random;
    const fs::path inputs = work / "inputs";
    fs::create_directories(inputs / "resources");
    write_file(inputs / "stage.bin", random_bytes(random, 64 * kKiB));
    write_file(inputs / "firmware.bin", firmware_bytes(random, shape.dfu_image_bytes));
    write_file(inputs / "radio.rps", firmware_bytes(random, shape.radio_image_bytes));
    write_file(inputs / "app.rps", firmware_bytes(random, shape.app_image_bytes));
    make_resources(random, inputs / "resources", shape);
    const std::string pkg = CORVANE_PKG_PATH;
    const fs::path package = work / "reference";
    fs::remove(card);
    return run_command("SOURCE_DATE_EPOCH=0 " + pkg + " build " + quoted(package) + " --stage " +
                       quoted(inputs / "stage.bin") + " --firmware " + quoted(inputs / "firmware.bin") + "@" +
                       kFirmwareAddress + " --radio " + quoted(inputs / "radio.rps") + " --app " +
                       quoted(inputs / "app.rps") + " --resources " + quoted(inputs / "resources") + " --target " +
                       std::to_string(vorn_hal_version_get_hw_target())) &&
           run_command(pkg + " sdcard " + quoted(card) + " --size 1G --package " + quoted(package));
}

// ---- What the run went through ----

struct Run {
    FILE* log = nullptr;
    sim::LogDecoder decoder;
    std::string line;
    sim::UpdateWatch watch;
    bool reset = false;
    sim::Figures end{};
    uint64_t switches = 0;  // tasks switched in
    bool crashing = false;  // a crash report is being written
};

Run run;

void count_switch(uint32_t, const char*, void*) {
    run.switches++;
}

void log_sink(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, run.log);
    // A crash report ends the process as soon as it is written (exit status
    // 2): it goes to standard error as well, and nothing stays buffered.
    static constexpr char kCrash[] = "[CRASH]";
    if (!run.crashing && memmem(data, size, kCrash, sizeof(kCrash) - 1) != nullptr) run.crashing = true;
    if (run.crashing) {
        fwrite(data, 1, size, stderr);
        fflush(run.log);
    }
    run.decoder.feed(data, size, [](uint8_t byte, bool line_end) {
        if (!line_end) {
            run.line += static_cast<char>(byte);
            return;
        }
        run.watch.line(run.line);
        run.line.clear();
    });
}

// The update ended in its error state: nothing more will happen.
void on_error_stage(void*) {
    run.end = sim::figures_now();
    host_scheduler_end(1);
}

void on_reset(void*) {
    run.reset = true;
    run.end = sim::figures_now();
    host_scheduler_end(0);
}

void on_time_limit(void*) {
    run.end = sim::figures_now();
    host_scheduler_end(1);
}

double cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// The run from power-on (every figure at zero) to its end. True when the
// goals that decide the exit status are met, or when they are not checked.
bool report(double wall_s, double cpu_s, bool check_goals) {
    run.watch.print_stages(stdout, run.end);
    const double simulated_s = run.end.time_ns / 1e9;
    const double uart_s = run.end.uart2_ns / 1e9;
    const double flash_s = run.end.flash_ns / 1e9;
    const double sd_s = run.end.sd_blocks * double(HOST_SD_CARD_BLOCK_SIZE) / HOST_SD_CARD_BYTES_PER_SECOND;
    const double bound_s = uart_s + flash_s + sd_s;
    const double ratio = simulated_s / bound_s;
    size_t total = 0;
    size_t free_bytes = 0;
    size_t minimum_free = 0;
    memmgr_get_crash_figures(&total, &free_bytes, &minimum_free);
    const size_t watermark = total - minimum_free;
    printf("\n");
    printf("simulated time, boot to end  %9.3f s\n", simulated_s);
    printf("physical bounds              %9.3f s  (USART2 %.3f s, flash %.3f s, SD %.3f s)\n", bound_s, uart_s, flash_s,
           sd_s);
    printf("ratio                        %9.3f    goal <= %.2f: %s\n", ratio, kGoalBoundRatio,
           verdict(ratio <= kGoalBoundRatio));
    printf("heap watermark               %9zu B  of %zu (goal < %zu): %s\n", watermark, total, kGoalHeapWatermark,
           verdict(watermark < kGoalHeapWatermark));
    printf("wall time                    %9.3f s  = %.3f of simulated time (goal <= %.2f): %s\n", wall_s,
           wall_s / simulated_s, kGoalWallShare, verdict(wall_s <= kGoalWallShare * simulated_s));
    printf("CPU time                     %9.3f s  = %.3f of simulated time\n", cpu_s, cpu_s / simulated_s);
    HostUartLineTraffic uart;
    host_uart_line_get_traffic(VornHalSerialIdUsart2, &uart);
    printf("task switches                %9llu    (USART2: %llu bytes received, %llu sent)\n",
           static_cast<unsigned long long>(run.switches), static_cast<unsigned long long>(uart.to_mcu_bytes),
           static_cast<unsigned long long>(uart.to_far_end_bytes));
    if (kSanitizerBuild)
        printf("note: a sanitizer build keeps the host allocator; the heap figures are not the firmware's\n");
    if (total != kHeapBytes) printf("note: the heap has %zu bytes, not the device's %zu\n", total, kHeapBytes);
    if (!check_goals) {
        printf("note: a quick run; its figures are not measured against the goals\n");
        return true;
    }
    const bool ratio_met = ratio <= kGoalBoundRatio;
    const bool heap_met = kSanitizerBuild || watermark < kGoalHeapWatermark;
    if (!ratio_met) fprintf(stderr, "bench_update: the simulated time missed its goal\n");
    if (!heap_met) fprintf(stderr, "bench_update: the heap watermark missed its goal\n");
    return ratio_met && heap_met;
}

void usage(FILE* out, const char* program) {
    fprintf(out,
            "Usage: %s [--quick] [--keep DIR]\n"
            "Runs the reference package through a complete update on the host board.\n"
            "  --quick     a small package of the same shape instead (a check that the\n"
            "              benchmark runs, not a measurement)\n"
            "  --keep DIR  make the package, card image and log in DIR and keep them\n"
            "  -h, --help  show this text\n"
            "Exit status: 0 the update completed and met its goals, 1 it did not\n"
            "complete or missed a goal, 2 bad arguments or a crash report.\n",
            program);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    bool keep = false;
    const PackageShape* shape = &kReferencePackage;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout, argv[0]);
            return 0;
        } else if (strcmp(argv[i], "--quick") == 0) {
            shape = &kQuickPackage;
        } else if (strcmp(argv[i], "--keep") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            work = argv[++i];
            keep = true;
        } else {
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (!keep) {
        char pattern[] = "/tmp/bench_update.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        work = pattern;
    }
    fs::create_directories(work);
    const fs::path card = work / "card.img";
    if (!make_card(work, card, *shape)) return 1;
    if (!host_sd_card_attach_image(card.c_str())) {
        fprintf(stderr, "bench_update: cannot attach %s\n", card.c_str());
        return 1;
    }
    run.log = fopen((work / "log.txt").c_str(), "w");
    if (run.log == nullptr) return 1;
    host_uart_set_tx_sink(VornHalSerialIdUsart6, log_sink, nullptr);
    host_power_set_reset_handler(on_reset, nullptr);
    run.watch.set_error_stage_handler(on_error_stage, nullptr);
    // The co-processor's boot-loader model on USART2 and the reset and
    // boot-select lines, writing what it receives to the work folder.
    fs::create_directories(work / "coprocessor");
    host_coprocessor_set_output_dir((work / "coprocessor").c_str());
    host_coprocessor_attach();
    host_power_set_coprocessor_lines_sink(host_coprocessor_lines, nullptr);
    host_event_schedule(kMaxSimulatedNs, on_time_limit, nullptr);
    host_trace_set(count_switch, nullptr);

    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    corvane_main();
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu_s = cpu_seconds() - cpu_start;
    fclose(run.log);

    int status = 0;
    const bool goals_met = report(wall_s, cpu_s, shape == &kReferencePackage);
    if (!run.reset) {
        fprintf(stderr, "bench_update: the update did not complete%s%s (log: %s)\n",
                run.watch.error_text_seen() ? ": " : "", run.watch.error_text().c_str(), (work / "log.txt").c_str());
        status = 1;
    } else if (!goals_met) {
        status = 1;
    }
    if (keep || status != 0) {
        printf("files kept in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    fflush(stdout);
    // The kernel's host threads stay parked: leave without running their
    // destructors.
    _exit(status);
}
