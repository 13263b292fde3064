// The software renderer: fills, rectangles with radius and border sides,
// 1-bit glyphs and images, into L8, RGB888 and ARGB8888 buffers.

#include "lv_private.h"

#include <core/check.h>

#include <cstring>

namespace {

// a * b / 255, rounded.
inline uint32_t div255(uint32_t v) {
    // Divides by 255 with rounding using only shifts. For 255 * 255 = 65025: v + 128 = 65153,
    // adding 65153 >> 8 = 254 gives 65407, and >> 8 gives 255. For 128 * 128 it gives 64. Every
    // caller here passes at most 255 * 255.
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}

inline uint8_t mix(uint8_t fg, uint8_t bg, uint8_t opa) {
    // Weighted average of foreground and background: opa 255 gives fg, opa 0 gives bg.
    return static_cast<uint8_t>(div255(fg * opa + bg * (255u - opa)));
}

inline uint8_t apply_mode(lv_blend_mode_t mode, uint8_t fg, uint8_t bg) {
    // Combines one channel with the destination before opacity is applied. Additive saturates at
    // 255, subtractive stops at 0, multiply scales by bg / 255, and difference is the absolute
    // difference. Other modes return fg, which is plain normal blending.
    switch (mode) {
        case LV_BLEND_MODE_ADDITIVE: return static_cast<uint8_t>(fg + bg > 255 ? 255 : fg + bg);
        case LV_BLEND_MODE_SUBTRACTIVE: return static_cast<uint8_t>(bg > fg ? bg - fg : 0);
        case LV_BLEND_MODE_MULTIPLY: return static_cast<uint8_t>(div255(fg * bg));
        case LV_BLEND_MODE_DIFFERENCE: return static_cast<uint8_t>(bg > fg ? bg - fg : fg - bg);
        default: return fg;
    }
}

// How one colour is written into one pixel of a buffer format.
struct Paint {
    lv_color_t color;
    // Luminance worked out once per paint, for L8 targets.
    uint8_t lum;
    lv_opa_t opa;
    lv_blend_mode_t mode;
};

inline Paint make_paint(lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode) {
    return {color, lv_color_luminance(color), opa, mode};
}

inline void put_l8(uint8_t* px, const Paint& p) {
    // Normal blending mixes the luminance over the pixel. Other modes first combine with the
    // pixel, then mix that result in by opa, so a low opa keeps most of the old value.
    if (p.mode == LV_BLEND_MODE_NORMAL) {
        *px = p.opa >= LV_OPA_MAX ? p.lum : mix(p.lum, *px, p.opa);
    } else {
        *px = mix(apply_mode(p.mode, p.lum, *px), *px, p.opa);
    }
}

inline void put_rgb(uint8_t* px, const Paint& p) {
    if (p.mode == LV_BLEND_MODE_NORMAL) {
        if (p.opa >= LV_OPA_MAX) {
            // Bytes in memory run blue, green, red.
            px[0] = p.color.blue;
            px[1] = p.color.green;
            px[2] = p.color.red;
        } else {
            px[0] = mix(p.color.blue, px[0], p.opa);
            px[1] = mix(p.color.green, px[1], p.opa);
            px[2] = mix(p.color.red, px[2], p.opa);
        }
    } else {
        px[0] = mix(apply_mode(p.mode, p.color.blue, px[0]), px[0], p.opa);
        px[1] = mix(apply_mode(p.mode, p.color.green, px[1]), px[1], p.opa);
        px[2] = mix(apply_mode(p.mode, p.color.red, px[2]), px[2], p.opa);
    }
}

inline void put_argb(uint8_t* px, const Paint& p) {
    // The colour channels blend as in RGB888. The alpha byte then accumulates as a + (255 - a) *
    // opa / 255: 0 under opa 128 becomes 128, and another 128 on top gives 192.
    put_rgb(px, p);
    uint32_t a = px[3];
    px[3] = static_cast<uint8_t>(a + div255((255u - a) * p.opa));
}

// Writes a horizontal run of pixels x1..x2 (inclusive, buffer coordinates).
void fill_span(lv_draw_buf_t* buf, int32_t y, int32_t x1, int32_t x2, const Paint& p) {
    // Empty spans come from rows whose clipped run has nothing left. No bounds are checked here,
    // so callers pass coordinates already limited by clip_to_buf.
    if (x2 < x1) return;
    uint8_t* row = buf->data + static_cast<size_t>(y) * buf->header.stride;
    int32_t n = x2 - x1 + 1;
    switch (buf->header.cf) {
        case LV_COLOR_FORMAT_L8:
            if (p.opa >= LV_OPA_MAX && p.mode == LV_BLEND_MODE_NORMAL) {
                // An opaque normal fill of a one-byte format is a memset of the luminance.
                memset(row + x1, p.lum, static_cast<size_t>(n));
            } else {
                for (uint8_t *px = row + x1, *end = px + n; px < end; px++) put_l8(px, p);
            }
            break;
        case LV_COLOR_FORMAT_RGB888:
            if (p.opa >= LV_OPA_MAX && p.mode == LV_BLEND_MODE_NORMAL) {
                for (uint8_t *px = row + x1 * 3, *end = px + n * 3; px < end; px += 3) {
                    px[0] = p.color.blue;
                    px[1] = p.color.green;
                    px[2] = p.color.red;
                }
            } else {
                for (uint8_t *px = row + x1 * 3, *end = px + n * 3; px < end; px += 3) put_rgb(px, p);
            }
            break;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
            // Four-byte formats always go pixel by pixel because the alpha byte must accumulate
            // even under opaque paint.
            for (uint8_t *px = row + x1 * 4, *end = px + n * 4; px < end; px += 4) put_argb(px, p);
            break;
        default: break;
    }
}

// The layer's clip area in buffer coordinates, intersected with `area`
// (absolute). False when nothing is left.
bool clip_to_buf(const lv_layer_t* layer, const lv_area_t* area, lv_area_t* out) {
    if (!layer->draw_buf || !layer->draw_buf->data) return false;
    lv_area_t a;
    if (!lv_area_intersect(&a, area, &layer->_clip_area)) return false;
    if (!lv_area_intersect(&a, &a, &layer->buf_area)) return false;
    const lv_image_header_t& h = layer->draw_buf->header;
    // Limits the result to the buffer's own width and height counted from buf_area's origin, even
    // where buf_area is larger. The result stays absolute, and callers subtract buf_area's origin.
    lv_area_t buf_bounds = {layer->buf_area.x1, layer->buf_area.y1, layer->buf_area.x1 + static_cast<int32_t>(h.w) - 1,
                            layer->buf_area.y1 + static_cast<int32_t>(h.h) - 1};
    if (!lv_area_intersect(&a, &a, &buf_bounds)) return false;
    *out = a;
    return true;
}

uint32_t isqrt(uint32_t v) {
    // Floor of the square root, found one result bit per step starting from the highest power of
    // four not above v: isqrt(15) = 3, isqrt(39) = 6.
    uint32_t r = 0;
    uint32_t bit = 1u << 30;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// Pixels left out at each end of row `dy` (0 = the edge row) of a corner of
// radius r.
int32_t corner_inset(int32_t r, int32_t dy) {
    if (dy >= r || r <= 0) return 0;
    // Samples the circle at the centre of row dy, so twice the half chord is sqrt(4r² - t2²) in
    // integers. For r = 4, row 0 has t2 = 7, v = 15, twice_x = 3 and inset 4 - 2 = 2. Row 1 gives
    // 1, and rows 2 and 3 give 0.
    int32_t t2 = 2 * (r - dy) - 1;  // twice the distance from the centre line
    int32_t v = 4 * r * r - t2 * t2;
    int32_t twice_x = static_cast<int32_t>(isqrt(static_cast<uint32_t>(v)));
    return r - (twice_x + 1) / 2;
}

// Inset of a row of a rounded rectangle (y absolute).
int32_t row_inset(const lv_area_t& a, int32_t r, int32_t y) {
    int32_t from_top = y - a.y1;
    int32_t from_bottom = a.y2 - y;
    // The nearer of the top and bottom edges is used, so bottom corners mirror top ones and middle
    // rows get 0.
    return corner_inset(r, from_top < from_bottom ? from_top : from_bottom);
}

int32_t clamp_radius(const lv_area_t& a, int32_t r) {
    // The radius is held to half the shorter side: a 10 x 4 area with radius 9 gets 2, and a
    // negative radius becomes 0.
    int32_t half =
        (lv_area_get_width(&a) < lv_area_get_height(&a) ? lv_area_get_width(&a) : lv_area_get_height(&a)) / 2;
    if (r > half) r = half;
    return r < 0 ? 0 : r;
}

}  // namespace

void lv_draw_sw_fill(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa) {
    lv_area_t a;
    // Rows and columns shift from absolute to buffer coordinates by buf_area's origin.
    if (opa < LV_OPA_MIN || !clip_to_buf(layer, area, &a)) return;
    Paint p = make_paint(color, opa, LV_BLEND_MODE_NORMAL);
    for (int32_t y = a.y1; y <= a.y2; y++) {
        fill_span(layer->draw_buf, y - layer->buf_area.y1, a.x1 - layer->buf_area.x1, a.x2 - layer->buf_area.x1, p);
    }
}

void lv_draw_sw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if (dsc->opa < LV_OPA_MIN) return;
    lv_area_t clip;
    // The shape comes from the full coords and only the drawing is limited to clip, so a partly
    // clipped rounded rectangle keeps its corners in place.
    if (!clip_to_buf(layer, coords, &clip)) return;
    const lv_area_t& a = *coords;
    int32_t r = clamp_radius(a, dsc->radius);
    int32_t ox = layer->buf_area.x1;
    int32_t oy = layer->buf_area.y1;
    lv_draw_buf_t* buf = layer->draw_buf;

    // The whole-rectangle opacity scales the fill's: bg_opa 128 under opa 128 gives 64.
    lv_opa_t bg_opa = static_cast<lv_opa_t>(dsc->opa >= LV_OPA_MAX ? dsc->bg_opa : div255(dsc->bg_opa * dsc->opa));
    if (bg_opa >= LV_OPA_MIN) {
        Paint p = make_paint(dsc->bg_color, bg_opa, dsc->blend_mode);
        for (int32_t y = clip.y1; y <= clip.y2; y++) {
            int32_t inset = row_inset(a, r, y);
            int32_t x1 = a.x1 + inset > clip.x1 ? a.x1 + inset : clip.x1;
            int32_t x2 = a.x2 - inset < clip.x2 ? a.x2 - inset : clip.x2;
            fill_span(buf, y - oy, x1 - ox, x2 - ox, p);
        }
    }

    int32_t bw = dsc->border_width;
    lv_opa_t border_opa =
        static_cast<lv_opa_t>(dsc->opa >= LV_OPA_MAX ? dsc->border_opa : div255(dsc->border_opa * dsc->opa));
    if (bw <= 0 || border_opa < LV_OPA_MIN || dsc->border_side == LV_BORDER_SIDE_NONE) return;
    // The border is what lies inside the rectangle but outside the inner
    // rectangle, which is shrunk by the width on the chosen sides only.
    lv_area_t in = a;
    if (dsc->border_side & LV_BORDER_SIDE_LEFT) in.x1 += bw;
    if (dsc->border_side & LV_BORDER_SIDE_RIGHT) in.x2 -= bw;
    if (dsc->border_side & LV_BORDER_SIDE_TOP) in.y1 += bw;
    if (dsc->border_side & LV_BORDER_SIDE_BOTTOM) in.y2 -= bw;
    bool has_inner = in.x1 <= in.x2 && in.y1 <= in.y2;
    // Inner corners shrink by the border width so the border keeps about bw thickness around the
    // curve.
    int32_t r_in = has_inner ? clamp_radius(in, r - bw) : 0;
    Paint p = make_paint(dsc->border_color, border_opa, dsc->blend_mode);
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        int32_t inset = row_inset(a, r, y);
        int32_t x1 = a.x1 + inset;
        int32_t x2 = a.x2 - inset;
        int32_t gap1 = x2 + 1;  // the inner span [gap1, gap2] is left alone
        int32_t gap2 = x2;
        if (has_inner && y >= in.y1 && y <= in.y2) {
            int32_t inner_inset = row_inset(in, r_in, y);
            gap1 = in.x1 + inner_inset;
            gap2 = in.x2 - inner_inset;
        }
        // Example: x 0..9, bw 2 on all sides, r 0 gives an inner 2..7 in x. A middle row draws
        // 0..1 and 8..9, while the two top rows lie above in.y1 and are drawn 0..9 whole.
        int32_t left_end = (gap1 <= gap2 ? gap1 - 1 : x2);
        int32_t s1 = x1 > clip.x1 ? x1 : clip.x1;
        int32_t e1 = left_end < clip.x2 ? left_end : clip.x2;
        fill_span(buf, y - oy, s1 - ox, e1 - ox, p);
        if (gap1 <= gap2) {
            int32_t s2 = gap2 + 1 > clip.x1 ? gap2 + 1 : clip.x1;
            int32_t e2 = x2 < clip.x2 ? x2 : clip.x2;
            fill_span(buf, y - oy, s2 - ox, e2 - ox, p);
        }
    }
}

void lv_draw_sw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc) {
    if (dsc->opa < LV_OPA_MIN || dsc->width <= 0) return;
    // Bresenham's walk; each step stamps a width x width square centred on
    // the point (the extra pixel of an even width goes right and down).
    int32_t x = dsc->p1.x;
    int32_t y = dsc->p1.y;
    int32_t dx = dsc->p2.x > x ? dsc->p2.x - x : x - dsc->p2.x;
    // dy holds the negated distance, as this Bresenham form needs. err starts at dx + dy, and each
    // step moves x, y or both toward p2.
    int32_t dy = dsc->p2.y > y ? y - dsc->p2.y : dsc->p2.y - y;
    int32_t sx = x < dsc->p2.x ? 1 : -1;
    int32_t sy = y < dsc->p2.y ? 1 : -1;
    int32_t err = dx + dy;
    // Width 1 gives before 0 and after 0, and width 4 gives before 1 and after 2.
    int32_t before = (dsc->width - 1) / 2;
    int32_t after = dsc->width - 1 - before;
    Paint p = make_paint(dsc->color, dsc->opa, dsc->blend_mode);
    for (;;) {
        lv_area_t stamp = {x - before, y - before, x + after, y + after};
        lv_area_t clip;
        if (clip_to_buf(layer, &stamp, &clip)) {
            for (int32_t row = clip.y1; row <= clip.y2; row++) {
                fill_span(layer->draw_buf, row - layer->buf_area.y1, clip.x1 - layer->buf_area.x1,
                          clip.x2 - layer->buf_area.x1, p);
            }
        }
        // Checked after stamping, so p2 itself is drawn; equal endpoints draw a single stamp.
        if (x == dsc->p2.x && y == dsc->p2.y) break;
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// ---- Text -----------------------------------------------------------------

namespace {

// Per-label state for glyph writes: the clip, already limited to the buffer, and the paint.
struct GlyphBlit {
    lv_layer_t* layer;
    lv_area_t clip;  // absolute
    Paint paint;
};

// Writes the ink pixels of a 1-bit glyph box; kPlain: opaque, normal blend.
template <int kBytes, bool kPlain>
void blit_glyph(const GlyphBlit& g, const lv_font_glyph_dsc_t& dsc, int32_t x, int32_t y) {
    if (!dsc.bitmap || dsc.box_w == 0 || dsc.box_h == 0) return;
    int32_t x1 = x > g.clip.x1 ? x : g.clip.x1;
    int32_t y1 = y > g.clip.y1 ? y : g.clip.y1;
    int32_t x2 = x + dsc.box_w - 1 < g.clip.x2 ? x + dsc.box_w - 1 : g.clip.x2;
    int32_t y2 = y + dsc.box_h - 1 < g.clip.y2 ? y + dsc.box_h - 1 : g.clip.y2;
    if (x1 > x2 || y1 > y2) return;
    lv_draw_buf_t* buf = g.layer->draw_buf;
    // Source rows are padded to whole bytes, with bits running from the most significant one.
    uint32_t src_stride = (dsc.box_w + 7u) >> 3;
    const Paint& p = g.paint;
    // The columns the clip cuts from the glyph's left: with x 10 and clip.x1 13 it is 3, so
    // reading starts in byte 0 at mask 0x10, and 11 starts in byte 1 at the same mask.
    int32_t first_bit = x1 - x;
    int32_t count = x2 - x1 + 1;
    for (int32_t py = y1; py <= y2; py++) {
        const uint8_t* bits = dsc.bitmap + static_cast<size_t>(py - y) * src_stride + (first_bit >> 3);
        uint8_t* dst = buf->data + static_cast<size_t>(py - g.layer->buf_area.y1) * buf->header.stride +
                       static_cast<size_t>(x1 - g.layer->buf_area.x1) * kBytes;
        uint32_t byte = *bits++;
        uint32_t mask = 0x80u >> (first_bit & 7);
        for (int32_t i = 0; i < count; i++, dst += kBytes) {
            if (mask == 0) {
                byte = *bits++;
                mask = 0x80u;
            }
            bool ink = byte & mask;
            mask >>= 1;
            if (!ink) continue;
            if constexpr (kBytes == 1) {
                if constexpr (kPlain) {
                    *dst = p.lum;
                } else {
                    put_l8(dst, p);
                }
            } else if constexpr (kBytes == 3) {
                if constexpr (kPlain) {
                    dst[0] = p.color.blue;
                    dst[1] = p.color.green;
                    dst[2] = p.color.red;
                } else {
                    put_rgb(dst, p);
                }
            } else {
                put_argb(dst, p);
            }
        }
    }
}

// State handed through lv_text_break_lines to draw_line, with y advancing one line_step per line.
struct LabelDraw {
    GlyphBlit blit;
    const lv_draw_label_dsc_t* dsc;
    const char* text;
    int32_t x;          // left of the text block
    int32_t width;      // for alignment
    int32_t y;          // top of the current line
    int32_t line_step;  // line height plus line space
    void (*blit_fn)(const GlyphBlit&, const lv_font_glyph_dsc_t&, int32_t, int32_t);
};

bool draw_line(const lv_text_line_t* line, void* context) {
    auto* d = static_cast<LabelDraw*>(context);
    const lv_font_t* font = d->dsc->font;
    int32_t top = d->y;
    // y advances before the clip tests, so skipped lines still take their space.
    d->y += d->line_step;
    // Returning false once a line starts below the clip ends the line breaking early, while lines
    // wholly above it are skipped.
    if (top > d->blit.clip.y2) return false;
    if (top + font->line_height <= d->blit.clip.y1) return true;
    int32_t x = d->x;
    // Alignment uses the width of coords: with width 100 and a 40-pixel line, centre adds 30 and
    // right adds 60.
    if (d->dsc->align == LV_TEXT_ALIGN_CENTER) {
        x += (d->width - line->width) / 2;
    } else if (d->dsc->align == LV_TEXT_ALIGN_RIGHT) {
        x += d->width - line->width;
    }
    // The baseline row. A glyph box sits ofs_y above it, so the box top is baseline - ofs_y -
    // box_h.
    int32_t glyph_top = top + font->line_height - font->base_line;
    uint32_t i = line->start;
    uint32_t end = line->start + line->len;
    while (i < end && x <= d->blit.clip.x2) {
        uint32_t letter = lv_text_utf8_next(d->text, &i);
        uint32_t next_i = i;
        // The following code point of the same line goes along to lv_font_get_glyph_dsc; it is 0
        // at the line's end.
        uint32_t next = next_i < end ? lv_text_utf8_next(d->text, &next_i) : 0;
        lv_font_glyph_dsc_t g;
        // A code point the font lacks is skipped without moving the pen.
        if (!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
        d->blit_fn(d->blit, g, x + g.ofs_x, glyph_top - g.ofs_y - g.box_h);
        x += g.adv_w + d->dsc->letter_space;
    }
    return true;
}

}  // namespace

void lv_draw_sw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if (!dsc->text || !dsc->font || dsc->opa < LV_OPA_MIN) return;
    LabelDraw d{};
    // The clip comes from the layer's clip, not from coords, so text may run past coords where the
    // clip allows. coords give the origin and the wrap and alignment width.
    if (!clip_to_buf(layer, &layer->_clip_area, &d.blit.clip)) return;
    d.blit.layer = layer;
    d.blit.paint = make_paint(dsc->color, dsc->opa, dsc->blend_mode);
    bool plain = dsc->opa >= LV_OPA_MAX && dsc->blend_mode == LV_BLEND_MODE_NORMAL;
    // Choosing the blit function once keeps format checks out of the pixel loop; other formats
    // draw no text.
    switch (layer->draw_buf->header.cf) {
        case LV_COLOR_FORMAT_L8: d.blit_fn = plain ? blit_glyph<1, true> : blit_glyph<1, false>; break;
        case LV_COLOR_FORMAT_RGB888: d.blit_fn = plain ? blit_glyph<3, true> : blit_glyph<3, false>; break;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: d.blit_fn = blit_glyph<4, false>; break;
        default: return;
    }
    d.dsc = dsc;
    d.text = dsc->text;
    d.x = coords->x1 + dsc->ofs_x;
    d.y = coords->y1 + dsc->ofs_y;
    d.width = lv_area_get_width(coords);
    d.line_step = dsc->font->line_height + dsc->line_space;
    uint32_t len = dsc->text_length ? dsc->text_length : static_cast<uint32_t>(strlen(dsc->text));
    // Wrapping happens at coords' width unless LV_TEXT_FLAG_EXPAND is set.
    lv_text_break_lines(dsc->text, len, dsc->font, dsc->letter_space, d.width, dsc->flag & LV_TEXT_FLAG_EXPAND,
                        draw_line, &d);
}

// ---- Images ---------------------------------------------------------------

namespace {

struct SrcPx {
    lv_color_t color;
    uint8_t alpha;
};

inline SrcPx read_px(const uint8_t* row, int32_t x, lv_color_format_t cf, lv_color_t recolor) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8: {
            uint8_t l = row[x];
            return {{l, l, l}, 255};
        }
        // Alpha-only formats take their colour from recolor whatever recolor_opa is.
        case LV_COLOR_FORMAT_A8: return {recolor, row[x]};
        // Eight pixels per byte, most significant bit first; a set bit is fully opaque.
        case LV_COLOR_FORMAT_A1: return {recolor, static_cast<uint8_t>((row[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0)};
        case LV_COLOR_FORMAT_RGB888: return {{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]}, 255};
        case LV_COLOR_FORMAT_ARGB8888: return {{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]}, row[x * 4 + 3]};
        case LV_COLOR_FORMAT_XRGB8888: return {{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]}, 255};
        default: return {{0, 0, 0}, 0};
    }
}

}  // namespace

void lv_draw_sw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if (!dsc->src || dsc->opa < LV_OPA_MIN) return;
    // An image descriptor and a draw buffer start with the same header.
    auto* img = static_cast<const lv_image_dsc_t*>(dsc->src);
    const lv_image_header_t& h = img->header;
    if (!img->data || h.w == 0 || h.h == 0) return;
    auto cf = static_cast<lv_color_format_t>(h.cf);
    uint32_t stride = h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, cf);
    // The last row needs only the unpadded width: 4 rows of 30-byte stride at width 9 in RGB888
    // need 90 + 27 = 117 bytes.
    if (stride < lv_draw_buf_width_to_stride(h.w, cf) ||
        img->data_size < stride * (h.h - 1) + lv_draw_buf_width_to_stride(h.w, cf))
        return;
    lv_area_t img_area = {coords->x1, coords->y1, coords->x1 + static_cast<int32_t>(h.w) - 1,
                          coords->y1 + static_cast<int32_t>(h.h) - 1};
    lv_area_t clip;
    // The image is placed at coords' origin at its own size and cropped to coords where they are
    // smaller.
    if (!lv_area_intersect(&img_area, &img_area, coords) || !clip_to_buf(layer, &img_area, &clip)) return;
    lv_draw_buf_t* buf = layer->draw_buf;
    auto dst_cf = static_cast<lv_color_format_t>(buf->header.cf);
    bool plain = dsc->opa >= LV_OPA_MAX && dsc->recolor_opa < LV_OPA_MIN && dsc->blend_mode == LV_BLEND_MODE_NORMAL;
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        const uint8_t* src_row = img->data + static_cast<size_t>(y - coords->y1) * stride;
        uint8_t* dst_row = buf->data + static_cast<size_t>(y - layer->buf_area.y1) * buf->header.stride;
        int32_t sx = clip.x1 - coords->x1;
        int32_t n = clip.x2 - clip.x1 + 1;
        int32_t dx = clip.x1 - layer->buf_area.x1;
        // With plain paint and matching formats, rows are copied byte for byte. Formats with
        // alpha, or alpha only, go through the per-pixel path.
        if (plain && cf == dst_cf && cf != LV_COLOR_FORMAT_ARGB8888 && cf != LV_COLOR_FORMAT_A1 &&
            cf != LV_COLOR_FORMAT_A8) {
            uint32_t bytes = lv_color_format_get_size(cf);
            memcpy(dst_row + dx * bytes, src_row + sx * bytes, static_cast<size_t>(n) * bytes);
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            SrcPx s = read_px(src_row, sx + i, cf, dsc->recolor);
            // Alpha-only formats are excluded because their colour already is recolor.
            if (dsc->recolor_opa >= LV_OPA_MIN && cf != LV_COLOR_FORMAT_A8 && cf != LV_COLOR_FORMAT_A1) {
                s.color.red = mix(dsc->recolor.red, s.color.red, dsc->recolor_opa);
                s.color.green = mix(dsc->recolor.green, s.color.green, dsc->recolor_opa);
                s.color.blue = mix(dsc->recolor.blue, s.color.blue, dsc->recolor_opa);
            }
            // Pixel alpha and image opacity multiply: alpha 128 at opa 255 stays 128.
            uint8_t opa = static_cast<uint8_t>(div255(s.alpha * dsc->opa));
            if (opa < LV_OPA_MIN) continue;
            Paint p = make_paint(s.color, opa, dsc->blend_mode);
            // A one-pixel span per pixel lets fill_span handle the blend mode and the target
            // format.
            fill_span(buf, y - layer->buf_area.y1, dx + i, dx + i, p);
        }
    }
}
