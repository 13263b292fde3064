// Draw buffers, layers and the queue of drawing tasks.

#include "lv_private.h"

#include <core/check.h>

#include <cstring>

// Tags which member of the task's descriptor union is valid; lv_draw_layer_finish switches on it
// to choose the software routine that replays the task.
typedef enum {
    LV_DRAW_TASK_TYPE_RECT,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
    LV_DRAW_TASK_TYPE_LINE,
} lv_draw_task_type_t;

// A deferred draw call in a layer's singly linked queue, which ends at a null next. It holds its
// own copy of the caller's descriptor, and a label task also carries its text bytes directly after
// this record in the same allocation.
struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    // The layer's clip area at the time of the call, put back on the layer while the task is
    // replayed.
    lv_area_t clip_area;
    union {
        lv_draw_rect_dsc_t rect;
        lv_draw_label_dsc_t label;
        lv_draw_image_dsc_t image;
        lv_draw_line_dsc_t line;
    } dsc;
};

namespace {

// Appends at the tail, so tasks replay in call order and later ones paint over earlier ones. The
// clip is captured now, so changing the layer's clip later leaves this task alone.
void queue(lv_layer_t* layer, lv_draw_task_t* task) {
    task->clip_area = layer->_clip_area;
    lv_draw_task_t** link = &layer->draw_task_head;
    while (*link) link = &(*link)->next;
    *link = task;
}

lv_draw_task_t* new_task(lv_draw_task_type_t type, const lv_area_t* coords) {
    // The zeroed allocation leaves next null, which marks the new task as the tail once queued.
    auto* task = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    task->type = type;
    task->area = *coords;
    return task;
}

}  // namespace

extern "C" {

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // Rounds the row's bit count up to whole bytes: 10 pixels at 1 bpp give (10 + 7) >> 3 = 2
    // bytes, and at 24 bpp they give 30.
    return (w * lv_color_format_get_bpp(cf) + 7) >> 3;
}

void lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void* data, uint32_t data_size) {
    vorn_assert(draw_buf);
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    vorn_check(data_size >= stride * h);
    // Zeroing the record leaves unaligned_data null, so pixels wrapped here are not freed by
    // lv_draw_buf_destroy.
    memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride;
    draw_buf->data_size = data_size;
    draw_buf->data = static_cast<uint8_t*>(data);
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    // Width, height and stride are capped at 0xFFFF because the header keeps them in 16-bit
    // fields.
    vorn_check(w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF && lv_color_format_get_bpp(cf) > 0);
    if (stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    vorn_check(stride >= lv_draw_buf_width_to_stride(w, cf) && stride <= 0xFFFF);
    auto* draw_buf = static_cast<lv_draw_buf_t*>(lv_malloc(sizeof(lv_draw_buf_t)));
    uint32_t size = stride * h;
    void* data = lv_malloc_zeroed(size);
    lv_draw_buf_init(draw_buf, w, h, cf, stride, data, size);
    // Set after lv_draw_buf_init, which zeroes the record; this pointer is what
    // lv_draw_buf_destroy frees.
    draw_buf->unaligned_data = data;
    return draw_buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if (!draw_buf) return;
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area) {
    vorn_assert(draw_buf);
    const lv_image_header_t& h = draw_buf->header;
    // The whole buffer in its own coordinates. A given area is intersected with it, and an empty
    // intersection clears nothing.
    lv_area_t all = {0, 0, static_cast<int32_t>(h.w) - 1, static_cast<int32_t>(h.h) - 1};
    lv_area_t a = all;
    if (area && !lv_area_intersect(&a, area, &all)) return;
    uint32_t bpp = lv_color_format_get_bpp(static_cast<lv_color_format_t>(h.cf));
    if (bpp < 8) {
        // Whole rows of sub-byte formats.
        memset(draw_buf->data + a.y1 * h.stride, 0, static_cast<size_t>(lv_area_get_height(&a)) * h.stride);
        return;
    }
    // Bytes per pixel, e.g. 3 for 24 bpp; each row of the area is cleared from column x1 for width
    // * bytes bytes.
    uint32_t bytes = bpp / 8;
    for (int32_t y = a.y1; y <= a.y2; y++) {
        memset(draw_buf->data + y * h.stride + a.x1 * bytes, 0, static_cast<size_t>(lv_area_get_width(&a)) * bytes);
    }
}

void lv_layer_init(lv_layer_t* layer, lv_draw_buf_t* draw_buf) {
    vorn_assert(layer);
    // Zeroing clears the task queue and the immediate flag, so drawing on a fresh layer is queued.
    // With a null buffer, buf_area and the clip stay all zero.
    memset(layer, 0, sizeof(*layer));
    layer->draw_buf = draw_buf;
    if (draw_buf) {
        lv_area_set(&layer->buf_area, 0, 0, static_cast<int32_t>(draw_buf->header.w) - 1,
                    static_cast<int32_t>(draw_buf->header.h) - 1);
        layer->color_format = static_cast<lv_color_format_t>(draw_buf->header.cf);
    }
    layer->_clip_area = layer->buf_area;
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    // Border sides default to all, but border width stays 0, so no border is drawn until a width
    // is set.
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
}

void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->width = 1;
}

void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc) {
    vorn_assert(layer && dsc);
    if (layer->immediate) {
        lv_draw_sw_line(layer, dsc);
        return;
    }
    lv_area_t area;
    // The endpoints are stored as the task area, but replay passes only the descriptor to
    // lv_draw_sw_line.
    lv_area_set(&area, dsc->p1.x, dsc->p1.y, dsc->p2.x, dsc->p2.y);
    lv_draw_task_t* task = new_task(LV_DRAW_TASK_TYPE_LINE, &area);
    task->dsc.line = *dsc;
    queue(layer, task);
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    vorn_assert(layer && dsc && coords);
    if (layer->immediate) {
        lv_draw_sw_rect(layer, dsc, coords);
        return;
    }
    lv_draw_task_t* task = new_task(LV_DRAW_TASK_TYPE_RECT, coords);
    task->dsc.rect = *dsc;
    queue(layer, task);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    vorn_assert(layer && dsc && coords);
    if (layer->immediate) {
        lv_draw_sw_label(layer, dsc, coords);
        return;
    }
    // The null-text check here covers only the queued path; the immediate path relies on
    // lv_draw_sw_label's own check.
    if (!dsc->text) return;
    // The text is copied: the caller's buffer may be gone by the time the
    // layer is finished.
    size_t len = dsc->text_length ? dsc->text_length : strlen(dsc->text);
    // Task and text share one block, so the single lv_free in lv_draw_layer_finish releases both;
    // the extra byte holds the NUL.
    auto* task = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t) + len + 1));
    task->type = LV_DRAW_TASK_TYPE_LABEL;
    task->area = *coords;
    task->dsc.label = *dsc;
    char* text = reinterpret_cast<char*>(task + 1);
    memcpy(text, dsc->text, len);
    text[len] = '\0';
    task->dsc.label.text = text;
    // Storing the length spares the replay a second strlen.
    task->dsc.label.text_length = static_cast<uint32_t>(len);
    queue(layer, task);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    vorn_assert(layer && dsc && coords);
    if (layer->immediate) {
        lv_draw_sw_image(layer, dsc, coords);
        return;
    }
    lv_draw_task_t* task = new_task(LV_DRAW_TASK_TYPE_IMAGE, coords);
    // Only the src pointer is copied, so the image it names must stay valid until the layer is
    // finished.
    task->dsc.image = *dsc;
    queue(layer, task);
}

void lv_draw_layer_finish(lv_layer_t* layer) {
    vorn_assert(layer);
    // Each task replays under its own saved clip, so the caller's clip is kept here and restored
    // once the queue is empty.
    lv_area_t clip = layer->_clip_area;
    while (layer->draw_task_head) {
        lv_draw_task_t* task = layer->draw_task_head;
        // Unlinked before drawing, so the head always names work still to be done.
        layer->draw_task_head = task->next;
        layer->_clip_area = task->clip_area;
        switch (task->type) {
            case LV_DRAW_TASK_TYPE_RECT: lv_draw_sw_rect(layer, &task->dsc.rect, &task->area); break;
            case LV_DRAW_TASK_TYPE_LABEL: lv_draw_sw_label(layer, &task->dsc.label, &task->area); break;
            case LV_DRAW_TASK_TYPE_IMAGE: lv_draw_sw_image(layer, &task->dsc.image, &task->area); break;
            case LV_DRAW_TASK_TYPE_LINE: lv_draw_sw_line(layer, &task->dsc.line); break;
        }
        lv_free(task);
    }
    layer->_clip_area = clip;
}

}  // extern "C"
