/*
 * Maps an object to its rule-table key and provides the two style initialisers both themes share.
 */
#include "theme_rules.h"

namespace theme_rules {

const char* object_key(const lv_obj_t* obj) {
    // Checked first, so a parentless object is a screen whatever its class. A derived class falls
    // through to its own name.
    if (lv_obj_get_parent(obj) == nullptr) return kScreen;
    const lv_obj_class_t* cls = lv_obj_get_class(obj);
    if (cls == &lv_obj_class) return kPlainObject;
    if (cls == &lv_bar_class) return kBar;
    return cls->name;
}

void init_background(lv_style_t* style, lv_color_t color) {
    lv_style_init(style);
    lv_style_set_bg_opa(style, LV_OPA_COVER);
    lv_style_set_bg_color(style, color);
}

void init_text(lv_style_t* style, lv_color_t color, const lv_font_t* font) {
    lv_style_init(style);
    lv_style_set_text_opa(style, LV_OPA_COVER);
    lv_style_set_text_color(style, color);
    if (font != nullptr) lv_style_set_text_font(style, font);
}

}  // namespace theme_rules
