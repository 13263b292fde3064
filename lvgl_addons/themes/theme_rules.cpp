#include "theme_rules.h"

namespace theme_rules {

const char* object_key(const lv_obj_t* obj) {
    if (lv_obj_get_parent(obj) == nullptr) return kScreen;
    const lv_obj_class_t* cls = lv_obj_get_class(obj);
    if (cls == &lv_obj_class) return kPlainObject;
    if (cls == &lv_bar_class) return kBar;
    return cls->name;
}

}  // namespace theme_rules
