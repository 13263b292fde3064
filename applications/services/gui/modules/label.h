// Label: a widget showing one text it owns.
#pragma once

#include <stdint.h>

#include <gui/modules/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

typedef enum {
    TextAlignAuto,
    TextAlignLeft,
    TextAlignCenter,
    TextAlignRight,
} TextAlign;

typedef enum {
    LabelLongContentModeWrap,
    LabelLongContentModeDots,
    LabelLongContentModeScroll,
    LabelLongContentModeScrollCircular,
    LabelLongContentModeClip,
} LabelLongContentMode;

// `parent` must not be null. A label sized to a fixed value wraps its text
// inside that size; a content-sized one sizes to its text.
Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

// Copies `text` into the label's own string.
void label_set_text(Label* label, const char* text);
// printf conventions.
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);
// `duration`: the time in milliseconds of one scroll pass (scroll modes).
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);

#ifdef __cplusplus
}
#endif
