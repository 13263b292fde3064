// Displays: direct-mode flush of the one buffer, layers, the periodic
// handler with its lock, timers, the log, and file-system drivers.

#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

// A single full-screen buffer in direct mode means each flush must hand over d.buf itself, and
// only dirty areas are redrawn into it.
TEST(LvglDisplay, DirectModeFlushHandsOverTheOneBuffer) {
    run([] {
        TestDisplay& d = make_display(160, 80, LV_COLOR_FORMAT_L8);
        int user = 0;
        lv_display_set_user_data(d.disp, &user);
        EXPECT_EQ(lv_display_get_user_data(d.disp), &user);
        lv_display_set_user_data(d.disp, &d);
        EXPECT_EQ(lv_display_get_vertical_resolution(d.disp), 80);
        EXPECT_EQ(lv_display_get_horizontal_resolution(d.disp), 160);
        EXPECT_EQ(lv_display_get_color_format(d.disp), LV_COLOR_FORMAT_L8);

        // The first frame is the whole screen: black where nothing is drawn.
        EXPECT_EQ(flushes_during(d, [&] { refresh(d); }), 1);
        // The flush received the display's own buffer, not a separate copy.
        EXPECT_EQ(d.flushed_maps.back(), d.buf.data());
        // On a 160 x 80 screen, (159, 79) is the bottom-right pixel, and x2 = 159 shows the first
        // flush spanned the full width.
        EXPECT_EQ(d.l8(159, 79), 0);
        EXPECT_EQ(d.last_area.x2, 159);
        // Nothing changed: no frame.
        EXPECT_EQ(flushes_during(d, [&] { refresh(d); }), 0);

        lv_obj_t* dot = lv_obj_create(lv_display_get_screen_active(d.disp));
        lv_obj_set_pos(dot, 10, 20);
        lv_obj_set_size(dot, 2, 3);
        lv_obj_set_style_bg_opa(dot, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(dot, lv_color_white(), LV_PART_MAIN);
        // Filling every byte with 0x55 marks the buffer. Any pixel still at 0x55 after the refresh
        // was not redrawn.
        memset(d.buf.data(), 0x55, d.buf.size());
        EXPECT_EQ(flushes_during(d, [&] { refresh(d); }), 1);
        EXPECT_EQ(d.flushed_maps.back(), d.buf.data());
        // Only the changed area was drawn; the flush names it.
        EXPECT_EQ(d.l8(10, 20), 255);
        // The dot at (10, 20) sized 2 x 3 covers columns 10..11 and rows 20..22. So (11, 22) is
        // its far corner, and the flushed area ends at y2 = 22.
        EXPECT_EQ(d.l8(11, 22), 255);
        // (0, 0) lies outside the invalidated area, so it keeps the 0x55 marker.
        EXPECT_EQ(d.l8(0, 0), 0x55);
        EXPECT_EQ(d.last_area.x1, 10);
        EXPECT_EQ(d.last_area.y2, 22);
        // Every flush got the same buffer.
        for (const uint8_t* map : d.flushed_maps) EXPECT_EQ(map, d.buf.data());
    });
}

// Each of the four root layers gets an object spanning from its own column to column 3. A higher
// layer hides lower ones where they overlap. So column x shows exactly layer x's colour: column 0
// only bottom, column 3 the system layer over all others.
TEST(LvglDisplay, LayersStackBottomScreenTopSystem) {
    run([] {
        TestDisplay& d = make_display(4, 1, LV_COLOR_FORMAT_RGB888);
        struct Layer {
            lv_obj_t* root;
            uint32_t colour;
            int32_t from;  // covers columns from..3
        };
        const Layer layers[] = {
            {lv_display_get_layer_bottom(d.disp), 0x111111, 0},
            {lv_display_get_screen_active(d.disp), 0x222222, 1},
            {lv_display_get_layer_top(d.disp), 0x333333, 2},
            {lv_display_get_layer_sys(d.disp), 0x444444, 3},
        };
        for (const Layer& l : layers) {
            EXPECT_EQ(lv_obj_get_parent(l.root), nullptr);
            EXPECT_EQ(lv_obj_get_display(l.root), d.disp);
            lv_obj_t* o = lv_obj_create(l.root);
            lv_obj_set_pos(o, l.from, 0);
            // A width of 4 - from makes every object end at column 3. For example, from = 2 gives
            // width 2, covering columns 2..3.
            lv_obj_set_size(o, 4 - l.from, 1);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, LV_PART_MAIN);
            lv_obj_set_style_bg_color(o, lv_color_hex(l.colour), LV_PART_MAIN);
        }
        refresh(d);
        for (int32_t x = 0; x < 4; x++) {
            // Only the low 24 colour bits are compared with the layer's hex value.
            EXPECT_EQ(lv_color_to_u32(d.rgb(x, 0)) & 0xFFFFFF, layers[x].colour) << x;
        }
    });
}

// The callbacks are captureless lambdas converted to plain function pointers, so they reach the
// results through this static State instead of captures.
TEST(LvglDisplay, PeriodicHandlerRunsTimersWhenDueAndRendersUnderTheLock) {
    struct State {
        std::vector<uint32_t> fired;
        bool lock_free_during_flush = true;
        bool other_got_lock = false;
    };
    static State state;
    run([] {
        TestDisplay& d = make_display(8, 8, LV_COLOR_FORMAT_L8);
        // The 100 ms timer records the tick at which each run happens.
        lv_timer_t* timer = lv_timer_create([](lv_timer_t*) { state.fired.push_back(vorn_get_tick()); }, 100, nullptr);
        EXPECT_EQ(lv_timer_get_user_data(timer), nullptr);
        // During the flush another, higher thread wants the lock: it waits
        // until the handler is done.
        lv_display_set_flush_cb(d.disp, [](lv_display_t* disp, const lv_area_t*, uint8_t*) {
            // The flush callback starts a higher-priority thread that takes lv_lock. If the
            // handler did not hold the lock while flushing, that thread could finish at once, and
            // other_got_lock would already be true when read below. The test expects it to be
            // false, and true only later.
            VornThread* other = vorn_thread_alloc_ex(
                "Other", 1024,
                [](void*) -> int32_t {
                    lv_lock();
                    state.other_got_lock = true;
                    lv_unlock();
                    return 0;
                },
                nullptr);
            vorn_thread_set_priority(other, VornThreadPriorityHigh);
            vorn_thread_start(other);
            state.lock_free_during_flush = state.other_got_lock;
            lv_display_flush_ready(disp);
        });
        uint32_t start = vorn_get_tick();
        uint32_t runs = 0;
        // The loop runs for 250 ms with 4 ms pauses, giving about 60 calls; at least 40 are
        // required. The 100 ms timer is due near 100 and 200 ms, so exactly two firings fit.
        while (vorn_get_tick() - start < 250) {
            lv_timer_periodic_handler();
            runs++;
            vorn_delay_ms(4);
        }
        EXPECT_GT(runs, 40u);
        // ASSERT rather than EXPECT, because fired[1] is indexed next.
        ASSERT_EQ(state.fired.size(), 2u);
        EXPECT_GE(state.fired[0] - start, 100u);
        EXPECT_GE(state.fired[1] - state.fired[0], 100u);
        EXPECT_FALSE(state.lock_free_during_flush);
        EXPECT_TRUE(state.other_got_lock);
        // Not due: the handler returns the time left.
        lv_timer_reset(timer);
        lv_timer_handler();
        uint32_t left = lv_timer_periodic_handler();
        EXPECT_GT(left, 0u);
        EXPECT_LE(left, 100u);
        lv_timer_delete(timer);
    });
}

// Five handler passes 10 ms apart let the repeat-limited timer fire only twice. The paused one
// adds nothing until resumed, and lv_timer_ready makes it due on the very next pass: 2 + 100 =
// 102.
TEST(LvglDisplay, TimersRepeatCountPauseAndReady) {
    // Static so the captureless callback lambdas can reach it.
    static int count;
    run([] {
        lv_timer_t* timer = lv_timer_create([](lv_timer_t*) { count++; }, 10, nullptr);
        lv_timer_set_repeat_count(timer, 2);
        lv_timer_t* paused = lv_timer_create([](lv_timer_t*) { count += 100; }, 10, nullptr);
        lv_timer_pause(paused);
        for (int i = 0; i < 5; i++) {
            vorn_delay_ms(10);
            lv_timer_handler();
        }
        EXPECT_EQ(count, 2);  // then deleted
        lv_timer_resume(paused);
        lv_timer_ready(paused);
        lv_timer_handler();
        EXPECT_EQ(count, 102);
    });
}

// No display counts as refreshing until one is set. The display from make_display is also the
// default, so lv_screen_active matches its active screen.
TEST(LvglDisplay, RefreshingDisplayIsRecorded) {
    run([] {
        TestDisplay& d = make_display(8, 8, LV_COLOR_FORMAT_L8);
        EXPECT_EQ(lv_refr_get_disp_refreshing(), nullptr);
        lv_refr_set_disp_refreshing(d.disp);
        EXPECT_EQ(lv_refr_get_disp_refreshing(), d.disp);
        EXPECT_EQ(lv_display_get_default(), d.disp);
        EXPECT_EQ(lv_screen_active(), lv_display_get_screen_active(d.disp));
    });
}

// Lines come out as "[Level] function(): message\n", where the function is operator() because the
// macros run inside the lambda. TRACE is not delivered. The 400-character error is cut to a
// 255-character line that still ends in the line feed.
TEST(LvglLog, PrintCallbackGetsWholeLinesEndingInALineFeed) {
    // Static because the print callback must be captureless; the lines are checked after run
    // returns.
    static std::vector<std::pair<lv_log_level_t, std::string>> lines;
    run([] {
        lv_log_register_print_cb([](lv_log_level_t level, const char* buf) { lines.emplace_back(level, buf); });
        LV_LOG_WARN("value %d", 7);
        LV_LOG_ERROR("%s", std::string(400, 'x').c_str());
        LV_LOG_TRACE("dropped");
        LV_LOG_USER("user");
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, LV_LOG_LEVEL_WARN);
    EXPECT_EQ(lines[0].second, "[Warn] operator(): value 7\n");
    EXPECT_EQ(lines[1].first, LV_LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[1].second.back(), '\n');
    EXPECT_EQ(lines[1].second.size(), 255u);
    EXPECT_EQ(lines[2].second, "[User] operator(): user\n");
}

namespace {

// An in-memory file system for the driver interface.
struct MemFile {
    // This points at the file's string inside g_files. std::map nodes do not move, so the pointer
    // stays valid while that entry exists.
    std::string* data;
    uint32_t pos;
};

// Keys are the paths after the drive letter, as open_cb receives them (e.g. "/a.txt").
std::map<std::string, std::string> g_files;
// Every path passed to open_cb is recorded, whether or not the file exists.
std::vector<std::string> g_opened;

// The driver answers to drive letter 'T'. It sets no write callback, so lv_fs_write reports
// LV_FS_RES_NOT_IMP.
lv_fs_drv_t mem_driver() {
    lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'T';
    drv.open_cb = [](lv_fs_drv_t*, const char* path, lv_fs_mode_t) -> void* {
        g_opened.push_back(path);
        auto it = g_files.find(path);
        // A missing path yields nullptr, which lv_fs_open reports as LV_FS_RES_UNKNOWN (see the
        // cases in DriversByLetter).
        return it == g_files.end() ? nullptr : new MemFile{&it->second, 0};
    };
    drv.close_cb = [](lv_fs_drv_t*, void* f) {
        // Frees the MemFile allocated by open_cb, one per successful open.
        delete static_cast<MemFile*>(f);
        return LV_FS_RES_OK;
    };
    drv.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        auto* file = static_cast<MemFile*>(f);
        // Reads are clamped to the bytes left after pos. For "hello" at pos 3, a request for 8
        // bytes returns 2.
        uint32_t left = static_cast<uint32_t>(file->data->size()) - file->pos;
        *br = btr < left ? btr : left;
        memcpy(buf, file->data->data() + file->pos, *br);
        file->pos += *br;
        return LV_FS_RES_OK;
    };
    drv.seek_cb = [](lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
        auto* file = static_cast<MemFile*>(f);
        // SEEK_CUR adds the offset to the current position.
        file->pos = whence == LV_FS_SEEK_SET ? pos : whence == LV_FS_SEEK_CUR ? file->pos + pos : pos;
        return LV_FS_RES_OK;
    };
    drv.tell_cb = [](lv_fs_drv_t*, void* f, uint32_t* pos) {
        *pos = static_cast<MemFile*>(f)->pos;
        return LV_FS_RES_OK;
    };
    // A directory handle is a heap-allocated index into g_files, freed in dir_close_cb.
    drv.dir_open_cb = [](lv_fs_drv_t*, const char*) -> void* { return new size_t(0); };
    drv.dir_read_cb = [](lv_fs_drv_t*, void* d, char* fn, uint32_t fn_len) {
        auto* at = static_cast<size_t*>(d);
        auto it = g_files.begin();
        // The index is clamped to the map size, so std::advance stops at end(). Past the last key
        // the name is "". Names come in the map's sorted key order.
        std::advance(it, static_cast<long>(*at < g_files.size() ? *at : g_files.size()));
        std::string name = it == g_files.end() ? "" : it->first;
        (*at)++;
        snprintf(fn, fn_len, "%s", name.c_str());
        return LV_FS_RES_OK;
    };
    drv.dir_close_cb = [](lv_fs_drv_t*, void* d) {
        delete static_cast<size_t*>(d);
        return LV_FS_RES_OK;
    };
    return drv;
}

// The header is zero-initialised, so fields not set here are 0, and stride defaults to 0. The
// header bytes are followed by data_bytes of 0xFF, which an L8 image draws as full white.
std::string image_file(uint32_t magic, lv_color_format_t cf, uint32_t w, uint32_t h, size_t data_bytes,
                       uint32_t stride = 0) {
    lv_image_header_t header{};
    header.magic = magic;
    header.cf = cf;
    header.w = w;
    header.h = h;
    header.stride = stride;
    // The header is stored as the raw bytes of the in-memory struct.
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    bytes += std::string(data_bytes, '\xFF');
    return bytes;
}

}  // namespace

TEST(LvglFs, DriversByLetter) {
    // lv_fs_get_drv returns &drv, so the library keeps the pointer. A static keeps the driver
    // alive beyond this scope.
    static lv_fs_drv_t drv = mem_driver();
    run([] {
        g_files["/a.txt"] = "hello";
        lv_fs_drv_register(&drv);
        EXPECT_EQ(lv_fs_get_drv('T'), &drv);
        EXPECT_EQ(lv_fs_get_drv('C'), nullptr);
        EXPECT_TRUE(lv_fs_is_ready('T'));

        lv_fs_file_t file;
        // "T" selects the driver, which receives the remainder "/a.txt" as its path.
        ASSERT_EQ(lv_fs_open(&file, "T:/a.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(g_opened.back(), "/a.txt");
        // Zero-filled, so the 3 bytes read stay NUL-terminated for EXPECT_STREQ.
        char buf[8] = {};
        uint32_t br = 0;
        EXPECT_EQ(lv_fs_read(&file, buf, 3, &br), LV_FS_RES_OK);
        EXPECT_EQ(br, 3u);
        EXPECT_STREQ(buf, "hel");
        EXPECT_EQ(lv_fs_seek(&file, 1, LV_FS_SEEK_SET), LV_FS_RES_OK);
        uint32_t pos = 0;
        EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, 1u);
        uint32_t bw = 0;
        EXPECT_EQ(lv_fs_write(&file, "x", 1, &bw), LV_FS_RES_NOT_IMP);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        // A closed file handle is rejected as an invalid parameter.
        EXPECT_EQ(lv_fs_read(&file, buf, 1, &br), LV_FS_RES_INV_PARAM);

        struct Case {
            const char* path;
            lv_fs_res_t res;
        };
        // Results differ by case: a known letter with a missing file gives UNKNOWN, an
        // unregistered letter gives NOT_EX, and a path with no letter, or an empty one, gives
        // INV_PARAM.
        for (const Case& c : {Case{"T:/missing", LV_FS_RES_UNKNOWN}, Case{"Q:/a.txt", LV_FS_RES_NOT_EX},
                              Case{"/a.txt", LV_FS_RES_INV_PARAM}, Case{"", LV_FS_RES_INV_PARAM}}) {
            EXPECT_EQ(lv_fs_open(&file, c.path, LV_FS_MODE_RD), c.res) << c.path;
        }

        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "T:/"), LV_FS_RES_OK);
        char name[16];
        // g_files holds only "/a.txt" here, so the first read returns it and the next returns ""
        // for the end of the listing.
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
        EXPECT_STREQ(name, "/a.txt");
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    });
}

// Each bad file must leave the image 0 wide and draw nothing, so (0, 0) stays black. The bad files
// are 3 of the 4 data bytes a 2 x 2 L8 image needs, a wrong magic, a 60000 x 60000 size, an
// unknown format, a single byte shorter than any header, a missing file, and a stride of 65535
// over 1000 rows.
TEST(LvglImage, ImagesFromDescriptorsAndFilesBadFilesShowNothing) {
    static lv_fs_drv_t drv = mem_driver();
    run([] {
        lv_fs_drv_register(&drv);
        g_files["/good.bin"] = image_file(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 2, 2, 4);
        g_files["/short.bin"] = image_file(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 2, 2, 3);
        g_files["/magic.bin"] = image_file(0x42, LV_COLOR_FORMAT_L8, 2, 2, 4);
        g_files["/huge.bin"] = image_file(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 60000, 60000, 4);
        g_files["/format.bin"] = image_file(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_UNKNOWN, 2, 2, 4);
        g_files["/tiny.bin"] = "\x19";
        // A row stride that would ask for 64 MiB.
        g_files["/stride.bin"] = image_file(LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_L8, 2, 1000, 4, 65535);
        TestDisplay& d = make_display(8, 2, LV_COLOR_FORMAT_L8);
        struct Case {
            const char* src;
            int32_t w;
        };
        const Case cases[] = {{"T:/good.bin", 2},   {"T:/short.bin", 0}, {"T:/magic.bin", 0}, {"T:/huge.bin", 0},
                              {"T:/format.bin", 0}, {"T:/tiny.bin", 0},  {"T:/none.bin", 0},  {"T:/stride.bin", 0}};
        for (const Case& c : cases) {
            lv_obj_t* image = lv_image_create(lv_display_get_screen_active(d.disp));
            lv_image_set_src(image, c.src);
            // The source path is kept as given even when loading fails.
            EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(image)), c.src);
            EXPECT_EQ(lv_obj_get_width(image), c.w) << c.src;
            refresh(d);
            // Only the good image lights (0, 0), with its 0xFF pixels.
            EXPECT_EQ(d.l8(0, 0), c.w ? 255 : 0) << c.src;
            lv_obj_delete(image);
        }
        // Colours are stored blue, green, red. The first pixel (FF 00 00) is pure blue and the
        // second (00 00 FF) pure red.
        static const uint8_t kPixels[] = {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
        static const lv_image_dsc_t kIcon = {
            {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_RGB888, 0, 2, 1, 6, 0}, sizeof(kPixels), kPixels};
        lv_obj_t* icon = lv_image_create(lv_display_get_screen_active(d.disp));
        lv_image_set_src(icon, &kIcon);
        lv_obj_set_pos(icon, 4, 1);
        // Full white recolour overrides both source pixels, making each 255.
        lv_obj_set_style_image_recolor(icon, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_image_recolor_opa(icon, LV_OPA_COVER, LV_PART_MAIN);
        refresh(d);
        EXPECT_EQ(d.l8(4, 1), 255);
        EXPECT_EQ(d.l8(5, 1), 255);
        // With transparent recolour the source colours show, converted to L8 by luminance.
        lv_obj_set_style_image_recolor_opa(icon, LV_OPA_TRANSP, LV_PART_MAIN);
        refresh(d);
        EXPECT_EQ(d.l8(4, 1), lv_color_luminance(lv_color_hex(0x0000FF)));
        EXPECT_EQ(d.l8(5, 1), lv_color_luminance(lv_color_hex(0xFF0000)));
    });
}
