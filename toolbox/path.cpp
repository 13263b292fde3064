/*
 * Normalizes paths held in VornString. path_cleanup trims white space and trailing slashes, and
 * the dirname and append helpers run it first, so every split or join starts from a path with no
 * trailing slash.
 */
#include "path.h"

#include <core/check.h>

namespace {

constexpr const char kWhiteSpace[] = " \n\r\t";

}  // namespace

void path_cleanup(VornString* path) {
    vorn_check(path != nullptr);
    vorn_string_trim(path, kWhiteSpace);
    size_t size = vorn_string_size(path);
    while (size > 0 && vorn_string_get_char(path, size - 1) == '/') size--;
    vorn_string_left(path, size);
}

void path_extract_dirname(const char* path, VornString* dirname) {
    vorn_check(path != nullptr);
    vorn_check(dirname != nullptr);
    vorn_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t last_slash = vorn_string_search_rchar(dirname, '/', 0);
    if (last_slash != VORN_STRING_FAILURE) vorn_string_left(dirname, last_slash);
}

void path_append(VornString* path, const char* suffix) {
    vorn_check(path != nullptr);
    vorn_check(suffix != nullptr);
    path_cleanup(path);
    VornString* tail = vorn_string_alloc_set_str(suffix);
    vorn_string_trim(tail, kWhiteSpace);
    // Leading slashes of the suffix go too, so the join has exactly one slash: "a/" and "/b/" give
    // "a/b".
    vorn_string_trim(tail, "/");
    vorn_string_push_back(path, '/');
    vorn_string_cat(path, tail);
    vorn_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VornString* out_path) {
    vorn_check(path != nullptr);
    vorn_check(out_path != nullptr);
    vorn_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
