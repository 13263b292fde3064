// Widget records and classes, for the widget modules and the GUI service.
#pragma once

#include <lvgl.h>

#include "widget.h"

struct Widget {
    lv_obj_t obj;  // first: a widget is a toolkit object
    WidgetInputFeedCallback input_feed_callback;
};

extern const lv_obj_class_t widget_class;

// Creates and initialises an object of `object_class` (a class derived from
// the widget's or any toolkit class) under `parent`.
lv_obj_t* widget_create_object(const lv_obj_class_t* object_class, lv_obj_t* parent);

// The toolkit colour of `color`.
lv_color_t widget_color(Color color);
