// Path joining and splitting on VornString.
#pragma once

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Trims spaces, line feeds, carriage returns and tabs from both ends, then
// removes every trailing slash.
void path_cleanup(VornString* path);

// `dirname` := the cleaned path cut before its last slash; a path without
// a slash stays whole.
void path_extract_dirname(const char* path, VornString* dirname);

// Cleans `path`, then appends a slash and `suffix` trimmed of white space
// and then of slashes at both ends.
void path_append(VornString* path, const char* suffix);

// `out_path` := `path` with `suffix` appended as path_append does.
void path_concat(const char* path, const char* suffix, VornString* out_path);

#ifdef __cplusplus
}
#endif
