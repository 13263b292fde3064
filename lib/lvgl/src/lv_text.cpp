// UTF-8 decoding, glyph lookup in built-in fonts and line breaking.

#include "lv_private.h"

#include <cstring>

namespace {

// U+FFFD, the Unicode replacement character, is returned for every malformed sequence.
constexpr uint32_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx.
bool is_cont(uint8_t c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

extern "C" {

// Decodes one UTF-8 code point at *i and advances *i past it. The lead byte gives the length and
// the leading payload bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and advances by 2.
// A stray continuation byte or a byte from F8 upward consumes one byte.
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i) {
    auto* s = reinterpret_cast<const uint8_t*>(txt);
    uint32_t at = *i;
    uint8_t c = s[at];
    if (c < 0x80) {
        *i = at + 1;
        return c;
    }
    uint32_t len;
    uint32_t cp;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        *i = at + 1;
        return kReplacement;
    }
    for (uint32_t k = 1; k < len; k++) {
        // A missing or wrong continuation byte (the NUL included) ends the
        // sequence there; the byte is read again as the next letter.
        if (!is_cont(s[at + k])) {
            *i = at + k;
            return kReplacement;
        }
        cp = (cp << 6) | (s[at + k] & 0x3F);
    }
    *i = at + len;
    // Overlong forms (such as C0 80, which decodes to 0, below 0x80), values above U+10FFFF and
    // surrogates all become the replacement.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

// The binary search requires the cmaps to be sorted by range_start and not to overlap. Glyph id 0
// counts as absent.
bool lv_font_get_glyph_dsc_fmt_1bpp(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                    uint32_t letter_next) {
    auto* fmt = static_cast<const lv_font_fmt_1bpp_t*>(font->dsc);
    if (!fmt) return false;
    // Binary search of the sorted ranges.
    uint32_t lo = 0;
    uint32_t hi = fmt->cmap_num;
    uint32_t gid = 0;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        const lv_font_fmt_cmap_t& cmap = fmt->cmaps[mid];
        if (letter < cmap.range_start) {
            hi = mid;
        } else if (letter - cmap.range_start >= cmap.range_length) {
            lo = mid + 1;
        } else {
            gid = cmap.glyph_id_start + (letter - cmap.range_start);
            break;
        }
    }
    if (gid == 0 || gid >= fmt->glyph_count) return false;
    const lv_font_fmt_glyph_dsc_t& g = fmt->glyph_dsc[gid];
    dsc_out->gid = gid;
    dsc_out->adv_w = g.adv_w;
    dsc_out->box_w = g.box_w;
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    // A glyph with an empty box has no bitmap.
    dsc_out->bitmap = g.box_w && g.box_h ? fmt->glyph_bitmap + g.bitmap_index : nullptr;
    const lv_font_fmt_kern_classes_t* kern = fmt->kern_classes;
    // Class 0 means no kerning. The pair table is row-major, so left 2 and right 3 with
    // right_class_cnt 4 read entry 1 * 4 + 2 = 6. The lookup of the next glyph passes 0 as its
    // follower, which stops the recursion.
    if (kern && letter_next) {
        lv_font_glyph_dsc_t next;
        if (lv_font_get_glyph_dsc_fmt_1bpp(font, &next, letter_next, 0)) {
            uint8_t left = kern->left_class_mapping[gid];
            uint8_t right = kern->right_class_mapping[next.gid];
            if (left && right && left <= kern->left_class_cnt && right <= kern->right_class_cnt) {
                int32_t value = kern->class_pair_values[(left - 1) * kern->right_class_cnt + (right - 1)];
                int32_t adv = static_cast<int32_t>(dsc_out->adv_w) + value;
                // Negative kerning cannot make the advance go below 0.
                dsc_out->adv_w = static_cast<uint16_t>(adv > 0 ? adv : 0);
            }
        }
    }
    return true;
}

// Fonts are tried along the fallback chain, and the first one that has the glyph fills dsc_out.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    for (const lv_font_t* f = font; f; f = f->fallback) {
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) return true;
    }
    return false;
}

// Returns 0 when no font in the chain has the letter.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}

}  // extern "C"

// Sums the advances, each kerned against the following letter, with letter_space only between
// glyphs. Letters without a glyph add nothing. For example, advances 6 and 7 with a spacing of 1
// give 14.
int32_t lv_text_get_width(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space) {
    if (!font) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    bool first = true;
    while (i < len) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        uint32_t j = i;
        uint32_t next = j < len ? lv_text_utf8_next(text, &j) : 0;
        lv_font_glyph_dsc_t g;
        if (!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
        width += g.adv_w + (first ? 0 : letter_space);
        first = false;
    }
    return width;
}

// Each reported line excludes its line feed and any space dropped at a wrap. CR LF counts as one
// feed. A wrap never happens before the first glyph with a non-zero advance, so a wrapped line
// holds at least one letter.
void lv_text_break_lines(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                         bool expand, lv_text_line_cb_t line_cb, void* context) {
    uint32_t i = 0;
    for (;;) {
        lv_text_line_t line = {i, 0, 0};
        uint32_t next_start = len;
        int32_t width = 0;
        bool first = true;
        bool have_space = false;
        uint32_t space_at = 0;
        int32_t width_at_space = 0;
        bool ended_by_feed = false;
        uint32_t at = i;
        while (at < len) {
            uint32_t letter_at = at;
            uint32_t letter = lv_text_utf8_next(text, &at);
            if (letter == '\n' || letter == '\r') {
                line.len = letter_at - line.start;
                line.width = width;
                if (letter == '\r' && at < len && text[at] == '\n') at++;
                next_start = at;
                ended_by_feed = true;
                break;
            }
            uint32_t j = at;
            uint32_t next = j < len ? lv_text_utf8_next(text, &j) : 0;
            lv_font_glyph_dsc_t g;
            int32_t w = font && lv_font_get_glyph_dsc(font, &g, letter, next) ? g.adv_w : 0;
            int32_t step = w + (first ? 0 : letter_space);
            // A space that overflows ends the line and is skipped. Otherwise the line is cut at
            // the last space, which is dropped. Failing that, the overflowing letter starts the
            // next line. With advances of 5 and max_width 20, "ab cd" gives "ab" (width 10), and
            // the next line starts at 'c'.
            if (!expand && !first && width + step > max_width) {
                if (letter == ' ') {
                    // The space that does not fit ends the line and is dropped.
                    line.len = letter_at - line.start;
                    line.width = width;
                    next_start = at;
                } else if (have_space) {
                    line.len = space_at - line.start;
                    line.width = width_at_space;
                    next_start = space_at + 1;
                } else {
                    line.len = letter_at - line.start;
                    line.width = width;
                    next_start = letter_at;
                }
                // The flag also marks wrapped lines, so the outer loop continues after them.
                ended_by_feed = true;
                break;
            }
            if (letter == ' ') {
                have_space = true;
                space_at = letter_at;
                width_at_space = width;
            }
            width += step;
            if (w) first = false;
        }
        // The text ran out, and this last line reaches to len.
        if (!ended_by_feed) {
            line.len = len - line.start;
            line.width = width;
            next_start = len;
        }
        if (!line_cb(&line, context)) return;
        if (!ended_by_feed) return;
        i = next_start;
        // A wrapped line that ends the text leaves no empty line behind; a
        // line feed at the end does.
        if (i >= len && !(i > 0 && (text[i - 1] == '\n' || text[i - 1] == '\r'))) return;
    }
}

namespace {

// Holds the line count and the widest line width while lv_text_get_size measures.
struct SizeAcc {
    int32_t lines;
    int32_t max_w;
};

bool size_line(const lv_text_line_t* line, void* context) {
    auto* acc = static_cast<SizeAcc*>(context);
    acc->lines++;
    if (line->width > acc->max_w) acc->max_w = line->width;
    return true;
}

}  // namespace

// x is the widest line. y is lines * line_height plus line_space between lines: 3 lines of 16 with
// a spacing of 2 give 52. An empty string is still measured as one line. With the expand flag,
// lines break only at line feeds.
extern "C" void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                                 int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (!text || !font) return;
    SizeAcc acc{0, 0};
    lv_text_break_lines(text, static_cast<uint32_t>(strlen(text)), font, letter_space, max_width,
                        flag & LV_TEXT_FLAG_EXPAND, size_line, &acc);
    size_res->x = acc.max_w;
    size_res->y = acc.lines * font->line_height + (acc.lines > 1 ? (acc.lines - 1) * line_space : 0);
}
