/*
 * Tests VornString's storage rules and operations, each test on a fresh string from StringFixture.
 * A string holds up to six characters plus the terminator inline, in 7 bytes. When it must grow,
 * the new capacity is the bytes needed plus half of that, rounded down. Reserve and reset can
 * shrink it back. Editing, search, comparison and formatting are checked, including arguments that
 * point into the string's own buffer. Bad positions and null strings must end the process through
 * vorn_check.
 */
#include <core/string.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "scenario.h"

using namespace core_test;

namespace {

// The death tests derive from this fixture too, so each child process starts from a string
// allocated in SetUp.
struct StringFixture : ::testing::Test {
    void SetUp() override { s = vorn_string_alloc(); }
    void TearDown() override { vorn_string_free(s); }
    VornString* s = nullptr;
};

using CoreString = StringFixture;

}  // namespace

TEST_F(CoreString, StaysInlineUpToSixBytesThenGrowsByHalf) {
    EXPECT_EQ(vorn_string_capacity(s), 7u);
    for (int i = 0; i < 6; i++) vorn_string_push_back(s, static_cast<char>('a' + i));
    EXPECT_EQ(vorn_string_capacity(s), 7u);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abcdef");

    vorn_string_push_back(s, 'g');  // needs 8: 8 + 4
    EXPECT_EQ(vorn_string_capacity(s), 12u);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abcdefg");

    for (int i = 0; i < 4; i++) vorn_string_push_back(s, 'x');  // 11 bytes + NUL fit
    EXPECT_EQ(vorn_string_capacity(s), 12u);
    vorn_string_push_back(s, 'y');  // needs 13: 13 + 6
    EXPECT_EQ(vorn_string_capacity(s), 19u);
    // Size excludes the terminator while capacity counts it: 12 characters occupy 13 of the 19
    // bytes.
    EXPECT_EQ(vorn_string_size(s), 12u);
}

TEST_F(CoreString, PrintfGrowsToNeededPlusHalf) {
    std::string hundred(100, 'z');
    EXPECT_EQ(vorn_string_printf(s, "%s", hundred.c_str()), 100);
    // 100 characters need 101 bytes; 101 + 101/2 = 101 + 50 = 151.
    EXPECT_EQ(vorn_string_capacity(s), 151u);
    EXPECT_EQ(vorn_string_get_cstr(s), hundred);

    // A shorter text reuses the buffer.
    EXPECT_EQ(vorn_string_printf(s, "%d-%s", 42, "ok"), 5);
    EXPECT_STREQ(vorn_string_get_cstr(s), "42-ok");
    // printf does not shrink the buffer when the new text is shorter.
    EXPECT_EQ(vorn_string_capacity(s), 151u);
}

TEST_F(CoreString, ReserveAndResetShrink) {
    vorn_string_set_str(s, "abcdefghij");
    vorn_string_reserve(s, 100);
    EXPECT_EQ(vorn_string_capacity(s), 100u);
    vorn_string_reserve(s, 0);  // size + 1 exactly
    EXPECT_EQ(vorn_string_capacity(s), 11u);
    vorn_string_left(s, 3);
    vorn_string_reserve(s, 0);  // back inline
    EXPECT_EQ(vorn_string_capacity(s), 7u);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abc");

    vorn_string_set_str(s, "a longer text");
    // Reset both empties the text and returns the capacity to the 7 inline bytes.
    vorn_string_reset(s);
    EXPECT_TRUE(vorn_string_empty(s));
    EXPECT_EQ(vorn_string_capacity(s), 7u);
}

TEST_F(CoreString, LeftRightAndTrim) {
    struct Case {
        const char* text;
        void (*edit)(VornString*);
        const char* expected;
    };
    // right(n) keeps the text from index n on. left(n) keeps the first n characters and leaves a
    // shorter string as it is. trim strips characters of the given set from both ends.
    // replace_at(pos, len, text) swaps len characters at pos for text, which may be longer or
    // shorter.
    const Case cases[] = {
        {"abc", [](VornString* x) { vorn_string_right(x, 3); }, ""},
        {"abc", [](VornString* x) { vorn_string_right(x, 1); }, "bc"},
        {"abc", [](VornString* x) { vorn_string_left(x, 5); }, "abc"},
        {"abc", [](VornString* x) { vorn_string_left(x, 1); }, "a"},
        {"     ", [](VornString* x) { vorn_string_trim(x, "  \n\r\t"); }, ""},
        {"\t path/x \r\n", [](VornString* x) { vorn_string_trim(x, "  \n\r\t"); }, "path/x"},
        {"hello world", [](VornString* x) { vorn_string_replace_at(x, 6, 5, "there, you"); }, "hello there, you"},
        {"hello world", [](VornString* x) { vorn_string_replace_at(x, 0, 6, ""); }, "world"},
    };
    for (const Case& c : cases) {
        vorn_string_set_str(s, c.text);
        c.edit(s);
        EXPECT_STREQ(vorn_string_get_cstr(s), c.expected) << c.text;
        // The size must match the new text, so each edit updates the stored length as well as the
        // characters.
        EXPECT_EQ(vorn_string_size(s), strlen(c.expected));
    }
}

TEST_F(CoreString, Search) {
    vorn_string_set_str(s, "a/b/c");
    EXPECT_EQ(vorn_string_search_char(s, '/', 0), 1u);
    EXPECT_EQ(vorn_string_search_char(s, '/', 2), 3u);
    EXPECT_EQ(vorn_string_search_char(s, 'x', 0), VORN_STRING_FAILURE);
    EXPECT_EQ(vorn_string_search_char(s, '\0', 0), 5u);  // the terminator
    // The reverse search covers only the range from the start index to the end. From 4 that range
    // holds just "c", so no slash is found.
    EXPECT_EQ(vorn_string_search_rchar(s, '/', 0), 3u);
    EXPECT_EQ(vorn_string_search_rchar(s, '/', 4), VORN_STRING_FAILURE);
    EXPECT_EQ(vorn_string_search_str(s, "b/", 0), 2u);
    EXPECT_EQ(vorn_string_search_str(s, "b/", 3), VORN_STRING_FAILURE);
    EXPECT_EQ(vorn_string_search_str(s, "", 5), 5u);  // the empty tail
}

TEST_F(CoreString, CompareAndAffixes) {
    vorn_string_set_str(s, "update.json");
    VornString* other = vorn_string_alloc_set_str("update.json");
    EXPECT_EQ(vorn_string_cmp(s, other), 0);
    // The strings first differ at index 7, where 'j' is less than 'k'.
    EXPECT_LT(vorn_string_cmp_str(s, "update.k"), 0);
    // Comparison is case sensitive: 'u' is greater than 'U'.
    EXPECT_GT(vorn_string_cmp_str(s, "Update.json"), 0);
    EXPECT_TRUE(vorn_string_start_with_str(s, "update"));
    EXPECT_TRUE(vorn_string_end_with_str(s, ".json"));
    EXPECT_TRUE(vorn_string_start_with_str(s, ""));
    EXPECT_TRUE(vorn_string_end_with_str(s, ""));
    EXPECT_FALSE(vorn_string_end_with_str(s, "x.update.json"));
    vorn_string_free(other);
}

TEST_F(CoreString, SetCatAndFormattedAppend) {
    VornString* other = vorn_string_alloc_printf("%s-%u", "v", 7u);
    vorn_string_set(s, other);
    vorn_string_cat_str(s, "/");
    vorn_string_cat(s, other);
    // cat_printf returns the length of the appended "(005)", not the new total.
    EXPECT_EQ(vorn_string_cat_printf(s, "(%03d)", 5), 5);
    EXPECT_STREQ(vorn_string_get_cstr(s), "v-7/v-7(005)");
    // Index 4 is the first character of the second "v-7".
    EXPECT_EQ(vorn_string_get_char(s, 4), 'v');
    vorn_string_free(other);
}

TEST_F(CoreString, AppendingTheStringToItself) {
    // Inline source, heap result: the text moves while it is appended.
    vorn_string_set_str(s, "abcdef");
    // The source is the string's own inline text, but the result of 12 characters forces a move to
    // the heap. The appended part must still be the original "abcdef".
    vorn_string_cat(s, s);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abcdefabcdef");
    EXPECT_EQ(vorn_string_capacity(s), 19u);  // needed 13, plus half

    // Heap source that has to grow again.
    vorn_string_cat_str(s, vorn_string_get_cstr(s) + 6);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abcdefabcdefabcdef");
    EXPECT_EQ(vorn_string_size(s), 18u);
    EXPECT_EQ(vorn_string_capacity(s), 19u);
    // 36 characters need 37 bytes; 37 + 37/2 = 37 + 18 = 55.
    vorn_string_cat(s, s);
    EXPECT_STREQ(vorn_string_get_cstr(s), "abcdefabcdefabcdefabcdefabcdefabcdef");
    EXPECT_EQ(vorn_string_capacity(s), 55u);  // needed 37, plus 18

    // A replacement taken from the string itself.
    vorn_string_set_str(s, "0123456789");
    // The text "56789" replaces the leading "0" while it still lies inside the string being
    // edited.
    vorn_string_replace_at(s, 0, 1, vorn_string_get_cstr(s) + 5);
    EXPECT_STREQ(vorn_string_get_cstr(s), "56789123456789");
    vorn_string_set_str(s, vorn_string_get_cstr(s) + 9);
    EXPECT_STREQ(vorn_string_get_cstr(s), "56789");
}

TEST_F(CoreString, PrintfWithItsOwnTextAsAnArgument) {
    // Formatting a string from itself is safe, as appending it to itself
    // is: whether the text fits where it is, stays inline or has to grow.
    struct Case {
        const char* name;
        const char* text;
        int (*format)(VornString* s);
        const char* expected;
        size_t capacity;  // as if the text had been formatted from a copy
    };
    // Capacities follow the growth rule. For example, "file.t/file.t" is 13 characters, needing 14
    // bytes, so 14 + 7 = 21. set_str of "file.txt" already leaves 9 + 4 = 13 bytes, which
    // "dir/file.txt" fits. The 62-character text gets 63 + 31 = 94 bytes, and the doubled result
    // of 125 characters grows it to 126 + 63 = 189.
    const Case cases[] = {
        {"inline, own text first", "ab",
         [](VornString* x) { return vorn_string_printf(x, "%s/c", vorn_string_get_cstr(x)); }, "ab/c", 7},
        {"inline to heap, own text twice", "file.t",
         [](VornString* x) { return vorn_string_printf(x, "%s/%s", vorn_string_get_cstr(x), vorn_string_get_cstr(x)); },
         "file.t/file.t", 21},
        {"heap, own text second", "file.txt",
         [](VornString* x) { return vorn_string_printf(x, "%s/%s", "dir", vorn_string_get_cstr(x)); }, "dir/file.txt",
         13},
        {"heap, fits, own text twice", "file.txt",
         [](VornString* x) {
             vorn_string_reserve(x, 40);
             return vorn_string_printf(x, "%s/%s", vorn_string_get_cstr(x), vorn_string_get_cstr(x));
         },
         "file.txt/file.txt", 40},
        {"a part of its own text", "0123456789",
         [](VornString* x) { return vorn_string_printf(x, "[%s]", vorn_string_get_cstr(x) + 5); }, "[56789]", 16},
        {"long, grows, own text twice", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         [](VornString* x) { return vorn_string_printf(x, "%s|%s", vorn_string_get_cstr(x), vorn_string_get_cstr(x)); },
         "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ|"
         "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         189},
        {"long, fits, own text twice", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         [](VornString* x) {
             vorn_string_reserve(x, 200);
             return vorn_string_printf(x, "%s|%s", vorn_string_get_cstr(x), vorn_string_get_cstr(x));
         },
         "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ|"
         "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         200},
    };
    for (const Case& c : cases) {
        vorn_string_reset(s);
        vorn_string_set_str(s, c.text);
        const int length = c.format(s);
        EXPECT_STREQ(vorn_string_get_cstr(s), c.expected) << c.name;
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.name;
        EXPECT_EQ(vorn_string_size(s), strlen(c.expected)) << c.name;
        EXPECT_EQ(vorn_string_capacity(s), c.capacity) << c.name;
    }
}

TEST_F(CoreString, FormatErrorLeavesTheStringEmpty) {
    vorn_string_set_str(s, "previous text");
    // A wide character that cannot be converted in the "C" locale makes
    // vsnprintf fail.
    int length = vorn_string_printf(s, "%lc", static_cast<wint_t>(0xD800));
    // A negative result from formatting empties the string instead of keeping "previous text".
    EXPECT_LT(length, 0);
    EXPECT_TRUE(vorn_string_empty(s));
    EXPECT_STREQ(vorn_string_get_cstr(s), "");
}

using CoreStringDeathTest = StringFixture;

// Indexing at the size itself is fatal, and so is starting a search past the size. A start equal
// to the size was accepted in Search. replace_at is fatal when position plus length reaches past
// the end: 2 + 2 > 3.
TEST_F(CoreStringDeathTest, OutOfRangePositionsAreFatal) {
    vorn_string_set_str(s, "abc");
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_string_get_char(s, 3);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"));
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_string_search_char(s, 'a', 4);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"));
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_string_replace_at(s, 2, 2, "x");
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"));
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_string_set_str(nullptr, "x");
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"));
}
