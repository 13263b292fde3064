// Objects, their classes, events, flags, states, sizes, scrolling, flex
// layout and focus groups.
#pragma once

#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Events ---------------------------------------------------------------

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_LAST,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
};

lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
// The scroll animation of LV_EVENT_SCROLL_BEGIN (null for a scroll without one).
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// ---- Animations (only what scrolling needs) -------------------------------

struct _lv_anim_t {
    void* var;
    int32_t start_value;
    int32_t end_value;
    uint32_t duration;  // ms; 0 finishes at once
};
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);

// ---- Classes --------------------------------------------------------------

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,
    // A theme is applied for the base class too (base first), then for this class.
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE = 1,
} lv_obj_class_theme_inheritable_t;

struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    // Handles every event first; call lv_obj_event_base to pass it on.
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    // 0: as the base class.
    int32_t width_def;
    int32_t height_def;
    uint32_t instance_size : 16;  // 0: as the base class
    uint32_t theme_inheritable : 1;
};

// ---- Objects --------------------------------------------------------------

typedef enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 18),
    LV_OBJ_FLAG_FLOATING = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 21),
} lv_obj_flag_enum_t;
typedef uint32_t lv_obj_flag_t;

typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE = 0,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

typedef struct {
    lv_style_t* style;
    lv_style_selector_t selector;
    uint8_t is_local : 1;
} lv_obj_style_t;

typedef struct {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
} lv_event_dsc_t;

// The base record of every object; a class's record starts with it.
struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    lv_display_t* disp;  // of a screen or layer (objects with no parent)
    lv_group_t* group;
    void* user_data;
    lv_area_t coords;  // absolute, inclusive
    int32_t scroll_x;  // pixels scrolled from the left
    int32_t scroll_y;  // pixels scrolled from the top
    int32_t self_w;    // content size measured by the last layout
    int32_t self_h;
    lv_obj_t* next_freed;  // queue of objects freed after an outer delete
    lv_obj_flag_t flags;
    lv_state_t state;
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t is_deleting : 1;
    uint8_t layout_inv : 1;
};

extern const lv_obj_class_t lv_obj_class;

// Creation in two steps: allocate and link, then initialise (theme,
// constructors base class first, events to the parent).
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
// A plain object; with a null parent, a screen of the default display.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Deletes the object and its children: children first, destructors derived
// class first.
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);

// Passes an event to the next handler up the class chain.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
// Negative ids count from the end; null when out of range.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
int32_t lv_obj_get_index(const lv_obj_t* obj);
// Moves the object to position idx among its siblings (negative: from the end).
void lv_obj_move_to_index(lv_obj_t* obj, int32_t idx);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);

// ---- Size, position, layout -----------------------------------------------

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
// Getters bring the layout up to date first.
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);  // relative to the parent
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
// Recomputes sizes and positions of every dirty tree.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

// ---- Invalidation ---------------------------------------------------------

void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);

// ---- Scrolling ------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// How far the content reaches past the bottom / right edge (0 when it fits).
int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(const lv_obj_t* obj);
// Moves the content by (dx, dy): positive dy shows what lies above. With
// LV_ANIM_ON the move takes the duration of the animation record handed to
// LV_EVENT_SCROLL_BEGIN handlers (they may set it to 0: at once), stepped
// by a timer; LV_EVENT_SCROLL_END follows when it is done.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// The same, kept within the scrollable range.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);

// ---- Styles on objects ----------------------------------------------------

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
bool lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// The value in effect for the part in the object's current state: styles of
// the part whose state the object has, the most specific state first, local
// styles before added ones, later added before earlier; then text
// properties from the parent's main part; then the default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                 lv_style_selector_t selector);

#define LV_OBJ_DECLARE_NUM_STYLE(name, PROP, type)                                         \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
#define LV_OBJ_DECLARE_COLOR_STYLE(name, PROP)                                                   \
    void lv_obj_set_style_##name(lv_obj_t* obj, lv_color_t value, lv_style_selector_t selector); \
    lv_color_t lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
LV_STYLE_SETTERS_NUM(LV_OBJ_DECLARE_NUM_STYLE)
LV_STYLE_SETTERS_COLOR(LV_OBJ_DECLARE_COLOR_STYLE)
void lv_obj_set_style_text_font(lv_obj_t* obj, const lv_font_t* value, lv_style_selector_t selector);
const lv_font_t* lv_obj_get_style_text_font(const lv_obj_t* obj, lv_part_t part);
void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);

// ---- Focus groups ---------------------------------------------------------

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    lv_obj_t* focused;
    uint8_t wrap : 1;
    uint8_t editing : 1;
};

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
// Next and previous object; past the ends only with wrap-around on.
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(const lv_group_t* group);
// Editing puts the edited state on the focused object.
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
