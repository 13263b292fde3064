// The widget modules on the toolkit with both panels' displays: canvas
// drawing and text placement, labels, the flex layout and the list classes.
#include <gtest/gtest.h>

#include <gui/gui.h>
#include <gui/modules/canvas.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>
#include <gui/modules/menu.h>
#include <gui/modules/submenu.h>
#include <gui/modules/var_item_list.h>

#include <string>
#include <vector>

#include "gui_i.h"
#include "gui_test_support.h"
#include "modules/list_i.h"

using namespace gui_test;

namespace {

// Expected wherever the cleared canvas got no drawing.
constexpr Color kBlack = {0, 0, 0};
// Designated initialisers must follow Color's field order (b, g, r); the fill and line colours
// differ so that border and interior pixels can be told apart.
constexpr Color kFill = {.b = 30, .g = 200, .r = 40};
constexpr Color kLine = {.b = 220, .g = 10, .r = 90};

// The display's screen as a parent for widgets.
Widget* screen(lv_display_t* display) {
    // The cast relies on a Widget starting with the toolkit object, as the tests' use of
    // &widget->obj also assumes.
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(display));
}

// A 72 x 16 canvas over the whole front display.
Canvas* front_canvas(const Panels& panels) {
    // 72 x 16 matches the pixel loops in the rectangle test.
    return canvas_alloc(screen(panels.front), 72, 16);
}

// Draws with `draw` between begin and end under the lock and returns the
// front frame once it was rendered.
template <typename Draw>
std::vector<uint8_t> draw_and_render(const Panels& panels, Canvas* canvas, Draw draw) {
    // The lock covers begin through end so a refresh cannot see a half-made drawing. canvas_clear
    // runs every time so the previous case's drawing is gone, and render is called after unlocking
    // because it takes the lock itself.
    lv_lock();
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    draw(canvas);
    canvas_draw_end(canvas);
    lv_unlock();
    return render(panels.front);
}

}  // namespace

TEST(Canvas, RectanglesCoverTheirAreaWithABorderInTheLineColour) {
    struct Case {
        int32_t x, y, width, height;
        bool fill;
        int32_t line_width;
    };
    // Cases: a filled rectangle with a one-pixel border, the same as an outline only, a two-pixel
    // border, and a 1 x 1 rectangle that is all border.
    const Case cases[] = {
        {1, 7, 10, 8, true, 1},
        {1, 7, 10, 8, false, 1},
        {20, 2, 12, 9, true, 2},
        {40, 0, 1, 1, true, 1},
    };
    run_toolkit([&](const Panels& panels) {
        lv_lock();
        // One canvas serves every case; draw_and_render clears it before each drawing.
        Canvas* canvas = front_canvas(panels);
        lv_unlock();
        for (const Case& item : cases) {
            SCOPED_TRACE(::testing::Message() << item.x << "," << item.y << " " << item.width << "x" << item.height
                                              << " fill " << item.fill << " line " << item.line_width);
            const std::vector<uint8_t> pixels = draw_and_render(panels, canvas, [&](Canvas* c) {
                canvas_set_fill_color(c, kFill);
                canvas_set_line_color(c, kLine);
                canvas_set_line_width(c, item.line_width);
                canvas_draw_rect(c, item.x, item.y, item.width, item.height, item.fill);
            });
            for (int32_t y = 0; y < 16; y++) {
                for (int32_t x = 0; x < 72; x++) {
                    // Half-open ranges: for the first case, columns 1 to 10 and rows 7 to 14.
                    const bool inside =
                        x >= item.x && x < item.x + item.width && y >= item.y && y < item.y + item.height;
                    // A pixel is border when it is within line_width of any edge. For {20, 2, 12,
                    // 9} with width 2, columns 20, 21, 30 and 31 and rows 2, 3, 9 and 10 are
                    // border, and 22..29 x 4..8 is fill.
                    const bool border =
                        inside && (x < item.x + item.line_width || x >= item.x + item.width - item.line_width ||
                                   y < item.y + item.line_width || y >= item.y + item.height - item.line_width);
                    // With fill off, the interior keeps the cleared black.
                    const Color expected = border ? kLine : (inside && item.fill ? kFill : kBlack);
                    const Color actual = front_pixel(pixels, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                    // ASSERT leaves the lambda at the first wrong pixel, so one bad case reports
                    // once instead of for every pixel.
                    ASSERT_TRUE(same_color(actual, expected)) << "pixel " << x << "," << y << " is " << int{actual.r}
                                                              << "/" << int{actual.g} << "/" << int{actual.b};
                }
            }
        }
    });
}

TEST(Canvas, TextPositionIsAppliedTwice) {
    // The same text drawn at (0, 0), (16, 0) and (0, 3): its pixels move by
    // twice the position, so text given at (16, 0) starts at column 32.
    run_toolkit([](const Panels& panels) {
        lv_lock();
        Canvas* canvas = front_canvas(panels);
        lv_unlock();
        auto text_at = [&](int32_t x, int32_t y) {
            // Each call clears and redraws in white, so any lit byte marks a text pixel.
            return front_extent(draw_and_render(panels, canvas, [&](Canvas* c) {
                canvas_set_fill_color(c, {255, 255, 255});
                canvas_draw_text(c, x, y, "44%");
            }));
        };
        const Extent origin = text_at(0, 0);
        ASSERT_FALSE(origin.empty());
        EXPECT_LE(origin.left, 1);  // the glyph's own bearing at most
        const Extent right = text_at(16, 0);
        // A position of 16, doubled, shifts the text by 32 columns.
        EXPECT_EQ(right.left, origin.left + 32);
        EXPECT_EQ(right.right, origin.right + 32);
        EXPECT_EQ(right.top, origin.top);
        const Extent down = text_at(0, 3);
        EXPECT_EQ(down.left, origin.left);
        // A position of 3, doubled, shifts the text down 6 rows.
        EXPECT_EQ(down.top, origin.top + 6);
    });
}

TEST(Canvas, NestedDrawingShowsOnlyAfterTheOutermostEnd) {
    run_toolkit([](const Panels& panels) {
        lv_lock();
        Canvas* canvas = front_canvas(panels);
        // Two begins nest, so the first end below still leaves drawing open.
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, kFill);
        canvas_draw_rect(canvas, 0, 0, 72, 16, true);
        canvas_draw_end(canvas);
        lv_unlock();
        // The canvas starts black and the open drawing is not shown yet, so the frame has no lit
        // pixel.
        EXPECT_TRUE(front_extent(render(panels.front)).empty());

        lv_lock();
        canvas_draw_end(canvas);
        lv_unlock();
        const std::vector<uint8_t> pixels = render(panels.front);
        // (35, 8) lies inside the full-canvas rectangle, which shows only after the second end.
        EXPECT_TRUE(same_color(front_pixel(pixels, 35, 8), kFill));
    });
}

// Deleting a toolkit canvas runs its base class's (the image's) destructor
// on the same record.
TEST(Canvas, FreeingReleasesTheCanvasAndItsBuffer) {
    run_toolkit([](const Panels& panels) {
        lv_lock();
        lv_obj_t* root = reinterpret_cast<lv_obj_t*>(screen(panels.front));
        // The count is taken first because the screen may already have children.
        const uint32_t children = lv_obj_get_child_count(root);
        Canvas* canvas = front_canvas(panels);
        EXPECT_EQ(lv_obj_get_child_count(root), children + 1);
        canvas_free(canvas);
        EXPECT_EQ(lv_obj_get_child_count(root), children);
        lv_unlock();
    });
}

// Each case runs in its own crash scenario, which must exit with code 2 and print "vorn_check
// failed". The lock is never released because the process is expected to die.
TEST(Canvas, MisuseIsFatal) {
    struct Case {
        const char* what;
        void (*misuse)(Canvas* canvas);
    };
    const Case cases[] = {
        {"an end without a begin", [](Canvas* canvas) { canvas_draw_end(canvas); }},
        {"one end too many",
         [](Canvas* canvas) {
             canvas_draw_begin(canvas);
             canvas_draw_end(canvas);
             canvas_draw_end(canvas);
         }},
        {"a rectangle outside begin and end", [](Canvas* canvas) { canvas_draw_rect(canvas, 0, 0, 2, 2, true); }},
        {"a text outside begin and end", [](Canvas* canvas) { canvas_draw_text(canvas, 0, 0, "x"); }},
        {"a null text",
         [](Canvas* canvas) {
             canvas_draw_begin(canvas);
             canvas_draw_text(canvas, 0, 0, nullptr);
         }},
        {"a zero width", [](Canvas*) { canvas_alloc(reinterpret_cast<Widget*>(lv_screen_active()), 0, 16); }},
        {"a null parent", [](Canvas*) { canvas_alloc(nullptr, 72, 16); }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EXIT(crash_with_toolkit([&](const Panels& panels) {
                        lv_lock();
                        item.misuse(front_canvas(panels));
                    }),
                    ::testing::ExitedWithCode(2), "vorn_check failed");
    }
}

TEST(Label, TextsAreTheLabelsOwnAndSizeFollowsTheWidget) {
    run_toolkit([](const Panels& panels) {
        lv_lock();
        Label* label = label_alloc(screen(panels.back));
        // Child 0 of the label widget's object is the inner toolkit label that holds the text.
        lv_obj_t* inner = lv_obj_get_child(&label_get_base(label)->obj, 0);
        char text[] = "Stage one";
        label_set_text(label, text);
        text[0] = 'X';  // the label keeps its own copy
        EXPECT_STREQ(lv_label_get_text(inner), "Stage one");
        // "%%" gives a literal percent sign, so 44 becomes "44%".
        label_set_text_fmt(label, "Update progress: %d%%", 44);
        EXPECT_STREQ(lv_label_get_text(inner), "Update progress: 44%");

        // content-sized: the label is as wide as its text
        lv_obj_update_layout(inner);
        const int32_t text_width = lv_obj_get_width(inner);
        EXPECT_EQ(lv_obj_get_width(&label_get_base(label)->obj), text_width);
        // a fixed width: the inner label fills it and wraps
        widget_set_width(label_get_base(label), text_width / 2);
        lv_obj_update_layout(inner);
        EXPECT_EQ(lv_obj_get_width(inner), text_width / 2);
        EXPECT_GT(lv_obj_get_height(inner), lv_obj_get_height(&label_get_base(label)->obj) / 2);
        label_free(label);
        lv_unlock();
    });
}

TEST(FlexLayout, NewChildrenSpanTheCrossAxis) {
    run_toolkit([](const Panels& panels) {
        lv_lock();
        Widget* root = screen(panels.back);
        FlexLayout* column = flex_layout_alloc(root, FlexLayoutTypeColumn);
        Label* first = label_alloc(flex_layout_get_base(column));
        label_set_text(first, "a");
        Label* second = label_alloc(flex_layout_get_base(column));
        label_set_text(second, "b");
        lv_obj_update_layout(&flex_layout_get_base(column)->obj);
        // 160 is the back display's width: in a column, the cross axis is horizontal, so each
        // child spans it.
        EXPECT_EQ(widget_get_width(label_get_base(first)), 160);
        EXPECT_EQ(widget_get_width(label_get_base(second)), 160);
        // stacked, not side by side
        EXPECT_GT(lv_obj_get_y(&label_get_base(second)->obj), lv_obj_get_y(&label_get_base(first)->obj));

        // a flow changed later leaves the existing child alone
        lv_obj_set_flex_flow(&flex_layout_get_base(column)->obj, LV_FLEX_FLOW_ROW);
        lv_obj_update_layout(&flex_layout_get_base(column)->obj);
        EXPECT_EQ(widget_get_width(label_get_base(first)), 160);
        label_free(first);
        label_free(second);
        flex_layout_free(column);

        FlexLayout* row = flex_layout_alloc(root, FlexLayoutTypeRow);
        Label* cell = label_alloc(flex_layout_get_base(row));
        label_set_text(cell, "c");
        lv_obj_update_layout(&flex_layout_get_base(row)->obj);
        // 80 is the back display's height: in a row, the cross axis is vertical.
        EXPECT_EQ(widget_get_height(label_get_base(cell)), 80);
        // Along the main axis, the cell keeps its content width.
        EXPECT_LT(widget_get_width(label_get_base(cell)), 160);
        // freeing the layout frees what is inside it
        flex_layout_free(row);
        // The screen is empty again: the column and its labels were freed earlier, and the row
        // took its cell with it.
        EXPECT_EQ(lv_obj_get_child_count(&root->obj), 0u);
        lv_unlock();
    });
}

TEST(FlexLayout, WrongArgumentsAreFatal) {
    EXPECT_EXIT(crash_with_toolkit([](const Panels& panels) {
                    lv_lock();
                    // FlexLayoutTypeMax is past the valid layout types.
                    flex_layout_alloc(screen(panels.back), FlexLayoutTypeMax);
                }),
                ::testing::ExitedWithCode(2), "vorn_check failed");
}

TEST(Lists, EntriesPassTheirFocusToTheirParts) {
    run_toolkit([](const Panels& panels) {
        lv_lock();
        Menu* menu = menu_alloc(screen(panels.back));
        // The item is created straight from its class under the menu's object; the cast to
        // MenuItem relies on the instance starting with that object.
        lv_obj_t* item = widget_create_object(&menu_item_class, &menu_get_base(menu)->obj);
        MenuItem* menu_item = reinterpret_cast<MenuItem*>(item);
        // These three parts take the item's focus; the main label must not.
        lv_obj_t* const parts[] = {menu_item->icon, menu_item->sub_label, menu_item->arrow};
        lv_obj_send_event(item, LV_EVENT_FOCUSED, nullptr);
        for (lv_obj_t* part : parts) EXPECT_TRUE(lv_obj_has_state(part, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(menu_item->label, LV_STATE_FOCUSED));
        lv_obj_send_event(item, LV_EVENT_DEFOCUSED, nullptr);
        for (lv_obj_t* part : parts) EXPECT_FALSE(lv_obj_has_state(part, LV_STATE_FOCUSED));
        menu_free(menu);

        Submenu* submenu = submenu_alloc(screen(panels.back));
        SubmenuItem* entry =
            reinterpret_cast<SubmenuItem*>(widget_create_object(&submenu_item_class, &submenu_get_base(submenu)->obj));
        // The submenu entry's cursor is a label set at creation.
        EXPECT_STREQ(lv_label_get_text(entry->cursor), "▹");
        lv_obj_send_event(&entry->obj, LV_EVENT_FOCUSED, nullptr);
        EXPECT_TRUE(lv_obj_has_state(entry->cursor, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(entry->label, LV_STATE_FOCUSED));
        submenu_free(submenu);
        lv_unlock();
    });
}

TEST(Lists, EditorArrowsFollowTheDisplaysFont) {
    struct Case {
        GuiDisplayId display;
        const char* left;
        const char* right;
    };
    // The front display's font gets the triangle arrows and the back display's font gets ASCII
    // arrows.
    const Case cases[] = {
        {GuiDisplayIdFront, "◃", "▹"},
        {GuiDisplayIdBack, "<", ">"},
    };
    run_toolkit([&](const Panels& panels) {
        for (const Case& item : cases) {
            SCOPED_TRACE(item.display);
            lv_lock();
            VarItemList* list =
                var_item_list_alloc(screen(item.display == GuiDisplayIdFront ? panels.front : panels.back));
            VarItem* var_item =
                reinterpret_cast<VarItem*>(widget_create_object(&var_item_class, &var_item_list_get_base(list)->obj));
            // The cursor is the same on both displays; only the editor's arrows differ.
            EXPECT_STREQ(lv_label_get_text(var_item->cursor), "▹");
            EXPECT_STREQ(lv_label_get_text(var_item->editor->arrow_left), item.left);
            EXPECT_STREQ(lv_label_get_text(var_item->editor->arrow_right), item.right);
            // the editor owns its suffix and choices: the destructor frees
            // them (the heap checker sees a leak otherwise)
            var_item->editor->suffix = static_cast<char*>(malloc(4));
            // Freeing the list frees its items, their editors and the suffix set above.
            var_item_list_free(list);
            lv_unlock();
        }
    });
}
