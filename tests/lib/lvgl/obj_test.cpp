// Objects and classes: construction and deletion order, class checks,
// events, flags and states, style resolution and themes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

namespace {

// Call log shared by the class callbacks below. Each test clears it before the steps it checks, so
// entries read in call order.
std::vector<std::string> g_calls;

// Reads the name stored by create. Objects without one print "?".
std::string name_of(lv_obj_t* obj) {
    return obj->user_data ? static_cast<const char*>(obj->user_data) : "?";
}

// Constructors and destructors only log. Destructors add the object's name so that the deletion
// order can be checked.
void base_constructor(const lv_obj_class_t*, lv_obj_t*) {
    g_calls.push_back("base");
}
void base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    g_calls.push_back("~base " + name_of(obj));
}
void derived_constructor(const lv_obj_class_t*, lv_obj_t*) {
    g_calls.push_back("derived");
}
void derived_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    g_calls.push_back("~derived " + name_of(obj));
}

// Logs only LV_EVENT_CHILD_CREATED and passes the event to no other handler.
void base_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_event_get_code(e) == LV_EVENT_CHILD_CREATED) g_calls.push_back("base event");
}

// Logs first, then hands the event to the base class handler through lv_obj_event_base, which is
// why "derived event" precedes "base event".
void derived_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if (lv_event_get_code(e) == LV_EVENT_CHILD_CREATED) g_calls.push_back("derived event");
    lv_obj_event_base(class_p, e);
}

// Test base class on top of lv_obj_class. Its default width of 100 % is the one a derived class
// with width 0 ends up using.
const lv_obj_class_t kBaseClass = {
    .base_class = &lv_obj_class,
    .constructor_cb = base_constructor,
    .destructor_cb = base_destructor,
    .event_cb = base_event,
    .user_data = nullptr,
    .name = "test-base",
    .width_def = LV_PCT(100),
    .height_def = 0,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The zero width leaves the base's 100 %, while height 12 replaces the base's 0, as the
// default-size test checks.
const lv_obj_class_t kDerivedClass = {
    .base_class = &kBaseClass,
    .constructor_cb = derived_constructor,
    .destructor_cb = derived_destructor,
    .event_cb = derived_event,
    .user_data = nullptr,
    .name = "test-derived",
    .width_def = 0,
    .height_def = 12,
    .instance_size = 0,
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Builds an object in two steps and stores the name between them, so that the class destructors
// can print it. Constructor log entries are present once both steps have run.
lv_obj_t* create(const lv_obj_class_t* class_p, lv_obj_t* parent, const char* name) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    obj->user_data = const_cast<char*>(name);
    lv_obj_class_init_obj(obj);
    return obj;
}

}  // namespace

TEST(LvglObj, ConstructorsRunBaseFirstAndDeletionTakesChildrenFirst) {
    run([] {
        make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* screen = lv_screen_active();
        g_calls.clear();
        lv_obj_t* parent = create(&kDerivedClass, screen, "parent");
        EXPECT_EQ(g_calls, (std::vector<std::string>{"base", "derived"}));
        g_calls.clear();
        // The child's constructors log first. Only then does the parent's class hear of the new
        // child, and the child's class hears of the grandchild in the same way.
        lv_obj_t* child = create(&kDerivedClass, parent, "child");
        create(&kBaseClass, child, "grandchild");
        // The parent's class handlers hear of each new child, derived first.
        EXPECT_EQ(g_calls, (std::vector<std::string>{"base", "derived", "derived event", "base event", "base",
                                                     "derived event", "base event"}));
        EXPECT_EQ(lv_obj_get_parent(child), parent);
        EXPECT_EQ(lv_obj_get_child_count(parent), 1u);
        EXPECT_EQ(lv_obj_get_child(parent, 0), child);
        // Index -1 counts from the end, so with one child it names the same object. Index 1 is
        // past the end and yields null.
        EXPECT_EQ(lv_obj_get_child(parent, -1), child);
        EXPECT_EQ(lv_obj_get_child(parent, 1), nullptr);
        EXPECT_EQ(lv_obj_get_display(child), lv_display_get_default());

        g_calls.clear();
        lv_obj_delete(parent);
        // Deletion goes depth first: grandchild, then child, then parent. For each object the
        // derived destructor runs before the base one.
        EXPECT_EQ(g_calls, (std::vector<std::string>{"~base grandchild", "~derived child", "~base child",
                                                     "~derived parent", "~base parent"}));
        EXPECT_EQ(lv_obj_get_child_count(screen), 0u);
    });
}

TEST(LvglObj, ClassChecksAndDefaultSizes) {
    run([] {
        make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* derived = create(&kDerivedClass, lv_screen_active(), "d");
        lv_obj_t* label = lv_label_create(lv_screen_active());
        struct Case {
            lv_obj_t* obj;
            const lv_obj_class_t* class_p;
            bool has_class;
            bool check_type;
        };
        // has_class accepts the object's class and every ancestor. check_type accepts only the
        // exact class, so a match on an ancestor passes has_class alone.
        const Case cases[] = {
            {derived, &kDerivedClass, true, true}, {derived, &kBaseClass, true, false},
            {derived, &lv_obj_class, true, false}, {derived, &lv_label_class, false, false},
            {label, &lv_label_class, true, true},  {label, &lv_obj_class, true, false},
            {label, &kBaseClass, false, false},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(lv_obj_has_class(c.obj, c.class_p), c.has_class)
                << c.obj->class_p->name << " " << c.class_p->name;
            EXPECT_EQ(lv_obj_check_type(c.obj, c.class_p), c.check_type)
                << c.obj->class_p->name << " " << c.class_p->name;
        }
        // Width from the base class (100 %), height from the derived class.
        EXPECT_EQ(lv_obj_get_style_width(derived, LV_PART_MAIN), LV_PCT(100));
        // 100 % of the 40-pixel-wide screen gives 40.
        EXPECT_EQ(lv_obj_get_width(derived), 40);
        EXPECT_EQ(lv_obj_get_height(derived), 12);
        // A label's default width is content-sized.
        EXPECT_EQ(lv_obj_get_style_width(label, LV_PART_MAIN), LV_SIZE_CONTENT);
    });
}

TEST(LvglObj, DestructorMayDeleteAChildAlreadyDeleted) {
    // Static so the captureless class callbacks can share the label between construction and
    // destruction.
    static lv_obj_t* inner;
    // An owner whose constructor creates a label child and whose destructor deletes that label
    // again. When the destructor runs, that child may already be gone.
    static const lv_obj_class_t kOwner = {
        .base_class = &lv_obj_class,
        .constructor_cb = [](const lv_obj_class_t*, lv_obj_t* obj) { inner = lv_label_create(obj); },
        .destructor_cb = [](const lv_obj_class_t*, lv_obj_t*) { lv_obj_delete(inner); },
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = "owner",
        .width_def = 0,
        .height_def = 0,
        .instance_size = 0,
        .theme_inheritable = 0,
    };
    run([] {
        make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* owner = create(&kOwner, lv_screen_active(), "owner");
        // lv_obj_is_valid confirms that the constructor's label exists before the owner is
        // deleted.
        EXPECT_TRUE(lv_obj_is_valid(inner));
        lv_obj_delete(owner);
        // Deleting the owner, together with its child and the destructor's delete, must leave the
        // screen with no children.
        EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
    });
}

TEST(LvglObj, EventsReachHandlersWithTargetAndParameter) {
    // One entry per handled event. old_width is filled only for size changes, where the parameter
    // is the previous area.
    struct Seen {
        lv_event_code_t code;
        void* target;
        void* param;
        void* user_data;
        int32_t old_width;  // of the area a size change hands over
    };
    static std::vector<Seen> seen;
    run([] {
        TestDisplay& d = make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(d.disp));
        lv_obj_set_size(parent, 20, 10);
        int marker = 0;
        // The lambda captures nothing, so it converts to an event callback. The parameter is cast
        // to an area for every event but read only for LV_EVENT_SIZE_CHANGED; for child creation
        // it is the child.
        auto record = [](lv_event_t* e) {
            lv_event_code_t code = lv_event_get_code(e);
            auto* old = static_cast<lv_area_t*>(lv_event_get_param(e));
            seen.push_back({code, lv_event_get_target(e), lv_event_get_param(e), lv_event_get_user_data(e),
                            code == LV_EVENT_SIZE_CHANGED ? lv_area_get_width(old) : 0});
        };
        lv_obj_add_event_cb(parent, record, LV_EVENT_CHILD_CREATED, &marker);
        lv_obj_add_event_cb(parent, record, LV_EVENT_SIZE_CHANGED, &marker);
        // Running the layout and then clearing drops any size change from the initial sizing, so
        // only the events caused below are counted.
        lv_obj_update_layout(parent);
        seen.clear();
        lv_obj_t* child = lv_obj_create(parent);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, LV_EVENT_CHILD_CREATED);
        EXPECT_EQ(seen[0].target, parent);
        // For child creation the parameter is the new child, while the target stays the parent the
        // handler was added to.
        EXPECT_EQ(seen[0].param, child);
        EXPECT_EQ(seen[0].user_data, &marker);

        seen.clear();
        lv_obj_set_width(parent, 30);
        EXPECT_TRUE(seen.empty());  // sizes change when the layout runs
        lv_obj_update_layout(parent);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, LV_EVENT_SIZE_CHANGED);
        // The parameter is the area before the change.
        EXPECT_EQ(seen[0].old_width, 20);
        EXPECT_EQ(lv_obj_get_width(parent), 30);

        // Static so the captureless delete handler can set it.
        static bool deleted;
        lv_obj_add_event_cb(
            child, [](lv_event_t*) { deleted = true; }, LV_EVENT_DELETE, nullptr);
        lv_obj_delete(child);
        // The delete event reaches the child's own handler during lv_obj_delete.
        EXPECT_TRUE(deleted);
    });
}

TEST(LvglObj, FlagsAndStates) {
    run([] {
        make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* obj = lv_obj_create(lv_screen_active());
        // A new object starts scrollable.
        EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
        EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        // Both flags are set, so the check on the combined mask is true.
        EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS));
        EXPECT_FALSE(lv_obj_is_visible(obj));
        EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_DEFAULT);
        lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
        // Removing one state leaves the other in place.
        lv_obj_remove_state(obj, LV_STATE_EDITED);
        EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(obj, LV_STATE_EDITED));
        lv_obj_add_state(obj, LV_STATE_DISABLED);
        // States combine as bits: FOCUSED stays and DISABLED is added beside it.
        EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_FOCUSED | LV_STATE_DISABLED);
    });
}

TEST(LvglStyle, PropertyResolutionByPartStateAndOrder) {
    run([] {
        make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* parent = lv_obj_create(lv_screen_active());
        lv_obj_t* obj = lv_obj_create(parent);
        // Static because objects keep pointers to added styles, so the styles must outlive the
        // objects. The parent, and with it obj, is deleted at the end.
        static lv_style_t red, green, blue, focused, disabled, scrollbar, parent_text;
        for (lv_style_t* s : {&red, &green, &blue, &focused, &disabled, &scrollbar, &parent_text}) lv_style_init(s);
        lv_style_set_bg_color(&red, lv_color_hex(0xFF0000));
        lv_style_set_bg_color(&green, lv_color_hex(0x00FF00));
        lv_style_set_bg_color(&blue, lv_color_hex(0x0000FF));
        lv_style_set_bg_color(&focused, lv_color_hex(0x111111));
        lv_style_set_bg_color(&disabled, lv_color_hex(0x222222));
        lv_style_set_bg_color(&scrollbar, lv_color_hex(0x333333));
        lv_style_set_text_color(&parent_text, lv_color_hex(0x444444));
        lv_style_set_bg_opa(&parent_text, LV_OPA_COVER);
        // Masks off the top byte so that only the 24-bit colour is compared.
        auto bg = [&] { return lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)) & 0xFFFFFF; };

        EXPECT_EQ(bg(), 0xFFFFFFu);  // the default
        lv_obj_add_style(obj, &red, LV_PART_MAIN);
        lv_obj_add_style(obj, &green, LV_PART_MAIN);
        EXPECT_EQ(bg(), 0x00FF00u);  // later added wins
        lv_obj_add_style(obj, &focused, LV_PART_MAIN | LV_STATE_FOCUSED);
        lv_obj_add_style(obj, &disabled, LV_PART_MAIN | LV_STATE_DISABLED);
        lv_obj_add_style(obj, &scrollbar, LV_PART_SCROLLBAR);
        EXPECT_EQ(bg(), 0x00FF00u);  // states the object lacks and other parts do not count
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        // The FOCUSED selector now matches and beats the plain green.
        EXPECT_EQ(bg(), 0x111111u);
        lv_obj_add_state(obj, LV_STATE_DISABLED);
        EXPECT_EQ(bg(), 0x222222u);  // the more specific state
        lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_DISABLED);
        // The scrollbar part resolves to its own style.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR)) & 0xFFFFFF, 0x333333u);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x0000FF), LV_PART_MAIN);
        lv_obj_add_style(obj, &red, LV_PART_MAIN);
        EXPECT_EQ(bg(), 0x0000FFu);  // local before added
        // Returns true because green was attached under that selector.
        EXPECT_TRUE(lv_obj_remove_style(obj, &green, LV_PART_MAIN));

        // Text properties come from the parent, others do not.
        lv_obj_add_style(parent, &parent_text, LV_PART_MAIN);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(obj, LV_PART_MAIN)) & 0xFFFFFF, 0x444444u);
        // The parent's cover opacity is not inherited, so the child keeps its transparent default.
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
        lv_obj_set_style_text_color(obj, lv_color_hex(0x555555), LV_PART_MAIN | LV_STATE_FOCUSED);
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        // A local text colour under the focused selector beats the inherited one while the object
        // is focused.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(obj, LV_PART_MAIN)) & 0xFFFFFF, 0x555555u);
        lv_style_value_t v;
        EXPECT_TRUE(lv_obj_get_local_style_prop(obj, LV_STYLE_TEXT_COLOR, &v, LV_PART_MAIN | LV_STATE_FOCUSED));
        // The local value is stored only under the focused selector, so a lookup for the plain
        // main part finds none.
        EXPECT_FALSE(lv_obj_get_local_style_prop(obj, LV_STYLE_TEXT_COLOR, &v, LV_PART_MAIN));
        // Deleting the parent removes the child as well.
        lv_obj_delete(parent);
    });
}

namespace {

// base comes first, so the lv_theme_t pointer handed to the apply callback can be cast back to the
// whole struct.
struct TestTheme {
    lv_theme_t base;
    lv_style_t screen;
    lv_style_t label;
    lv_style_t plain;
    // Class names the apply callback saw, in call order.
    std::vector<std::string> applied;
};

// Screens (objects with no parent) get the screen style. Otherwise lv_obj_check_type matches only
// the exact class, so a subclass of the label or of lv_obj gets no style here.
void test_theme_apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* theme = reinterpret_cast<TestTheme*>(th);
    theme->applied.push_back(obj->class_p->name);
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &theme->screen, LV_PART_MAIN);
    } else if (lv_obj_check_type(obj, &lv_label_class)) {
        lv_obj_add_style(obj, &theme->label, LV_PART_MAIN);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &theme->plain, LV_PART_MAIN);
    }
}

// A class derived from the label that adds nothing.
constexpr lv_obj_class_t label_subclass(const char* name, lv_obj_class_theme_inheritable_t inheritable) {
    // The base is the label class, handlers are null and sizes 0. Only the name and the
    // theme-inheritable setting differ between the two uses.
    return {
        .base_class = &lv_label_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = 0,
        .height_def = 0,
        .instance_size = 0,
        .theme_inheritable = inheritable,
    };
}

}  // namespace

TEST(LvglTheme, AppliedByExactClassToNewObjectsOfItsDisplay) {
    // Static so the classes outlive the objects created from them.
    static const lv_obj_class_t kMyLabel = label_subclass("my-label", LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);
    static const lv_obj_class_t kInheritingLabel =
        label_subclass("inheriting-label", LV_OBJ_CLASS_THEME_INHERITABLE_TRUE);
    run([] {
        // Static because the display keeps a pointer to the theme.
        static TestTheme theme;
        theme.base.apply_cb = test_theme_apply;
        theme.base.font_normal = &lv_test_font;
        lv_style_init(&theme.screen);
        lv_style_set_bg_opa(&theme.screen, LV_OPA_COVER);
        lv_style_init(&theme.label);
        lv_style_set_text_color(&theme.label, lv_color_white());
        lv_style_init(&theme.plain);
        lv_style_set_text_color(&theme.plain, lv_color_hex(0x666666));

        TestDisplay& themed = make_display(40, 20, LV_COLOR_FORMAT_L8);
        TestDisplay& other = make_display(40, 20, LV_COLOR_FORMAT_L8);
        lv_obj_t* screen = lv_display_get_screen_active(themed.disp);
        // Setting the theme applies it to the existing screen, logging "obj" once.
        lv_display_set_theme(themed.disp, &theme.base);
        theme.base.disp = themed.disp;
        // The empty screen got the theme at once.
        EXPECT_EQ(theme.applied, (std::vector<std::string>{"obj"}));
        EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_theme_get_font_normal(screen), &lv_test_font);
        // The other display has no theme, so its screen has no normal font.
        EXPECT_EQ(lv_theme_get_font_normal(lv_display_get_screen_active(other.disp)), nullptr);

        lv_obj_t* plain = lv_obj_create(screen);
        lv_obj_t* label = lv_label_create(plain);
        lv_obj_t* mine = lv_obj_class_create_obj(&kMyLabel, plain);
        lv_obj_class_init_obj(mine);
        lv_obj_t* inheriting = lv_obj_class_create_obj(&kInheritingLabel, plain);
        lv_obj_class_init_obj(inheriting);
        // The inheriting label is seen twice, first under the label's name and then under its own.
        // my-label is seen once, under its own name.
        EXPECT_EQ(theme.applied,
                  (std::vector<std::string>{"obj", "obj", "label", "my-label", "label", "inheriting-label"}));
        auto text = [](lv_obj_t* o) {
            return lv_color_to_u32(lv_obj_get_style_text_color(o, LV_PART_MAIN)) & 0xFFFFFF;
        };
        EXPECT_EQ(text(plain), 0x666666u);
        EXPECT_EQ(text(label), 0xFFFFFFu);
        EXPECT_EQ(text(mine), 0x666666u);  // no style of its own: inherited from the parent
        // The first apply ran while the object reported the label class, so it got the label
        // style.
        EXPECT_EQ(text(inheriting), 0xFFFFFFu);
        // After construction the object reports its own class again.
        EXPECT_EQ(inheriting->class_p, &kInheritingLabel);
        // The default font is the theme's normal font.
        EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), &lv_test_font);

        size_t before = theme.applied.size();
        lv_obj_create(lv_display_get_screen_active(other.disp));
        // An object on the other display never reaches this theme's callback.
        EXPECT_EQ(theme.applied.size(), before);
    });
}
