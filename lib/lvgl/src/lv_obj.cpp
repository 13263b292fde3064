// Objects: classes, creation and deletion, the tree, events, flags, states
// and styles attached to objects.

#include "lv_private.h"

#include <core/check.h>

#include <cstring>

namespace {

// Each new object starts with these flags, set in lv_obj_class_create_obj: clickable and
// scrollable, not hidden, and scrolled into view when a focus group focuses it.
constexpr lv_obj_flag_t kDefaultFlags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                                        LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_CHAIN_HOR |
                                        LV_OBJ_FLAG_SCROLL_CHAIN_VER | LV_OBJ_FLAG_SCROLL_ON_FOCUS;

// Objects deleted during the outermost lv_obj_delete: freed when it ends, so
// a destructor may still delete (or look at) an already deleted child.
lv_obj_t* g_freed_head;
// Nesting count of lv_obj_delete calls; the queue at g_freed_head is released only when it falls
// back to 0.
uint32_t g_delete_depth;

void obj_constructor(const lv_obj_class_t*, lv_obj_t*) {}

// Runs constructors base class first, by recursing to the root of the chain before this class's
// callback; a class without a callback is skipped but its bases still run.
void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if (class_p->base_class) construct(class_p->base_class, obj);
    if (class_p->constructor_cb) class_p->constructor_cb(class_p, obj);
}

// Removes the first match only and shifts the tail down one slot; the allocation is not shrunk, so
// the array keeps room for its old count. A pointer not in the array leaves it untouched.
void child_array_remove(lv_obj_t*** array, uint32_t* count, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < *count; i++) {
        if ((*array)[i] == obj) {
            memmove(&(*array)[i], &(*array)[i + 1], (*count - i - 1) * sizeof(lv_obj_t*));
            (*count)--;
            return;
        }
    }
}

// Grows the array by exactly one slot per call; used for child lists, display screen lists and
// group member lists alike.
void child_array_append(lv_obj_t*** array, uint32_t* count, lv_obj_t* obj) {
    *array = static_cast<lv_obj_t**>(lv_realloc(*array, (*count + 1) * sizeof(lv_obj_t*)));
    (*array)[*count] = obj;
    (*count)++;
}

// Only local styles, created by lv_obj_set_local_style_prop, belong to the object and are freed;
// for styles added with lv_obj_add_style only the entry pointing to them goes.
void free_styles(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local) {
            lv_style_reset(obj->styles[i].style);
            lv_free(obj->styles[i].style);
        }
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
}

// Tears down one object and, depth first, its subtree; memory is not freed here but queued on
// g_freed_head, so pointers to it stay readable until the outermost lv_obj_delete ends.
void delete_core(lv_obj_t* obj) {
    // Set first: lv_obj_delete returns early on it, and lv_group_remove_obj skips the state change
    // and DEFOCUSED event for it.
    obj->is_deleting = 1;
    // Sent before any child is removed, so handlers still see the whole subtree.
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while (obj->child_cnt) delete_core(obj->children[0]);
    // Destructors run derived class first, the reverse of the constructor order in construct.
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if (c->destructor_cb) c->destructor_cb(c, obj);
    }
    lv_group_remove_obj(obj);
    lv_scroll_anim_cancel(obj);
    free_styles(obj);
    lv_free(obj->events);
    obj->events = nullptr;
    obj->event_cnt = 0;
    lv_free(obj->children);
    obj->children = nullptr;
    // A screen or layer has no parent, so it leaves its display's screen list instead; a child
    // leaves its parent's array, which is what lets the caller's loop over child_cnt end.
    if (obj->parent) {
        child_array_remove(&obj->parent->children, &obj->parent->child_cnt, obj);
    } else if (obj->disp) {
        lv_display_remove_screen(obj->disp, obj);
    }
    obj->next_freed = g_freed_head;
    g_freed_head = obj;
}

// Finds the object's style entry for a selector, local or not.
lv_obj_style_t* find_local(const lv_obj_t* obj, lv_style_selector_t selector) {
    // Only local entries for exactly this selector match; there is at most one, since
    // lv_obj_set_local_style_prop creates one only when none is found.
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].is_local && obj->styles[i].selector == selector) return &obj->styles[i];
    }
    return nullptr;
}

// Opens a zeroed slot at index at (0 to style_cnt) by shifting later entries up; zeroing leaves
// is_local at 0, so callers set it for local styles.
lv_obj_style_t* insert_style(lv_obj_t* obj, uint32_t at) {
    obj->styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    memmove(&obj->styles[at + 1], &obj->styles[at], (obj->style_cnt - at) * sizeof(lv_obj_style_t));
    obj->style_cnt++;
    memset(&obj->styles[at], 0, sizeof(lv_obj_style_t));
    return &obj->styles[at];
}

// Redraw the object; sizes may change too (the layout redraws what moves).
void style_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
}

// The value of a property in the styles of one object; false when none sets it.
bool get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value) {
    // Starts at -1 so that an entry with no state bits (0) still beats it.
    int32_t best_state = -1;
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& entry = obj->styles[i];
        // A selector holds the part in bits 16 to 23 and the state in the low 16 bits.
        lv_part_t entry_part = entry.selector & 0xFF0000;
        lv_state_t entry_state = static_cast<lv_state_t>(entry.selector & 0xFFFF);
        // An entry applies only if every state bit it names is on the object: an entry for state
        // 0x3 is skipped for an object in state 0x1.
        if (entry_part != part || (entry_state & ~obj->state) != 0) continue;
        // The numerically larger state wins; on equal states the earlier entry wins. E.g. object
        // state 0x21 with entries for 0 and 0x20 that both set the property: 0 is taken first,
        // then 0x20 replaces it.
        if (static_cast<int32_t>(entry_state) <= best_state) continue;
        lv_style_value_t v;
        if (lv_style_get_prop(entry.style, prop, &v) == LV_STYLE_RES_FOUND) {
            *value = v;
            best_state = entry_state;
            // No applicable entry can have a larger state than the object's own, so nothing later
            // could win.
            if (entry_state == obj->state) break;
        }
    }
    return best_state >= 0;
}

}  // namespace

bool lv_layout_dirty;

// The root class: no base and no event handler, and content-sized by default; derived classes
// reach these defaults through base_class.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Returns the first class up the chain with a nonzero instance_size, or null when none has one.
const lv_obj_class_t* lv_obj_class_with_size(const lv_obj_class_t* class_p) {
    while (class_p && class_p->instance_size == 0) class_p = class_p->base_class;
    return class_p;
}

// Frees each object queued by delete_core; lv_obj_delete calls it once the outermost delete
// returns.
void lv_obj_free_deleted(void) {
    while (g_freed_head) {
        lv_obj_t* obj = g_freed_head;
        g_freed_head = obj->next_freed;
        lv_free(obj);
    }
}

extern "C" {

// ---- Creation and deletion ------------------------------------------------

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    vorn_assert(class_p);
    // instance_size 0 means as the base class, so the allocation size comes from the nearest class
    // that sets it.
    const lv_obj_class_t* sized = lv_obj_class_with_size(class_p);
    vorn_check(sized && sized->instance_size >= sizeof(lv_obj_t));
    // Zeroed, so children, styles, events, group, state and scroll offsets start empty or 0.
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(sized->instance_size));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->flags = kDefaultFlags;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    // Inclusive coordinates with x2 = x1 - 1 give a width and height of 0 until a layout runs.
    lv_area_set(&obj->coords, 0, 0, -1, -1);
    // A parentless object becomes the last screen of the default display.
    if (parent) {
        child_array_append(&parent->children, &parent->child_cnt, obj);
    } else {
        lv_display_t* disp = lv_display_get_default();
        vorn_check(disp);
        obj->disp = disp;
        child_array_append(&disp->screens, &disp->screen_cnt, obj);
    }
    return obj;
}

// The theme is applied before any constructor runs, and the parent hears of the child only after
// all constructors are done.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    vorn_assert(obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    if (obj->parent) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    vorn_assert(obj);
    // Deleting an object already being torn down, e.g. from its own destructor or DELETE handler,
    // does nothing.
    if (obj->is_deleting) return;
    // A delete called from a handler or destructor inside this one only nests the depth, so
    // nothing is freed until the outer call returns.
    g_delete_depth++;
    lv_obj_invalidate(obj);
    // Read before delete_core unlinks the object.
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (parent) {
        lv_obj_mark_layout_as_dirty(parent);
        // Sent once the child is already out of the parent's array, with a null parameter.
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
    g_delete_depth--;
    if (g_delete_depth == 0) lv_obj_free_deleted();
}

// Each deletion takes children[0] out of the array, so the loop ends when none is left; the parent
// gets CHILD_CHANGED and CHILD_DELETED for each child.
void lv_obj_clean(lv_obj_t* obj) {
    vorn_assert(obj);
    while (obj->child_cnt) lv_obj_delete(obj->children[0]);
}

// ---- Classes and events ---------------------------------------------------

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(e->current_target);
    // A null class_p starts at the object's own class; a class handler passes its own class to go
    // on at its base. The first class up the chain with an event_cb handles it, classes without
    // one are skipped.
    const lv_obj_class_t* c = class_p ? class_p->base_class : obj->class_p;
    while (c && !c->event_cb) c = c->base_class;
    if (c) c->event_cb(c, e);
    return LV_RESULT_OK;
}

void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    vorn_assert(obj);
    vorn_check(event_cb);
    // One more slot per added callback; callbacks run in the order added, and adding one twice
    // makes it run twice.
    obj->events = static_cast<lv_event_dsc_t*>(lv_realloc(obj->events, (obj->event_cnt + 1) * sizeof(lv_event_dsc_t)));
    obj->events[obj->event_cnt] = {event_cb, filter, user_data};
    obj->event_cnt++;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    vorn_assert(obj);
    // Zero-initialised so stop_processing starts cleared.
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    // Class handlers always run first and stop_processing cannot stop them; it only ends the loop
    // over user callbacks below.
    lv_obj_event_base(nullptr, &e);
    // event_cnt is read on each pass, so callbacks added during the dispatch also run in it.
    for (uint32_t i = 0; i < obj->event_cnt && !e.stop_processing; i++) {
        // A local copy: the call below does not read through obj->events after a callback has
        // grown that array.
        lv_event_dsc_t dsc = obj->events[i];
        // A filter of LV_EVENT_ALL (0) matches every code.
        if (dsc.filter != LV_EVENT_ALL && dsc.filter != event_code) continue;
        e.user_data = dsc.user_data;
        dsc.cb(&e);
    }
    return LV_RESULT_OK;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return e->code;
}
void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    // param is read as an animation only for SCROLL_BEGIN; for any other code the result is null
    // whatever param holds.
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}

// True for the object's class or any base of it, whereas lv_obj_check_type matches the exact class
// only.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    vorn_assert(obj);
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if (c == class_p) return true;
    }
    return false;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    vorn_assert(obj);
    return obj->class_p == class_p;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

// Depth-first search from each screen and the three layers of each display, so its cost grows with
// the number of objects; an object unlinked by delete_core is no longer found.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    // Walk down from every root.
    struct Finder {
        static bool in(const lv_obj_t* root, const lv_obj_t* obj) {
            if (root == obj) return true;
            for (uint32_t i = 0; i < root->child_cnt; i++) {
                if (in(root->children[i], obj)) return true;
            }
            return false;
        }
    };
    for (lv_display_t* d = lv_display_first(); d; d = d->next) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (Finder::in(d->screens[i], obj)) return true;
        }
        lv_obj_t* roots[] = {d->bottom_layer, d->top_layer, d->sys_layer};
        for (lv_obj_t* r : roots) {
            if (r && Finder::in(r, obj)) return true;
        }
    }
    return false;
}

// ---- Tree -----------------------------------------------------------------

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    vorn_assert(obj);
    return obj->parent;
}

// Walks to the topmost ancestor, a screen or one of the display layers; for a parentless object it
// is the object itself.
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    vorn_assert(obj);
    const lv_obj_t* o = obj;
    while (o->parent) o = o->parent;
    return const_cast<lv_obj_t*>(o);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    vorn_assert(obj);
    // Only a root object carries disp, so a child's display is read from its screen.
    return lv_obj_get_screen(obj)->disp;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    vorn_assert(obj);
    return obj->child_cnt;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    vorn_assert(obj);
    // E.g. with 3 children idx -1 becomes 2, while idx -4 becomes -1 and gives null.
    int32_t count = static_cast<int32_t>(obj->child_cnt);
    if (idx < 0) idx += count;
    if (idx < 0 || idx >= count) return nullptr;
    return obj->children[idx];
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    vorn_assert(obj);
    // Screens and layers have no index.
    if (!obj->parent) return -1;
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if (obj->parent->children[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t idx) {
    vorn_assert(obj);
    lv_obj_t* parent = obj->parent;
    if (!parent) return;
    int32_t count = static_cast<int32_t>(parent->child_cnt);
    // E.g. with 4 children idx -1 becomes 3, idx 10 is clamped to 3 and idx -9 to 0.
    if (idx < 0) idx += count;
    if (idx < 0) idx = 0;
    if (idx >= count) idx = count - 1;
    // Removal keeps the allocation at its old size, so the slot for reinserting is already there;
    // no events go to the parent or the object.
    child_array_remove(&parent->children, &parent->child_cnt, obj);
    memmove(&parent->children[idx + 1], &parent->children[idx], (parent->child_cnt - idx) * sizeof(lv_obj_t*));
    parent->children[idx] = obj;
    parent->child_cnt++;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
}

void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}
void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

// ---- Flags and states -----------------------------------------------------

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    vorn_assert(obj);
    // Invalidates before the flag is set, while the object still counts as shown;
    // lv_obj_remove_flag invalidates only after clearing it.
    if ((f & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
    obj->flags |= f;
    // These flags change how the parent places its children, so its layout is marked dirty; a
    // parentless object marks its own.
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        lv_obj_mark_layout_as_dirty(obj->parent ? obj->parent : obj);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    vorn_assert(obj);
    bool was_hidden = obj->flags & LV_OBJ_FLAG_HIDDEN;
    obj->flags &= ~f;
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        lv_obj_mark_layout_as_dirty(obj->parent ? obj->parent : obj);
    }
    // Only when the object was hidden and this call clears the flag.
    if (was_hidden && (f & LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    vorn_assert(obj);
    // True only when every bit of f is set.
    return (obj->flags & f) == f;
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    vorn_assert(obj);
    // No-op when all bits are already set, so nothing is redrawn or relaid.
    if ((obj->state | state) == obj->state) return;
    obj->state |= state;
    style_changed(obj);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    vorn_assert(obj);
    // No-op when none of the bits are set.
    if ((obj->state & ~state) == obj->state) return;
    obj->state &= ~state;
    style_changed(obj);
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    vorn_assert(obj);
    return (obj->state & state) == state;
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    vorn_assert(obj);
    return obj->state;
}

// ---- Styles on objects ----------------------------------------------------

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    vorn_assert(obj);
    vorn_assert(style);
    // After the local styles, before earlier added ones.
    uint32_t at = 0;
    while (at < obj->style_cnt && obj->styles[at].is_local) at++;
    // E.g. entries [L, A2, A1], with L local and A2 added after A1: adding A3 gives at = 1 and [L,
    // A3, A2, A1]. Duplicates are not checked, so adding a style twice gives two entries.
    lv_obj_style_t* entry = insert_style(obj, at);
    entry->style = style;
    entry->selector = selector;
    style_changed(obj);
}

bool lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
    vorn_assert(obj);
    bool removed = false;
    // i advances only when nothing was removed, since the next entry slides into slot i. A null
    // style removes every added style with this selector; local styles are never removed here.
    for (uint32_t i = 0; i < obj->style_cnt;) {
        lv_obj_style_t& entry = obj->styles[i];
        if (!entry.is_local && (style == nullptr || entry.style == style) && entry.selector == selector) {
            memmove(&obj->styles[i], &obj->styles[i + 1], (obj->style_cnt - i - 1) * sizeof(lv_obj_style_t));
            obj->style_cnt--;
            removed = true;
        } else {
            i++;
        }
    }
    if (removed) style_changed(obj);
    return removed;
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    vorn_assert(obj);
    // The redraw is requested while the old styles are still attached; free_styles then drops
    // local and added entries alike.
    style_changed(obj);
    free_styles(obj);
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    vorn_assert(obj);
    lv_style_value_t value;
    bool inheritable = lv_style_prop_is_inheritable(prop);
    // For inheritable properties the search moves to each ancestor's main part, whatever part was
    // asked for; other properties look only at the object itself.
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (get_prop_core(o, part, prop, &value)) return value;
        if (!inheritable) break;
        part = LV_PART_MAIN;
    }
    // Reached when no style sets the property: width and height fall back to the first nonzero
    // width_def or height_def up the class chain.
    if (part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        // The class's default size.
        for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
            int32_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if (def != 0) {
                value.num = def;
                return value;
            }
        }
    }
    // The font default comes from the object's theme rather than from the property defaults.
    if (prop == LV_STYLE_TEXT_FONT) {
        value.ptr = lv_theme_get_font_normal(const_cast<lv_obj_t*>(obj));
        return value;
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    vorn_assert(obj);
    // One local style per selector, created on first use at index 0 so local entries stay ahead of
    // added ones.
    lv_obj_style_t* entry = find_local(obj, selector);
    if (!entry) {
        entry = insert_style(obj, 0);
        // Belongs to the object; free_styles frees it.
        entry->style = static_cast<lv_style_t*>(lv_malloc(sizeof(lv_style_t)));
        lv_style_init(entry->style);
        entry->selector = selector;
        entry->is_local = 1;
    }
    lv_style_set_prop(entry->style, prop, value);
    // Each set redraws and marks the layout dirty, so setting several properties does so several
    // times.
    style_changed(obj);
}

bool lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                 lv_style_selector_t selector) {
    vorn_assert(obj);
    // Reads only the object's own local style for this exact selector: no state matching,
    // inheritance or defaults, unlike lv_obj_get_style_prop.
    const lv_obj_style_t* entry = find_local(obj, selector);
    return entry && lv_style_get_prop(entry->style, prop, value) == LV_STYLE_RES_FOUND;
}

// Defines a local setter and a resolving getter for one numeric property; the value passes through
// int32_t both ways.
#define LV_OBJ_DEFINE_NUM_STYLE(name, PROP, type)                                           \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
        lv_style_value_t v{};                                                               \
        v.num = (int32_t)value;                                                             \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                     \
    }                                                                                       \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                     \
        return (type)lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP).num;                 \
    }
// The same for color properties, kept in the color member.
#define LV_OBJ_DEFINE_COLOR_STYLE(name, PROP)                                                     \
    void lv_obj_set_style_##name(lv_obj_t* obj, lv_color_t value, lv_style_selector_t selector) { \
        lv_style_value_t v{};                                                                     \
        v.color = value;                                                                          \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                           \
    }                                                                                             \
    lv_color_t lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                     \
        return lv_obj_get_style_prop(obj, part, LV_STYLE_##PROP).color;                           \
    }
// Expands the two macros once for each property in the style property lists.
LV_STYLE_SETTERS_NUM(LV_OBJ_DEFINE_NUM_STYLE)
LV_STYLE_SETTERS_COLOR(LV_OBJ_DEFINE_COLOR_STYLE)

void lv_obj_set_style_text_font(lv_obj_t* obj, const lv_font_t* value, lv_style_selector_t selector) {
    lv_style_value_t v{};
    v.ptr = value;
    lv_obj_set_local_style_prop(obj, LV_STYLE_TEXT_FONT, v, selector);
}

const lv_font_t* lv_obj_get_style_text_font(const lv_obj_t* obj, lv_part_t part) {
    return static_cast<const lv_font_t*>(lv_obj_get_style_prop(obj, part, LV_STYLE_TEXT_FONT).ptr);
}

// Sets four separate local properties, each with its own redraw and layout marking.
void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

// Four separate local properties, as in lv_obj_set_style_pad_all.
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

// ---- Focus groups ---------------------------------------------------------

lv_group_t* lv_group_create(void) {
    // Zeroed: no members, no focus, and wrap-around and editing off.
    return static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
}

void lv_group_delete(lv_group_t* group) {
    vorn_assert(group);
    // Members only lose their group pointer; no state is removed and no event is sent, so the
    // focused one keeps FOCUSED.
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group = nullptr;
    lv_free(group->objs);
    lv_free(group);
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    vorn_assert(group);
    vorn_assert(obj);
    if (obj->group == group) return;
    // An object is in one group at a time; leaving the old one first may move that group's focus.
    if (obj->group) lv_group_remove_obj(obj);
    obj->group = group;
    child_array_append(&group->objs, &group->obj_cnt, obj);
    // The first object gets the focus.
    if (!group->focused) lv_group_focus_obj(obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    vorn_assert(obj);
    lv_group_t* group = obj->group;
    if (!group) return;
    // Removing the focused object clears its focus states and sends DEFOCUSED unless it is being
    // deleted; focus then passes to the first remaining member.
    if (group->focused == obj) {
        group->focused = nullptr;
        if (!obj->is_deleting) {
            lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
            lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr);
        }
    }
    child_array_remove(&group->objs, &group->obj_cnt, obj);
    obj->group = nullptr;
    if (!group->focused && group->obj_cnt) lv_group_focus_obj(group->objs[0]);
}

void lv_group_remove_all_objs(lv_group_t* group) {
    vorn_assert(group);
    while (group->obj_cnt) lv_group_remove_obj(group->objs[0]);
}

void lv_group_focus_obj(lv_obj_t* obj) {
    vorn_assert(obj);
    lv_group_t* group = obj->group;
    // Objects in no group are ignored, and focusing the already focused one sends nothing.
    if (!group || group->focused == obj) return;
    // The old object is defocused before the new one is focused, so handlers never see two focused
    // members.
    if (group->focused) {
        lv_obj_t* old = group->focused;
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    }
    group->focused = obj;
    // In editing mode the newly focused object gets EDITED too.
    lv_obj_add_state(obj, group->editing ? (LV_STATE_FOCUSED | LV_STATE_EDITED) : LV_STATE_FOCUSED);
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
    // The flag is on by default through kDefaultFlags.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view(obj, LV_ANIM_ON);
}

static void group_focus_step(lv_group_t* group, int32_t step) {
    vorn_assert(group);
    if (group->obj_cnt == 0) return;
    int32_t count = static_cast<int32_t>(group->obj_cnt);
    // Stays -1 when nothing is focused; step +1 then starts at the first member and -1 at the
    // last.
    int32_t at = -1;
    for (int32_t i = 0; i < count; i++) {
        if (group->objs[i] == group->focused) at = i;
    }
    int32_t next = at < 0 ? (step > 0 ? 0 : count - 1) : at + step;
    // Past an end nothing changes without wrap. With wrap and 3 members, +1 from index 2 gives 3,
    // then 0, and -1 from 0 gives -1, then 2.
    if (next < 0 || next >= count) {
        if (!group->wrap) return;
        next = (next + count) % count;
    }
    lv_group_focus_obj(group->objs[next]);
}

void lv_group_focus_next(lv_group_t* group) {
    group_focus_step(group, 1);
}
void lv_group_focus_prev(lv_group_t* group) {
    group_focus_step(group, -1);
}

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    vorn_assert(group);
    return group->focused;
}

void lv_group_set_wrap(lv_group_t* group, bool en) {
    vorn_assert(group);
    group->wrap = en;
}

bool lv_group_get_wrap(const lv_group_t* group) {
    vorn_assert(group);
    return group->wrap;
}

// Only the focused object's EDITED state follows the change; other members keep theirs.
void lv_group_set_editing(lv_group_t* group, bool edit) {
    vorn_assert(group);
    group->editing = edit;
    if (group->focused) {
        if (edit) {
            lv_obj_add_state(group->focused, LV_STATE_EDITED);
        } else {
            lv_obj_remove_state(group->focused, LV_STATE_EDITED);
        }
    }
}

bool lv_group_get_editing(const lv_group_t* group) {
    vorn_assert(group);
    return group->editing;
}

uint32_t lv_group_get_obj_count(const lv_group_t* group) {
    vorn_assert(group);
    return group->obj_cnt;
}

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    vorn_assert(obj);
    return obj->group;
}

}  // extern "C"
