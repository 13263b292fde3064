// Themes: applied to every new object of the display that has one.

#include "lv_private.h"

#include <core/check.h>

namespace {

// For a theme-inheritable class the theme is applied for its base classes
// too, base first: the object poses as each class in turn.
void apply_for_classes(lv_theme_t* th, lv_obj_t* obj) {
    // The chain holds the object's own class first, then each base class for as long as the
    // current class is marked theme-inheritable, with at most eight entries in all.
    const lv_obj_class_t* chain[8];
    int n = 0;
    const lv_obj_class_t* c = obj->class_p;
    chain[n++] = c;
    while (c->theme_inheritable && c->base_class && n < 8) {
        c = c->base_class;
        chain[n++] = c;
    }
    // The callback sees only the object, so class_p is swapped to make the object pose as each
    // class in turn. It must be restored afterwards or the object would be left as a base class.
    // For example, a chain {A, lv_obj_class} runs the callback as lv_obj_class first, then as A.
    const lv_obj_class_t* own = obj->class_p;
    for (int i = n - 1; i >= 0; i--) {
        obj->class_p = chain[i];
        th->apply_cb(th, obj);
    }
    obj->class_p = own;
}

// Recursion applies the root of the parent chain first, so each later theme can override it. A
// theme without apply_cb only passes the call on to its parents.
void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    if (th->parent) apply_theme(th->parent, obj);
    if (th->apply_cb) apply_for_classes(th, obj);
}

}  // namespace

extern "C" {

// A null object falls back to the default display; no display gives nullptr.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    vorn_assert(obj);
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (th) apply_theme(th, obj);
}

void lv_theme_set_parent(lv_theme_t* th, lv_theme_t* parent) {
    vorn_assert(th);
    th->parent = parent;
}

void lv_theme_set_apply_cb(lv_theme_t* th, lv_theme_apply_cb_t apply_cb) {
    vorn_assert(th);
    th->apply_cb = apply_cb;
}

// The font getters return nullptr and the colour getters return black when no theme is found.
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : nullptr;
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : nullptr;
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : nullptr;
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_black();
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_black();
}

}  // extern "C"
