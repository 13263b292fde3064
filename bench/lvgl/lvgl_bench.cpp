// Rendering cost of the updater's screens: instructions to draw and flush
// one full frame of each display, counted by callgrind.
//
// Run without arguments, the program runs itself under
// `valgrind --tool=callgrind` once per measured function, collecting only
// inside that function (--toggle-collect), and prints the counts. Inside
// callgrind it builds the screens (44 %, "Writing flash"), renders one
// frame to settle layout and caches, then calls the measured function.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "updater_screens.h"

namespace {

constexpr const char* kChildFlag = "--measure";
constexpr uint64_t kGoal = 320000;  // both displays together

updater_screens::Screens* g_screens;

}  // namespace

// The measured functions (plain names for --toggle-collect).
extern "C" __attribute__((noinline)) void corvane_bench_render_front(void) {
    lv_display_invalidate_area(g_screens->front->disp, nullptr);
    lv_refr_now(g_screens->front->disp);
}

extern "C" __attribute__((noinline)) void corvane_bench_render_back(void) {
    lv_display_invalidate_area(g_screens->back->disp, nullptr);
    lv_refr_now(g_screens->back->disp);
}

extern "C" __attribute__((noinline)) void corvane_bench_render_frame(void) {
    corvane_bench_render_front();
    corvane_bench_render_back();
}

namespace {

struct Measured {
    const char* label;
    const char* function;
    void (*call)(void);
};

const Measured kMeasured[] = {
    {"front display (72 x 16, RGB888)", "corvane_bench_render_front", corvane_bench_render_front},
    {"back display (160 x 80, L8)", "corvane_bench_render_back", corvane_bench_render_back},
    {"one frame of both", "corvane_bench_render_frame", corvane_bench_render_frame},
};

// Inside callgrind: the screens, a first frame, then the measured call once.
int measure(const char* function) {
    for (const Measured& m : kMeasured) {
        if (std::strcmp(m.function, function) != 0) continue;
        lvgl_test::run([&] {
            updater_screens::Screens screens = updater_screens::build();
            g_screens = &screens;
            updater_screens::show_progress(screens, "Writing flash", 44, false);
            updater_screens::render_full_frame(screens);
            m.call();
        });
        return 0;
    }
    return 2;
}

// Instructions collected inside `function`, or 0 when callgrind failed.
uint64_t count_instructions(const char* self, const char* function) {
    char out_file[] = "/tmp/corvane-bench-lvgl-XXXXXX";
    const int fd = mkstemp(out_file);
    if (fd < 0) return 0;
    close(fd);
    const std::string command = std::string("valgrind --tool=callgrind --callgrind-out-file=") + out_file +
                                " --toggle-collect=" + function + " " + self + " " + kChildFlag + " " + function +
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    uint64_t total = 0;
    if (status == 0) {
        std::ifstream file(out_file);
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
                total = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    std::remove(out_file);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kChildFlag) == 0) return measure(argv[2]);
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "bench_lvgl: valgrind is missing (scripts/setup.sh installs it)\n");
        return 1;
    }
    uint64_t counts[3] = {};
    for (size_t i = 0; i < 3; i++) {
        counts[i] = count_instructions(argv[0], kMeasured[i].function);
        if (counts[i] == 0) {
            std::fprintf(stderr, "bench_lvgl: callgrind gave no count for %s\n", kMeasured[i].function);
            return 1;
        }
    }
    std::printf("Rendering the updater's screens (render and flush, instructions by callgrind):\n");
    for (size_t i = 0; i < 3; i++) {
        std::printf("  %-34s %10llu\n", kMeasured[i].label, static_cast<unsigned long long>(counts[i]));
    }
    const uint64_t frame = counts[2];
    std::printf("  goal for one frame of both:        %10llu  (%s)\n", static_cast<unsigned long long>(kGoal),
                frame < kGoal ? "met" : "missed");
    return 0;
}
