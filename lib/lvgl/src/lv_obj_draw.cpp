// Drawing one object: its background and border, its content (label text,
// image, canvas pixels, bar indicator) and its scrollbar.

#include "lv_private.h"

namespace {

// Every style read in this file goes through this helper, which returns the value resolved by
// lv_obj_get_style_prop for the given part.
lv_style_value_t prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t p) {
    return lv_obj_get_style_prop(obj, part, p);
}

// Multiplies two opacities on the 0..255 scale and rounds to the nearest value. For example, 128
// and 128 give (16384 + 127) / 255 = 64, and 255 with any b gives b.
lv_opa_t opa_scale(lv_opa_t a, lv_opa_t b) {
    return static_cast<lv_opa_t>((static_cast<uint32_t>(a) * b + 127) / 255);
}

// Background and border of a part over `area`, from the part's styles.
void draw_part_rect(const lv_obj_t* obj, lv_part_t part, lv_layer_t* layer, const lv_area_t& area) {
    lv_opa_t bg_opa = static_cast<lv_opa_t>(prop(obj, part, LV_STYLE_BG_OPA).num);
    int32_t border_width = prop(obj, part, LV_STYLE_BORDER_WIDTH).num;
    // A part with a background below LV_OPA_MIN and no border draws nothing, so it is skipped
    // before any descriptor work.
    if (bg_opa < LV_OPA_MIN && border_width <= 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.opa = static_cast<lv_opa_t>(prop(obj, part, LV_STYLE_OPA).num);
    dsc.blend_mode = static_cast<lv_blend_mode_t>(prop(obj, part, LV_STYLE_BLEND_MODE).num);
    dsc.radius = prop(obj, part, LV_STYLE_RADIUS).num;
    dsc.bg_opa = bg_opa;
    // The colours are read only when the background or border will actually be drawn.
    if (bg_opa >= LV_OPA_MIN) dsc.bg_color = prop(obj, part, LV_STYLE_BG_COLOR).color;
    dsc.border_width = border_width;
    if (border_width > 0) {
        dsc.border_color = prop(obj, part, LV_STYLE_BORDER_COLOR).color;
        dsc.border_opa = static_cast<lv_opa_t>(prop(obj, part, LV_STYLE_BORDER_OPA).num);
        dsc.border_side = static_cast<lv_border_side_t>(prop(obj, part, LV_STYLE_BORDER_SIDE).num);
    }
    lv_draw_sw_rect(layer, &dsc, &area);
}

// Shrinks the object's coordinates by the main part's border width and its four paddings. For
// example, x1 = 10, x2 = 109, border 2, pad_left 5 and pad_right 3 give x1 = 17 and x2 = 104, a
// width of 88.
void content_area(const lv_obj_t* obj, lv_area_t* area) {
    int32_t border = prop(obj, LV_PART_MAIN, LV_STYLE_BORDER_WIDTH).num;
    area->x1 = obj->coords.x1 + border + prop(obj, LV_PART_MAIN, LV_STYLE_PAD_LEFT).num;
    area->y1 = obj->coords.y1 + border + prop(obj, LV_PART_MAIN, LV_STYLE_PAD_TOP).num;
    area->x2 = obj->coords.x2 - border - prop(obj, LV_PART_MAIN, LV_STYLE_PAD_RIGHT).num;
    area->y2 = obj->coords.y2 - border - prop(obj, LV_PART_MAIN, LV_STYLE_PAD_BOTTOM).num;
}

// Nothing is drawn without pixels. The image goes into the content area, not the full coordinates,
// and its opacity is image_opa scaled by the object's opa.
void draw_image_content(const lv_obj_t* obj, lv_layer_t* layer, const void* src) {
    if (!src) return;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.src = src;
    dsc.opa = opa_scale(static_cast<lv_opa_t>(prop(obj, LV_PART_MAIN, LV_STYLE_IMAGE_OPA).num),
                        static_cast<lv_opa_t>(prop(obj, LV_PART_MAIN, LV_STYLE_OPA).num));
    dsc.recolor_opa = static_cast<lv_opa_t>(prop(obj, LV_PART_MAIN, LV_STYLE_IMAGE_RECOLOR_OPA).num);
    dsc.recolor = prop(obj, LV_PART_MAIN, LV_STYLE_IMAGE_RECOLOR).color;
    dsc.blend_mode = static_cast<lv_blend_mode_t>(prop(obj, LV_PART_MAIN, LV_STYLE_BLEND_MODE).num);
    lv_area_t area;
    content_area(obj, &area);
    lv_draw_sw_image(layer, &dsc, &area);
}

void draw_label_content(const lv_obj_t* obj, lv_layer_t* layer);

// The indicator covers a share of the content width proportional to cur_value within [min_value,
// max_value].
void draw_bar_indicator(const lv_obj_t* obj, lv_layer_t* layer) {
    auto* bar = reinterpret_cast<const lv_bar_t*>(obj);
    // An empty or inverted range would divide by zero below.
    if (bar->max_value <= bar->min_value) return;
    lv_area_t area;
    content_area(obj, &area);
    int32_t w = lv_area_get_width(&area);
    int64_t span = int64_t(bar->max_value) - bar->min_value;
    // The products are 64-bit so that w * (cur - min) cannot overflow. For example, width 100 with
    // min 0, max 200 and cur 50 gives 100 * 50 / 200 = 25, so x2 = x1 + 24.
    int32_t filled = static_cast<int32_t>(int64_t(w) * (int64_t(bar->cur_value) - bar->min_value) / span);
    if (filled <= 0) return;
    area.x2 = area.x1 + filled - 1;
    draw_part_rect(obj, LV_PART_INDICATOR, layer, area);
}

// A vertical scrollbar at the right edge while the content is taller than
// the object (mode auto or active) or always (mode on).
void draw_scrollbar(const lv_obj_t* obj, lv_layer_t* layer) {
    if (obj->scrollbar_mode == LV_SCROLLBAR_MODE_OFF || !(obj->flags & LV_OBJ_FLAG_SCROLLABLE)) return;
    int32_t width = prop(obj, LV_PART_SCROLLBAR, LV_STYLE_WIDTH).num;
    // Special coordinate values flagged by LV_COORD_IS_SPEC are not pixel widths, so no bar is
    // drawn for them.
    if (width <= 0 || LV_COORD_IS_SPEC(width)) return;
    int32_t view = lv_area_get_height(&obj->coords);
    // A negative scroll_y counts as nothing scrolled above.
    int32_t above = obj->scroll_y > 0 ? obj->scroll_y : 0;
    int32_t below = lv_obj_get_scroll_bottom(obj);
    int32_t content = view + above + below;
    // In mode on with nothing to scroll, above + below is 0, so the bar fills the whole height at
    // pos 0.
    if (content <= view && obj->scrollbar_mode != LV_SCROLLBAR_MODE_ON) return;
    // The bar length is view * view / content, and it is never shorter than the bar is wide. For
    // example, view 100, above 50 and below 150 give content 300, length 33, travel 67 and pos 67
    // * 50 / 200 = 16.
    int32_t length = static_cast<int32_t>(int64_t(view) * view / content);
    if (length < width) length = width;
    int32_t travel = view - length;
    int32_t pos = above + below > 0 ? static_cast<int32_t>(int64_t(travel) * above / (above + below)) : 0;
    // The bar sits inside the object's right edge, width pixels wide and ending at x2.
    lv_area_t area = {obj->coords.x2 - width + 1, obj->coords.y1 + pos, obj->coords.x2,
                      obj->coords.y1 + pos + length - 1};
    draw_part_rect(obj, LV_PART_SCROLLBAR, layer, area);
}

}  // namespace

// The scrollbar is drawn inside coords, so the object's coordinates cover everything this file
// draws for it.
void lv_obj_get_draw_area(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
}

// Draws in this order: the main background and border, then at most one class-specific content
// (the first matching class check wins), then the scrollbar on top.
void lv_obj_draw(lv_obj_t* obj, lv_layer_t* layer) {
    draw_part_rect(obj, LV_PART_MAIN, layer, obj->coords);
    if (lv_obj_has_class(obj, &lv_label_class)) {
        draw_label_content(obj, layer);
    } else if (lv_obj_has_class(obj, &lv_canvas_class)) {
        draw_image_content(obj, layer, reinterpret_cast<lv_canvas_t*>(obj)->draw_buf);
    } else if (lv_obj_has_class(obj, &lv_image_class)) {
        draw_image_content(obj, layer, lv_image_pixels(reinterpret_cast<lv_image_t*>(obj)));
    } else if (lv_obj_has_class(obj, &lv_bar_class)) {
        draw_bar_indicator(obj, layer);
    }
    draw_scrollbar(obj, layer);
}

namespace {

// Draws the text clipped to the content area. Empty text or a missing font draws nothing.
void draw_label_content(const lv_obj_t* obj, lv_layer_t* layer) {
    auto* label = reinterpret_cast<const lv_label_t*>(obj);
    const char* text = label->text;
    if (!text || !text[0]) return;
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if (!dsc.font) return;
    dsc.text = text;
    dsc.color = prop(obj, LV_PART_MAIN, LV_STYLE_TEXT_COLOR).color;
    dsc.opa = opa_scale(static_cast<lv_opa_t>(prop(obj, LV_PART_MAIN, LV_STYLE_TEXT_OPA).num),
                        static_cast<lv_opa_t>(prop(obj, LV_PART_MAIN, LV_STYLE_OPA).num));
    dsc.blend_mode = static_cast<lv_blend_mode_t>(prop(obj, LV_PART_MAIN, LV_STYLE_BLEND_MODE).num);
    dsc.letter_space = prop(obj, LV_PART_MAIN, LV_STYLE_TEXT_LETTER_SPACE).num;
    dsc.line_space = prop(obj, LV_PART_MAIN, LV_STYLE_TEXT_LINE_SPACE).num;
    dsc.align = static_cast<lv_text_align_t>(prop(obj, LV_PART_MAIN, LV_STYLE_TEXT_ALIGN).num);
    lv_area_t area;
    content_area(obj, &area);
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &area, &layer->_clip_area)) return;
    lv_area_t saved = layer->_clip_area;
    layer->_clip_area = clip;
    // In the scroll and clip modes a line is not wrapped at the area width; the expand flag breaks
    // lines only at line feeds.
    bool single_lines = label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR ||
                        label->long_mode == LV_LABEL_LONG_CLIP;
    if (single_lines) dsc.flag = LV_TEXT_FLAG_EXPAND;
    if (label->roll_ofs != 0 || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        // Rolled text is laid out from the left edge.
        dsc.align = LV_TEXT_ALIGN_LEFT;
        dsc.ofs_x = -label->roll_ofs;
    }
    // The shortened copy is drawn in place of the text and then passed to lv_free, whether or not
    // it was needed.
    char* dots = label->long_mode == LV_LABEL_LONG_DOT ? lv_label_dot_text(obj, dsc.font, &area) : nullptr;
    if (dots) dsc.text = dots;
    lv_draw_sw_label(layer, &dsc, &area);
    lv_free(dots);
    // In circular mode a second copy starts one text width plus LV_LABEL_CIRCULAR_GAP after the
    // first. With a width of 120 and roll_ofs 30, the copies start at -30 and 90 +
    // LV_LABEL_CIRCULAR_GAP.
    if (label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR && label->roll_ofs != 0) {
        lv_point_t size;
        lv_text_get_size(&size, text, dsc.font, dsc.letter_space, dsc.line_space, LV_COORD_MAX, LV_TEXT_FLAG_EXPAND);
        dsc.ofs_x = size.x + LV_LABEL_CIRCULAR_GAP - label->roll_ofs;
        lv_draw_sw_label(layer, &dsc, &area);
    }
    layer->_clip_area = saved;
}

}  // namespace
