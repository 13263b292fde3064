// Rendering cost of the updater's screens: instructions to draw and flush
// one full frame of each display, counted by callgrind.
//
// Run without arguments, the program runs itself under
// `valgrind --tool=callgrind` once per measured function, collecting only
// inside that function (--toggle-collect), and prints the counts. Inside
// callgrind it builds the screens (44 %, "Writing flash"), renders one
// frame to settle layout and caches, then calls the measured function.
//
// The screens are measured twice: drawn by direct toolkit calls, and as the
// device renders them: the services started as at boot, the updater's
// screens built by the updater service and its progress report, and a
// frame of both displays rendered and handed to the display services by
// the GUI's own flush (the GUI thread held off by the GUI lock meanwhile).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "updater_screens.h"

#ifdef CORVANE_BENCH_GUI
#include <core/kernel.h>
#include <updater.h>

#include "gui_i.h"
#include "gui_test_support.h"
#endif

namespace {

constexpr const char* kChildFlag = "--measure";
constexpr uint64_t kGoal = 320000;  // both displays together

updater_screens::Screens* g_screens;
lv_display_t* g_gui_displays[2];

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

extern "C" __attribute__((noinline)) void corvane_bench_gui_frame(void) {
    for (lv_display_t* display : g_gui_displays) {
        lv_display_invalidate_area(display, nullptr);
        lv_refr_now(display);
    }
}

namespace {

// The updater's screens on the device's services; the measured call under
// the GUI lock.
int measure_gui(void (*call)(void)) {
#ifdef CORVANE_BENCH_GUI
    gui_test::run_device([&](Gui* gui) {
        // The updater's screens and task; without a card the update ends
        // in its error stage at once, then the benchmark shows its own
        // progress report.
        Updater* updater = updater_alloc("");
        vorn_delay_ms(500);
        updater_task_on_progress("Writing flash", 44, false, updater);
        gui_test::wait_render();
        g_gui_displays[0] = gui->displays[GuiDisplayIdFront].lv_display;
        g_gui_displays[1] = gui->displays[GuiDisplayIdBack].lv_display;
        gui_lock(gui);
        call();
        gui_unlock(gui);
    });
    return 0;
#else
    (void)call;
    return 2;
#endif
}

struct Measured {
    const char* label;
    const char* function;
    void (*call)(void);
};

const Measured kMeasured[] = {
    {"front display (72 x 16, RGB888)", "corvane_bench_render_front", corvane_bench_render_front},
    {"back display (160 x 80, L8)", "corvane_bench_render_back", corvane_bench_render_back},
    {"one frame of both", "corvane_bench_render_frame", corvane_bench_render_frame},
#ifdef CORVANE_BENCH_GUI
    {"one frame of both by the GUI service", "corvane_bench_gui_frame", corvane_bench_gui_frame},
#endif
};
constexpr size_t kMeasuredCount = sizeof(kMeasured) / sizeof(kMeasured[0]);

// Inside callgrind: the screens, a first frame, then the measured call once.
int measure(const char* function) {
    for (const Measured& m : kMeasured) {
        if (std::strcmp(m.function, function) != 0) continue;
        if (m.call == corvane_bench_gui_frame) return measure_gui(m.call);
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
    uint64_t counts[kMeasuredCount] = {};
    for (size_t i = 0; i < kMeasuredCount; i++) {
        counts[i] = count_instructions(argv[0], kMeasured[i].function);
        if (counts[i] == 0) {
            std::fprintf(stderr, "bench_lvgl: callgrind gave no count for %s\n", kMeasured[i].function);
            return 1;
        }
    }
    std::printf("Rendering the updater's screens (render and flush, instructions by callgrind):\n");
    for (size_t i = 0; i < kMeasuredCount; i++) {
        std::printf("  %-38s %10llu\n", kMeasured[i].label, static_cast<unsigned long long>(counts[i]));
    }
    std::printf("  goal for one frame of both:            %10llu\n", static_cast<unsigned long long>(kGoal));
    for (size_t i = 2; i < kMeasuredCount; i++) {
        std::printf("  %s: %s\n", kMeasured[i].label, counts[i] < kGoal ? "met" : "missed");
    }
    return 0;
}
