#include <gtest/gtest.h>

#include "base/utf16.h"

namespace {

struct Case {
    std::u16string utf16;
    std::string utf8;
};

TEST(Utf16, ConvertsBothWays) {
    const Case cases[] = {
        {u"", ""},
        {u"notepad.exe", "notepad.exe"},
        {u"Gr\u00fc\u00dfe \u2014 \u65e5\u672c", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"},
        {u"\U0001F600 x", "\xf0\x9f\x98\x80 x"},  // a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
    const std::string fffd = "\xef\xbf\xbd";
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800)}), "a" + fffd);          // high at the end
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDC00), u'b'}), fffd + "b");          // low alone
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}),
              fffd + "\xf0\x90\x80\x80");  // the second high one pairs
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(utf8ToUtf16("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8ToUtf16("\xc3"), u"\uFFFD");              // cut short
    EXPECT_EQ(utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");    // overlong '/'
    EXPECT_EQ(utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD");      // an encoded surrogate
}

}  // namespace
