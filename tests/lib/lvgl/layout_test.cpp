// Sizes, positions and flex layout; scrolling and focus groups.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

namespace {

// Creates a plain object under parent and sets both sides at once. The tests pass pixel counts as
// well as LV_PCT values, which resolve against the parent's content area.
lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_size(obj, w, h);
    return obj;
}

// Returns the object's absolute area by value. x2 and y2 are inclusive, so a 10-pixel-wide object
// at x 0 reads 0..9 in the expectations below.
lv_area_t coords(const lv_obj_t* obj) {
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return a;
}

// Formats an area as "x1,y1 x2,y2", so one expectation compares a whole rectangle and a failure
// prints all four edges.
std::string str(const lv_area_t& a) {
    return std::to_string(a.x1) + "," + std::to_string(a.y1) + " " + std::to_string(a.x2) + "," + std::to_string(a.y2);
}

}  // namespace

TEST(LvglLayout, FlexColumnGivesFullWidthChildrenAndContentSizedLabels) {
    run([] {
        make_display(160, 80, LV_COLOR_FORMAT_L8);
        // With 2 pixels of padding on every side, the 148-pixel column leaves a content area from
        // x 2 to 145, which is where both labels start.
        lv_obj_t* column = box(lv_screen_active(), 148, 80);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_pad_all(column, 2, LV_PART_MAIN);
        lv_obj_set_style_pad_row(column, 1, LV_PART_MAIN);
        lv_obj_t* first = lv_label_create(column);
        lv_obj_set_style_text_font(first, &lv_test_font, LV_PART_MAIN);
        lv_label_set_text(first, "STAGE");
        // LV_PCT(100) makes this label take the whole 144-pixel content width instead of its text
        // width.
        lv_obj_set_width(first, LV_PCT(100));
        lv_obj_t* second = lv_label_create(column);
        lv_obj_set_style_text_font(second, &lv_test_font, LV_PART_MAIN);
        lv_label_set_text(second, "AB");

        // The full-width label spans the content area; the content-sized one
        // is as wide as its text (two 4-pixel letters) and one line high.
        EXPECT_EQ(str(coords(first)), "2,2 145,8");
        // The first label ends on row 8, so the 1-pixel row gap puts the second at row 10. Its
        // 8-pixel text spans x 2..9, and one 7-pixel line spans rows 10..16.
        EXPECT_EQ(str(coords(second)), "2,10 9,16");
        // A second line doubles the height to 14 rows, 10..23. The width stays at that of the
        // wider line "BC", 8 pixels.
        lv_label_set_text(second, "A\nBC");
        EXPECT_EQ(str(coords(second)), "2,10 9,23");
        // A content-sized container wraps its children.
        lv_obj_t* wrapper = lv_obj_create(lv_screen_active());
        lv_obj_set_pos(wrapper, 150, 0);
        lv_obj_set_style_pad_all(wrapper, 1, LV_PART_MAIN);
        lv_obj_t* inner = box(wrapper, 5, 6);
        lv_obj_set_pos(inner, 2, 0);
        // Width is padding 1 + position 2 + width 5 + padding 1 = 9, and height is 1 + 6 + 1 = 8.
        EXPECT_EQ(lv_obj_get_width(wrapper), 9);
        EXPECT_EQ(lv_obj_get_height(wrapper), 8);
        // The x reading is measured from the wrapper's outer left edge, so the 1-pixel padding
        // shifts the set position 2 to 3.
        EXPECT_EQ(lv_obj_get_x(inner), 3);
    });
}

TEST(LvglLayout, PercentSizesAlignmentAndTranslation) {
    run([] {
        make_display(100, 50, LV_COLOR_FORMAT_L8);
        // Only left and right padding are set, so the content area is x 10..89 (80 wide) by the
        // full 40 rows. Percentages and alignment resolve against that area.
        lv_obj_t* parent = box(lv_screen_active(), 100, 40);
        lv_obj_set_style_pad_left(parent, 10, LV_PART_MAIN);
        lv_obj_set_style_pad_right(parent, 10, LV_PART_MAIN);
        // One child per case: its size, alignment, translation and the area expected after layout.
        struct Case {
            int32_t w, h;
            lv_align_t align;
            int32_t tx, ty;
            const char* expected;
        };
        // Traced: 50 % of 80 is 40 and 25 % of 40 is 10, giving 10..49 by 0..9. A centred 20 x 10
        // box in 10..89 by 0..39 lands at 40..59 by 15..24. TOP_MID puts it at x 40, and the
        // translation moves it one right and one up.
        const Case cases[] = {
            {LV_PCT(50), LV_PCT(25), LV_ALIGN_DEFAULT, 0, 0, "10,0 49,9"},
            {LV_PCT(100), LV_PCT(100), LV_ALIGN_DEFAULT, 0, 0, "10,0 89,39"},
            {20, 10, LV_ALIGN_CENTER, 0, 0, "40,15 59,24"},
            {20, 10, LV_ALIGN_BOTTOM_RIGHT, 0, 0, "70,30 89,39"},
            {20, 10, LV_ALIGN_TOP_MID, 1, -1, "41,-1 60,8"},
        };
        for (const Case& c : cases) {
            lv_obj_t* child = box(parent, c.w, c.h);
            lv_obj_set_align(child, c.align);
            lv_obj_set_style_translate_x(child, c.tx, LV_PART_MAIN);
            lv_obj_set_style_translate_y(child, c.ty, LV_PART_MAIN);
            EXPECT_EQ(str(coords(child)), c.expected);
            // Deleting each child before the next case means the parent holds one child at a time.
            lv_obj_delete(child);
        }
        // The maximum width caps a percentage.
        lv_obj_t* capped = box(parent, LV_PCT(100), 5);
        // The 26-pixel maximum wins over the 80 pixels that LV_PCT(100) would give.
        lv_obj_set_style_max_width(capped, 26, LV_PART_MAIN);
        EXPECT_EQ(lv_obj_get_width(capped), 26);
    });
}

TEST(LvglLayout, FlexRowMainAndCrossPlaceGrowAndMargins) {
    // Each case gives a flow with a main and cross placement, the x positions of the three 10 x 10
    // children, and the y position of the first child.
    struct Case {
        lv_flex_flow_t flow;
        lv_flex_align_t main_place;
        lv_flex_align_t cross_place;
        std::vector<int32_t> x;  // of the three children
        int32_t y;               // of the 10-pixel-high child
    };
    // The row is 100 x 40 with no padding, and 30 pixels of children leave 70 free. END starts at
    // 70 and CENTER at 35. SPACE_BETWEEN leaves gaps of 35, SPACE_EVENLY four gaps of 17, and
    // SPACE_AROUND 23-pixel gaps with 11 at the ends. On the cross axis END and CENTER give 40 -
    // 10 = 30 and 15. ROW_REVERSE keeps the block at the start but puts the first child last, at x
    // 20.
    const Case cases[] = {
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, {0, 10, 20}, 0},
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, {70, 80, 90}, 30},
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, {35, 45, 55}, 15},
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, {0, 45, 90}, 0},
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, {17, 44, 71}, 0},
        {LV_FLEX_FLOW_ROW, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START, {11, 44, 77}, 0},
        {LV_FLEX_FLOW_ROW_REVERSE, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, {20, 10, 0}, 0},
    };
    run([&] {
        make_display(100, 40, LV_COLOR_FORMAT_L8);
        for (const Case& c : cases) {
            lv_obj_t* row = box(lv_screen_active(), 100, 40);
            lv_obj_set_flex_flow(row, c.flow);
            // The third argument, the placement of tracks, is START in every case.
            lv_obj_set_flex_align(row, c.main_place, c.cross_place, LV_FLEX_ALIGN_START);
            lv_obj_t* kids[3];
            for (lv_obj_t*& kid : kids) kid = box(row, 10, 10);
            // Streaming the placement and the index makes a failing expectation name its case and
            // child.
            for (int i = 0; i < 3; i++) EXPECT_EQ(lv_obj_get_x(kids[i]), c.x[i]) << c.main_place << " child " << i;
            EXPECT_EQ(lv_obj_get_y(kids[0]), c.y) << c.cross_place;
            // Deleting the row takes its three children with it, so each case starts from an empty
            // screen.
            lv_obj_delete(row);
        }

        // Grow shares the free space; margins and the column gap keep room.
        lv_obj_t* row = box(lv_screen_active(), 100, 40);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        // A column gap of 2 separates each neighbouring pair of the three children.
        lv_obj_set_style_pad_column(row, 2, LV_PART_MAIN);
        lv_obj_t* fixed = box(row, 20, 10);
        lv_obj_set_style_margin_right(fixed, 3, LV_PART_MAIN);
        lv_obj_t* grow1 = box(row, 5, 10);
        lv_obj_set_flex_grow(grow1, 1);
        lv_obj_t* grow3 = box(row, 5, 10);
        lv_obj_set_flex_grow(grow3, 3);
        // 100 - 20 - 3 - 2 * 2 = 73 shared 1 : 3.
        EXPECT_EQ(str(coords(grow1)), "25,0 42,9");
        EXPECT_EQ(str(coords(grow3)), "45,0 99,9");
    });
}

TEST(LvglLayout, FlexColumnReverseAndGaps) {
    run([] {
        make_display(100, 40, LV_COLOR_FORMAT_L8);
        lv_obj_t* column = box(lv_screen_active(), 30, 40);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN_REVERSE);
        lv_obj_set_style_pad_row(column, 2, LV_PART_MAIN);
        // Cross placement CENTER centres each child across the 30-pixel width: the 20-wide child
        // at 5..24 and the 10-wide one at 10..19.
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        lv_obj_t* a = box(column, 10, 5);
        lv_obj_t* b = box(column, 20, 6);
        // Reverse order: the last child comes first.
        EXPECT_EQ(str(coords(b)), "5,0 24,5");
        // Child a follows b's rows 0..5 after the 2-pixel row gap, so it starts at 5 + 1 + 2 = 8.
        EXPECT_EQ(str(coords(a)), "10,8 19,12");
        // Hidden children take no room.
        lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
        // With b hidden, a moves up to row 0.
        EXPECT_EQ(str(coords(a)), "10,0 19,4");
    });
}

TEST(LvglScroll, ScrollByBoundedStaysInTheScrollableRange) {
    // Static so the captureless event callback can reach it. It records the animation each
    // scroll-begin event hands over.
    static std::vector<lv_anim_t*> anims;
    run([] {
        make_display(50, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* list = box(lv_screen_active(), 50, 20);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        lv_obj_t* items[5];
        // Five 10-pixel rows in a 20-pixel view give 50 rows of content, so the list can scroll 30
        // pixels down, as the first check confirms.
        for (lv_obj_t*& item : items) item = box(list, LV_PCT(100), 10);
        lv_obj_add_event_cb(
            list,
            [](lv_event_t* e) {
                anims.push_back(lv_event_get_scroll_anim(e));
                // The animation is null for LV_ANIM_OFF scrolls, as the first recorded entry
                // shows. A duration of 0 makes the animated step below land at once.
                if (lv_event_get_scroll_anim(e)) lv_anim_set_duration(lv_event_get_scroll_anim(e), 0);
            },
            LV_EVENT_SCROLL_BEGIN, nullptr);
        EXPECT_EQ(lv_obj_get_scroll_bottom(list), 30);
        struct Step {
            int32_t dy;
            int32_t scroll_y;
        };
        // A negative dy scrolls down. Traced from 0: -10 gives 10, -100 is cut at the limit 30, -5
        // at the limit stays 30, +5 gives 25, +100 is cut at 0, and +3 at the top stays 0.
        const Step steps[] = {{-10, 10}, {-100, 30}, {-5, 30}, {5, 25}, {100, 0}, {3, 0}};
        for (const Step& s : steps) {
            lv_obj_scroll_by_bounded(list, 0, s.dy, LV_ANIM_OFF);
            EXPECT_EQ(lv_obj_get_scroll_y(list), s.scroll_y) << s.dy;
            // The distance left to the bottom is 30 minus the current scroll position at every
            // step.
            EXPECT_EQ(lv_obj_get_scroll_bottom(list), 30 - s.scroll_y) << s.dy;
        }
        EXPECT_EQ(lv_obj_get_y(items[0]), 0);
        lv_obj_scroll_by_bounded(list, 0, -10, LV_ANIM_ON);
        // With zero duration the animated scroll is already done, so item 0 sits 10 above the view
        // and item 1 at its top.
        EXPECT_EQ(lv_obj_get_y(items[0]), -10);
        EXPECT_EQ(lv_obj_get_y(items[1]), 0);
        // Steps that move nothing send no scroll event.
        ASSERT_EQ(anims.size(), 5u);
        // The four steps that move plus the animated scroll make five entries. The first comes
        // from an LV_ANIM_OFF step and the fifth from the LV_ANIM_ON one.
        EXPECT_EQ(anims[0], nullptr);
        EXPECT_NE(anims[4], nullptr);
    });
}

TEST(LvglGroup, FocusMovesWithOrWithoutWrapAndScrollsWithSnap) {
    // Static so the captureless item handler can append to it. Entries read "+i" on focus and "-i"
    // on defocus of item i.
    static std::vector<std::string> events;
    run([] {
        make_display(50, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* list = box(lv_screen_active(), 50, 20);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        // Snapping to CENTER makes a focus change scroll the list so that the focused item sits in
        // the middle of the view.
        lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
        // Instant scrolling, as the GUI's lists ask for.
        lv_obj_add_event_cb(
            list, [](lv_event_t* e) { lv_anim_set_duration(lv_event_get_scroll_anim(e), 0); }, LV_EVENT_SCROLL_BEGIN,
            nullptr);
        lv_group_t* group = lv_group_create();
        // A new group starts without wrap, so moving past either end keeps the focus where it is
        // until wrap is turned on.
        EXPECT_FALSE(lv_group_get_wrap(group));
        lv_obj_t* items[4];
        for (int i = 0; i < 4; i++) {
            items[i] = box(list, LV_PCT(100), 10);
            // The index is stored in user_data as a pointer-sized integer and read back in the
            // handler to name the item.
            items[i]->user_data = reinterpret_cast<void*>(static_cast<intptr_t>(i));
            lv_obj_add_event_cb(
                items[i],
                [](lv_event_t* e) {
                    lv_event_code_t code = lv_event_get_code(e);
                    // The handler is registered for LV_EVENT_ALL, so it drops every code except
                    // focus and defocus.
                    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
                    auto i = reinterpret_cast<intptr_t>(lv_event_get_target_obj(e)->user_data);
                    events.push_back((lv_event_get_code(e) == LV_EVENT_FOCUSED ? "+" : "-") + std::to_string(i));
                },
                LV_EVENT_ALL, nullptr);
            lv_group_add_obj(group, items[i]);
        }
        // The first object added took the focus.
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        EXPECT_TRUE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
        // Without wrap, moving back from the first item leaves the focus on it and sends no
        // events.
        lv_group_focus_prev(group);
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        lv_group_focus_next(group);
        lv_group_focus_next(group);
        EXPECT_EQ(lv_group_get_focused(group), items[2]);
        EXPECT_FALSE(lv_obj_has_state(items[0], LV_STATE_FOCUSED));
        // Snap to centre: item 2 (rows 20..29) centred in the 20-pixel view.
        EXPECT_EQ(lv_obj_get_scroll_y(list), 15);
        lv_group_focus_next(group);
        // This second step starts at the last item, so without wrap the focus stays on item 3 and
        // nothing is recorded.
        lv_group_focus_next(group);
        EXPECT_EQ(lv_group_get_focused(group), items[3]);
        lv_group_set_wrap(group, true);
        // With wrap on, next from the last item goes to item 0, and prev from item 0 goes back to
        // item 3.
        lv_group_focus_next(group);
        EXPECT_EQ(lv_group_get_focused(group), items[0]);
        lv_group_focus_prev(group);
        EXPECT_EQ(lv_group_get_focused(group), items[3]);
        lv_group_set_editing(group, true);
        // Editing mode marks the focused object EDITED.
        EXPECT_TRUE(lv_obj_has_state(items[3], LV_STATE_EDITED));
        // Each defocus comes before the next focus, and the moves that stayed put add no entries.
        EXPECT_EQ(events, (std::vector<std::string>{"+0", "-0", "+1", "-1", "+2", "-2", "+3", "-3", "+0", "-0", "+3"}));
        lv_group_delete(group);
        // Deleting the group detaches its objects, which keep existing but report no group.
        EXPECT_EQ(lv_obj_get_group(items[0]), nullptr);
    });
}

TEST(LvglLayout, SizeChangedHandlersResizingChildrenSettleInOneUpdate) {
    run([] {
        make_display(40, 40, LV_COLOR_FORMAT_L8);
        lv_obj_t* column = box(lv_screen_active(), 20, 40);
        lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
        // A content-sized holder whose text follows its width once the
        // holder is given one, as a wrapping label widget does.
        lv_obj_t* holder = lv_obj_create(column);
        // The text is the holder's only child, index 0, which the size handler fetches.
        lv_obj_t* text = lv_label_create(holder);
        lv_obj_set_style_text_font(text, &lv_test_font, LV_PART_MAIN);
        lv_label_set_text(text, "AB CD EF");
        lv_obj_add_event_cb(
            holder,
            [](lv_event_t* e) {
                lv_obj_t* obj = lv_event_get_target_obj(e);
                lv_obj_t* inner = lv_obj_get_child(obj, 0);
                // The choice follows the holder's width style, not its measured size, so the label
                // becomes 100 % only once the holder has been given a width.
                bool sized = lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT;
                lv_obj_set_width(inner, sized ? LV_PCT(100) : LV_SIZE_CONTENT);
                // Getters inside the layout see the coordinates as they are.
                lv_obj_get_width(inner);
            },
            LV_EVENT_SIZE_CHANGED, nullptr);
        // Unconstrained, the holder takes the whole text on one line: 28 pixels wide and one
        // 7-pixel line high.
        EXPECT_EQ(lv_obj_get_width(holder), 28);
        EXPECT_EQ(lv_obj_get_height(holder), 7);
        lv_obj_set_width(holder, LV_PCT(100));
        // Reading the width settles everything in one update. The holder becomes 100 % of 20, its
        // handler sets the label to 100 %, the text wraps to two 7-pixel lines, and the
        // content-sized holder grows to 14.
        EXPECT_EQ(lv_obj_get_width(holder), 20);
        EXPECT_EQ(lv_obj_get_width(text), 20);
        EXPECT_EQ(lv_obj_get_height(text), 14);
        EXPECT_EQ(lv_obj_get_height(holder), 14);  // "AB CD" and "EF"
    });
}

TEST(LvglScroll, AnimatedScrollMovesOverItsDuration) {
    // The tick callback returns this counter, so the test sets the time by hand. Both statics are
    // reached from captureless lambdas.
    static uint32_t now;
    static std::vector<std::string> events;
    run([] {
        lv_tick_set_cb([] { return now; });
        make_display(50, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* list = box(lv_screen_active(), 50, 20);
        lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
        for (int i = 0; i < 5; i++) box(list, LV_PCT(100), 10);
        lv_obj_add_event_cb(
            list,
            [](lv_event_t* e) {
                lv_event_code_t code = lv_event_get_code(e);
                if (code == LV_EVENT_SCROLL_BEGIN) {
                    // An animated scroll hands over an animation here. A 100 ms duration lets the
                    // loop below sample it partway through.
                    ASSERT_NE(lv_event_get_scroll_anim(e), nullptr);
                    lv_anim_set_duration(lv_event_get_scroll_anim(e), 100);
                }
                if (code == LV_EVENT_SCROLL_BEGIN || code == LV_EVENT_SCROLL_END) {
                    events.push_back(code == LV_EVENT_SCROLL_BEGIN ? "begin" : "end");
                }
            },
            LV_EVENT_ALL, nullptr);
        // Scrolling 20 down with animation changes nothing until time passes, as the next check
        // shows.
        lv_obj_scroll_by_bounded(list, 0, -20, LV_ANIM_ON);
        EXPECT_EQ(lv_obj_get_scroll_y(list), 0);
        struct Step {
            uint32_t at;
            int32_t scroll_y;
        };
        // Each step runs the timers every 8 ms up to its time. At 48 ms the list has moved 9 of
        // its 20 pixels, at 96 ms 19, and from 104 ms on it rests at 20.
        for (const Step& s : {Step{48, 9}, Step{96, 19}, Step{104, 20}, Step{200, 20}}) {
            while (now < s.at) {
                now += 8;
                lv_timer_handler();
            }
            EXPECT_EQ(lv_obj_get_scroll_y(list), s.scroll_y) << s.at;
        }
        // One animated scroll gives exactly one begin and one end.
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
        // A new scroll first completes the running one; deleting the object
        // stops its animation.
        lv_obj_scroll_by(list, 0, 10, LV_ANIM_ON);
        lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_ON);
        // The first scroll was finished at once, at 10, and sent its end before the second began.
        EXPECT_EQ(lv_obj_get_scroll_y(list), 10);
        // One timer step lets the second scroll run before the list is deleted.
        now += 8;
        lv_timer_handler();
        lv_obj_delete(list);
        // Moving well past the 100 ms duration runs the timers after the delete; the event list
        // gains no end for the second scroll.
        now += 200;
        lv_timer_handler();
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "end", "begin", "end", "begin"}));
    });
}

TEST(LvglLayout, WrappingFlowsStartNewTracks) {
    struct Case {
        lv_flex_flow_t flow;
        std::vector<const char*> boxes;  // coordinates of the four children
    };
    const Case cases[] = {
        // 100 x 40, children 40 x 10 with a gap of 3 along and 2 across.
        {LV_FLEX_FLOW_ROW_WRAP, {"0,0 39,9", "43,0 82,9", "0,12 39,21", "43,12 82,21"}},
        {LV_FLEX_FLOW_COLUMN_WRAP, {"0,0 39,9", "0,13 39,22", "0,26 39,35", "42,0 81,9"}},
    };
    run([&] {
        make_display(100, 40, LV_COLOR_FORMAT_L8);
        for (const Case& c : cases) {
            lv_obj_t* flex = box(lv_screen_active(), 100, 40);
            lv_obj_set_flex_flow(flex, c.flow);
            // Column flows carry the LV_FLEX_COLUMN bit, so in both cases the gap along the flow
            // is 3 and the gap across it is 2.
            bool column = c.flow & LV_FLEX_COLUMN;
            lv_obj_set_style_pad_column(flex, column ? 2 : 3, LV_PART_MAIN);
            lv_obj_set_style_pad_row(flex, column ? 3 : 2, LV_PART_MAIN);
            std::vector<lv_obj_t*> kids;
            for (int i = 0; i < 4; i++) kids.push_back(box(flex, 40, 10));
            // Row traced: 0..39, then 43..82 after the gap of 3. A third child at 86 would pass
            // 100, so it opens a new track at row 10 + 2 = 12. Column traced: rows 0, 13 and 26. A
            // fourth child at 39 would end past row 39, so it starts a new column at x 40 + 2 =
            // 42.
            for (int i = 0; i < 4; i++) EXPECT_EQ(str(coords(kids[i])), c.boxes[i]) << c.flow << " child " << i;
            lv_obj_delete(flex);
        }
    });
}
