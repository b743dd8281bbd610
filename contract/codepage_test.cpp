/*
 * Checks the conversions against literal tables: bytes as hex escapes on one side, the expected
 * UTF-16, UTF-8 or code points on the other. Most tests pass the page by name, so they do not
 * depend on the process-wide setting; the tests at the end that change it use a fixture that puts
 * the default back. Table loops use EXPECT with a SCOPED_TRACE of the input, so one failing row is
 * named and the rest still run.
 */
#include "contract/codepage.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

// Both directions are checked from one row, so `bytes` and `text` must be exact inverses: a row
// with an undefined byte or an unmappable character would fail on the way back.
struct PageCase {
  const char* page;     // code page name
  std::string bytes;    // text in that page
  std::u16string text;  // the same text in UTF-16
};

const std::vector<PageCase>& PageCases() {
  static const std::vector<PageCase> cases = {
      {"CP1252", "caf\xE9 \x80 \xFF", u"caf\u00E9 \u20AC \u00FF"},
      {"CP866", "\x8F\xE0\xA8\xA2\xA5\xE2 \xB0\xFC",
       u"\u041F\u0440\u0438\u0432\u0435\u0442 \u2591\u2116"},
      {"CP936", "\xC8\xCE\xCE\xF1\xB9\xDC\xC0\xED a1", u"\u4EFB\u52A1\u7BA1\u7406 a1"},
      {"cp936", "x\xB0\xA1", u"x\u554A"},  // names are case-insensitive
  };
  return cases;
}

TEST(CodePageTest, RoundTripsThroughUtf16AndUtf8) {
  for (const PageCase& c : PageCases()) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(AnsiToUnicode(c.bytes, c.page), c.text);
    EXPECT_EQ(UnicodeToAnsi(c.text, c.page), c.bytes);
    // Two routes to the same UTF-8 are compared here: page to UTF-8 in one call, and the expected
    // UTF-16 through Utf16ToUtf8, which does not use iconv.
    std::string utf8 = ConvertCodePage(c.bytes, c.page, "UTF-8");
    EXPECT_EQ(utf8, Utf16ToUtf8(c.text));
    EXPECT_EQ(ConvertCodePage(utf8, "UTF-8", c.page), c.bytes);
  }
}

TEST(CodePageTest, InvalidBytesBecomeReplacementCharacter) {
  struct Case {
    const char* page;
    std::string bytes;
    std::u16string text;
  };
  // The number of U+FFFD matters as well as their place. F4 90 80 80 gives four, one for each
  // byte, while E2 82 cut off by the end of the text gives one. A valid byte after a bad one
  // survives, as '(' does after C3. Literals such as "a\x81" "b" are split because a hex escape
  // takes every hex digit that follows, so 'b' would become part of it.
  const Case cases[] = {
      {"CP1252",
       "a\x81"
       "b\x8D",
       u"a\uFFFDb\uFFFD"},  // undefined in the page
      {"CP936",
       "a\xFF"
       "b",
       u"a\uFFFDb"},                               // never a lead byte
      {"CP936", "\xC8\xCE\xC8", u"\u4EFB\uFFFD"},  // text ends inside a character
      {"CP936", "\xFF\xC8\xCE", u"\uFFFD\u4EFB"},
      {"UTF-8", "\xC3\x28", u"\uFFFD("},                           // lead without continuation
      {"UTF-8", "\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"UTF-8", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"UTF-8", "ok\xE2\x82", u"ok\uFFFD"},                        // truncated at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.bytes);
    std::u16string text;
    EXPECT_NO_THROW(text = AnsiToUnicode(c.bytes, c.page));
    EXPECT_EQ(text, c.text);
  }
}

TEST(CodePageTest, UnrepresentableCharactersBecomeQuestionMark) {
  struct Case {
    const char* page;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"CP866", u"\u20AC \u4EFB", "? ?"},
      {"CP1252", u"a\U0001F600b", "a?b"},  // one mark for a surrogate pair
      {"CP1252",
       u"a\xD800"
       "b",
       "a?b"},  // unpaired surrogate
      {"CP936", u"\u0E01\u4EFB", "?\xC8\xCE"},
      {"CP936", u"\U0001F600\u4EFB", "?\xC8\xCE"},
      {"CP936", u"\u4EFB\xD800", "\xC8\xCE?"},  // high surrogate at the end
      {"CP936", u"\xDC00x", "?x"},              // lone low surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string bytes;
    EXPECT_NO_THROW(bytes = UnicodeToAnsi(c.text, c.page));
    EXPECT_EQ(bytes, c.bytes);
  }
  // The two marks arise differently: 0x80 is the euro sign, which CP866 lacks, while 0x81 is
  // undefined in CP1252, becomes U+FFFD, and that has no place in CP866 either.
  EXPECT_EQ(ConvertCodePage("\x80 \x81", "CP1252", "CP866"), "? ?");
}

// Both pages hold all six letters, so nothing is lost either way. In the last check the names
// differ only in case and must still count as one page: by way of U+FFFD the byte 0x81 would come
// back as '?'.
TEST(CodePageTest, ConvertsBetweenTwoEightBitPages) {
  const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  EXPECT_EQ(ConvertCodePage(cp866, "CP866", "CP1251"), cp1251);
  EXPECT_EQ(ConvertCodePage(cp1251, "CP1251", "CP866"), cp866);
  // The same page on both sides leaves even undefined bytes alone.
  EXPECT_EQ(ConvertCodePage("\x81", "CP1252", "cp1252"), "\x81");
}

TEST(CodePageTest, Utf8AndUtf16CoverSupplementaryCharacters) {
  // One character for each UTF-8 length from one to four bytes, then U+FFFF, a noncharacter that
  // must pass as ordinary text and not turn into U+FFFD.
  const std::u16string text = u"a\u00E9\u4EFB\U0001F600\uFFFF";
  const std::string utf8 = "a\xC3\xA9\xE4\xBB\xBB\xF0\x9F\x98\x80\xEF\xBF\xBF";
  EXPECT_EQ(Utf16ToUtf8(text), utf8);
  EXPECT_EQ(Utf8ToUtf16(utf8), text);
  EXPECT_EQ(Utf16ToUtf8(u"x\xDE00"), "x\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToCodePoints(utf8), U"a\u00E9\u4EFB\U0001F600\uFFFF");
  // A lone lead byte and a surrogate's bytes read as U+FFFD, as they do in UTF-16.
  EXPECT_EQ(Utf8ToCodePoints("\xC3x\xED\xA0\x80"), U"\uFFFDx\uFFFD\uFFFD\uFFFD");
}

TEST(CodePageTest, Utf8UnitPrefixCutsWhereUtf16WouldAndRefusesWhatItCannotKeep) {
  constexpr std::size_t kNone = std::string_view::npos;
  struct Case {
    std::string text;
    std::size_t max_units;
    std::size_t bytes;  // kNone: only the UTF-16 form can be cut there
  };
  const std::string long_ascii(40, 'a');
  // The limit counts UTF-16 units and the result counts bytes. For a, C3 A9, b with limit 2, 'a'
  // uses one unit and one byte, the next character one unit and two bytes, so the cut is at 3. For
  // 'a' and a four-byte character, limit 3 gives 1 + 4 = 5 bytes.
  const Case cases[] = {
      {"", 3, 0},
      {"abc", kNone, 3},
      {"abcdef", 3, 3},
      {long_ascii, 17, 17},  // past the eight-byte steps
      {long_ascii + "\xC3\xA9", 41, 42},
      {"a\xC3\xA9"
       "b",
       2, 3},  // the cut counts characters, not bytes
      {"\xE4\xBB\xBBz", 1, 3},
      {"a\xF0\x9F\x98\x80"
       "b",
       3, 5},  // a supplementary character is two units
      {"a\xF0\x9F\x98\x80"
       "b",
       2, kNone},                            // the cut falls inside its surrogate pair
      {"abcdefghij\xC3\x28", kNone, kNone},  // malformed after an ASCII run
      {"ab\xC3\x28", 2, 2},                  // malformed only past the cut
      {"\xED\xA0\x80", kNone, kNone},        // an encoded surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max_units));
    const std::size_t got = Utf8UnitPrefix(c.text, c.max_units);
    EXPECT_EQ(got, c.bytes);
    // npos must not reach substr, which would take it as "the whole text" and compare something
    // that was never a valid cut.
    if (got != kNone) {
      const std::u16string whole = Utf8ToUtf16(c.text);
      EXPECT_EQ(Utf8ToUtf16(std::string_view(c.text).substr(0, got)),
                whole.substr(0, std::min(whole.size(), c.max_units)));
    }
  }
}

// From UTF-8 a write encodes exactly what it encodes from the same text's UTF-16 form,
// refusals and the refused character included, whatever path it takes.
TEST(CodePageTest, Utf8ToAnsiIsTheUtf16Way) {
  const std::string texts[] = {"",
                               "plain ASCII, longer than one word of eight",
                               "1234567",
                               "12345678",
                               "tab\tand\x01control",
                               "caf\xC3\xA9",
                               "ascii first, then \xE2\x82\xAC",
                               "\xC3\xA9 then ascii past eight bytes",
                               "\xF0\x9F\x98\x80"};
  // The pages differ in what they refuse: CP437 has the accented e but no euro sign, CP1252 has
  // both, CP866 neither, and UTF-8 holds every text here. So both the success and the refusal
  // branch are reached.
  for (const std::string page : {"CP437", "CP1252", "CP866", "UTF-8"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(page + ": " + text);
      // Both outputs start with the same leftover, so if one path replaced it and the other
      // appended, the results would differ.
      std::string by_utf8 = "junk";
      std::string by_utf16 = "junk";
      char32_t missing_utf8 = 0;
      char32_t missing_utf16 = 0;
      const bool ok = TryUtf8ToAnsi(text, page, by_utf8, missing_utf8);
      // ASSERT, since the branch below makes sense only when both calls agree. After a refusal the
      // output is unspecified, so only the refused character is compared.
      ASSERT_EQ(ok, TryUnicodeToAnsi(Utf8ToUtf16(text), page, by_utf16, missing_utf16));
      if (ok) {
        EXPECT_EQ(by_utf8, by_utf16);
      } else {
        EXPECT_EQ(missing_utf8, missing_utf16);
      }
    }
  }
  std::string out;
  char32_t missing = 0;
  // The loop only shows that the two paths agree; this pins the actual refused character.
  EXPECT_FALSE(TryUtf8ToAnsi("price \xE2\x82\xAC", "CP437", out, missing));
  EXPECT_EQ(missing, U'\u20AC');
}

TEST(CodePageTest, AsciiTextIsEveryByteBelow0x80) {
  EXPECT_TRUE(IsAsciiText(""));
  // The explicit length keeps the NUL, where building from a plain pointer would stop. 0x7F is the
  // highest byte that still counts as ASCII.
  EXPECT_TRUE(IsAsciiText(std::string("\x7F\0 seventeen bytes.", 17)));
  // Lengths on and around multiples of eight, with the one high byte tried at every position, so
  // neither the first, the last nor a leftover byte can be skipped.
  for (std::size_t length : {1, 7, 8, 9, 16, 17}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(IsAsciiText(text)) << length << " " << at;
    }
  }
}

// Each round adds five bytes, so two-byte characters begin at both even and odd offsets and a
// buffer boundary can fall inside one. The bad byte comes after 1501 rounds, at offset 7505, and
// the text after it must still be read in step.
TEST(CodePageTest, LongTextCrossesConversionBuffers) {
  std::string bytes;
  std::u16string text;
  for (int i = 0; i < 3000; ++i) {
    bytes += "\xC8\xCE\xCE\xF1z";
    text += u"\u4EFB\u52A1z";
    if (i == 1500) {
      bytes += "\xFF";
      text += u"\uFFFD";
    }
  }
  EXPECT_EQ(AnsiToUnicode(bytes, "CP936"), text);
  std::u16string unmappable = text;
  // Swaps U+FFFD for a Thai letter CP936 cannot hold, one unit for one unit, so the way back must
  // produce a single '?' exactly where 0xFF stood.
  for (char16_t& c : unmappable) {
    if (c == u'\uFFFD') {
      c = u'\u0E01';
    }
  }
  std::string expected = bytes;
  expected.replace(expected.find('\xFF'), 1, "?");
  EXPECT_EQ(UnicodeToAnsi(unmappable, "CP936"), expected);
}

// If C8 from the first call stayed pending, the second would read C8 CE as U+4EFB instead of CE F1
// as U+52A1.
TEST(CodePageTest, ConcurrentConversionsDoNotShareState) {
  std::vector<std::thread> threads;
  // One slot per thread, sized before any starts: each thread writes only its own element, so no
  // lock is needed. `t` is captured by value because the loop goes on changing it.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        // A truncated lead byte leaves state behind unless the descriptor is reset.
        if (AnsiToUnicode("\xC8", "CP936") != u"\uFFFD" ||
            AnsiToUnicode("\xCE\xF1", "CP936") != u"\u52A1" ||
            UnicodeToAnsi(u"\u4EFB\u0E01", "CP936") != "\xC8\xCE?") {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  // Joining must come before the counts are read, and a thread still joinable when destroyed would
  // end the process.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The setting outlives a test, so TearDown restores it even after a failed assertion; otherwise
// later tests would start from another page.
class SystemCodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSystemCodePage(kDefaultCodePage); }
};

TEST_F(SystemCodePageTest, DefaultsToUtf8AndFollowsTheSetting) {
  EXPECT_EQ(SystemCodePage(), "UTF-8");
  EXPECT_EQ(AnsiToUnicode("caf\xC3\xA9"), u"caf\u00E9");
  SetSystemCodePage("CP1251");
  EXPECT_EQ(AnsiToUnicode("\xCF"), u"\u041F");
  EXPECT_EQ(UnicodeToAnsi(u"\u041F\u00E9"), "\xCF?");
}

TEST_F(SystemCodePageTest, UnknownPageIsRejectedAndLeavesTheSetting) {
  // A page other than the default is set first, so that "unchanged" can be told apart from "fallen
  // back to UTF-8".
  SetSystemCodePage("CP866");
  EXPECT_THROW(SetSystemCodePage("NO-SUCH-PAGE"), EConvertError);
  EXPECT_EQ(SystemCodePage(), "CP866");
  EXPECT_THROW(AnsiToUnicode("x", "NO-SUCH-PAGE"), EConvertError);
  EXPECT_FALSE(IsCodePageSupported("NO-SUCH-PAGE"));
}

TEST(CodePageTest, WindowsNumbersMapToConvertiblePages) {
  struct Case {
    int number;
    const char* name;
  };
  // Numbers without a usable page, zero and negatives included, give an empty name and no
  // exception.
  const Case cases[] = {
      {1252, "CP1252"}, {65001, "UTF-8"}, {866, "CP866"}, {936, "CP936"}, {28591, "ISO-8859-1"},
      {20127, "ASCII"}, {1200, ""},       {0, ""},        {-1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(CodePageNameFromNumber(c.number), c.name);
  }
  // Feeds a mapped name back into a conversion, showing that it is a name the converter accepts.
  EXPECT_EQ(AnsiToUnicode("\xE9", CodePageNameFromNumber(28591)), u"\u00E9");
}

}  // namespace
}  // namespace xb
