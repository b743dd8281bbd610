/*
 * Checks how a tagged value type behaves: the type code each constructor gives, the conversions to
 * text, numbers, dates, bytes and blobs, the conversions that must raise, and the ordering of two
 * values. Most tests walk a table of cases and label each row, so that a failure names the input.
 * The UTF-8 tests build one text in two ways, through FromUtf8 and from UTF-16, and require both
 * to act alike. The system code page outlives a single test, so the test that changes it uses a
 * fixture that puts it back.
 */
#include "contract/variant.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// NaN has no integer, no truth value and no order, so it serves both the conversions that must
// fail and the comparison that must give kNotComparable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VariantTest, ConstructorsTakeTheTypeCodeOfTheirKind) {
  // Width and signedness of the argument choose the code: Variant(1) is varInteger, Variant(1u) is
  // varLongWord, and 1L and 1LL both give varInt64. The last two rows differ only in the pointer:
  // a null blob pointer makes a Null, not a varByRef that refers to nothing.
  const std::pair<Variant, TVarType> cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(std::int8_t{1}), varShortInt},
      {Variant(std::int16_t{1}), varSmallint},
      {Variant(1), varInteger},
      {Variant(1L), varInt64},
      {Variant(1LL), varInt64},
      {Variant(std::uint8_t{1}), varByte},
      {Variant(std::uint16_t{1}), varWord},
      {Variant(1u), varLongWord},
      {Variant(std::uint64_t{1}), varUInt64},
      {Variant(1.0f), varSingle},
      {Variant(1.0), varDouble},
      {Variant(true), varBoolean},
      {Variant::FromCurrency(10000), varCurrency},
      {Variant::FromDateTime(1.0), varDate},
      {Variant("a"), varString},
      {Variant(std::string("a")), varString},
      {Variant(u"a"), varOleStr},
      {Variant(TBytes{1}), varArrayByte},
      {Variant(std::make_shared<TBlob>()), varByRef},
      {Variant(std::shared_ptr<TBlob>()), varNull},
  };
  for (const auto& [value, code] : cases) {
    EXPECT_EQ(value.VarType(), code) << VarTypeName(code);
  }
}

// A value set in place is the value its constructor makes, whatever the variant held before.
TEST(VariantTest, SettersInPlaceMakeTheConstructorsValues) {
  // The starting values cover no value, plain numbers, texts too long for a short-string buffer, a
  // byte array and a shared blob. A setter must therefore replace the old content as well as the
  // type code.
  const std::vector<Variant> before = {Variant(),
                                       Variant::Null(),
                                       Variant(7),
                                       Variant(std::uint16_t{7}),
                                       Variant(2.5),
                                       Variant::FromDateTime(3.0),
                                       Variant("eight-bit text past the short buffer"),
                                       Variant::FromUtf8("utf-8 text past the short buffer"),
                                       Variant(TBytes{1, 2}),
                                       Variant(std::make_shared<TBlob>())};
  using Setter = void (*)(Variant&);
  // The lambdas capture nothing, so they convert to the plain function pointer Setter. The
  // integers are chosen so that a wrong width or sign would change them: -70000 does not fit 16
  // bits, 1 << 40 does not fit 32 bits, 200 does not fit a signed byte, and 4000000000 does not
  // fit a signed 32-bit integer.
  const std::pair<Setter, Variant> cases[] = {
      {[](Variant& v) { v.SetInteger(std::int16_t{-300}); }, Variant(std::int16_t{-300})},
      {[](Variant& v) { v.SetInteger(std::int32_t{-70000}); }, Variant(std::int32_t{-70000})},
      {[](Variant& v) { v.SetInteger(std::int64_t{1} << 40); }, Variant(std::int64_t{1} << 40)},
      {[](Variant& v) { v.SetInteger(std::uint8_t{200}); }, Variant(std::uint8_t{200})},
      {[](Variant& v) { v.SetInteger(std::uint32_t{4000000000}); },
       Variant(std::uint32_t{4000000000})},
      {[](Variant& v) { v.SetDouble(-0.125); }, Variant(-0.125)},
      {[](Variant& v) { v.SetDateTime(45000.0); }, Variant::FromDateTime(45000.0)},
      {[](Variant& v) { v.SetBoolean(true); }, Variant(true)},
      {[](Variant& v) { v.SetBoolean(false); }, Variant(false)},
      {[](Variant& v) { v.SetNull(); }, Variant::Null()},
  };
  for (const Variant& start : before) {
    for (const auto& [set, expected] : cases) {
      SCOPED_TRACE(VarTypeName(start.VarType()) + " -> " + VarTypeName(expected.VarType()));
      // Each setter works on a fresh copy, so one case cannot alter the starting value of the
      // next.
      Variant value = start;
      set(value);
      ASSERT_EQ(value.VarType(), expected.VarType());
      // For Null the type code is the whole check: it has no text form to compare, and
      // VariantCompare gives kNotComparable even for two Nulls.
      if (!expected.IsNull()) {
        EXPECT_EQ(value.AsString(), expected.AsString());
        EXPECT_EQ(VariantCompare(value, expected), VariantRelation::kEqual);
      }
    }
  }
}

TEST(VariantTest, ValuesToText) {
  // Currency is an integer count of ten-thousandths with trailing zeros dropped from the text:
  // 12345 reads 1.2345 and 150000 reads 15. A date without a time part prints the date alone. In a
  // negative date the fraction still counts forward within the day: -1.25 is one day before
  // 1899-12-30, plus a quarter of a day, so 1899-12-29 06:00:00.
  const std::pair<Variant, const char*> cases[] = {
      {Variant(), ""},
      {Variant(-42), "-42"},
      {Variant(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Variant(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Variant(0.1), "0.1"},
      {Variant(1e20), "1e+20"},
      {Variant(-2.5), "-2.5"},
      {Variant(0.1f), "0.1"},  // single precision, not 0.100000001490116
      {Variant::FromCurrency(12345), "1.2345"},
      {Variant::FromCurrency(150000), "15"},
      {Variant::FromCurrency(-5000), "-0.5"},
      {Variant::FromCurrency(-1), "-0.0001"},
      {Variant::FromCurrency(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::FromDateTime(EncodeDate(2024, 5, 1)), "2024-05-01"},
      {Variant::FromDateTime(EncodeDateTime(2024, 5, 1, 12, 30, 5, 0)), "2024-05-01 12:30:05"},
      {Variant::FromDateTime(-1.25), "1899-12-29 06:00:00"},
      {Variant(u"abc"), "abc"},
      {Variant(TBytes{'h', 'i'}), "hi"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(value.AsAnsiString(), text) << VarTypeName(value.VarType());
    // The wide text has to match the 8-bit text for every kind, so the two conversions cannot
    // drift apart.
    EXPECT_EQ(value.AsWideString(), Utf8ToUtf16(text)) << VarTypeName(value.VarType());
  }
}

TEST(VariantTest, TextToNumbers) {
  struct Case {
    const char* text;
    std::int64_t as_int64;
    double as_double;
    std::optional<std::int64_t> as_currency;  // nullopt: out of the currency range
  };
  // Blanks around a number, a leading plus and a missing digit on one side of the point are
  // accepted. Currency rounds after scaling by 10000: 1.23456 becomes 12345.6 and then 12346,
  // while -0.00005 becomes -0.5 and then -1. The largest int64 still fits AsInt64 but not once
  // scaled. The last row has 19 significant digits, more than a double carries, so its exact
  // currency result cannot be reached by going through a double.
  const Case cases[] = {
      {" +42 ", 42, 42, 420000},
      {"\t-1.5e3\r\n", -1500, -1500, -15000000},
      {"2.5", 3, 2.5, 25000},  // halves round away from zero
      {"-2.5", -3, -2.5, -25000},
      {".5", 1, 0.5, 5000},
      {"5.", 5, 5, 50000},
      {"1.23456", 1, 1.23456, 12346},
      {"-0.00005", 0, -0.00005, -1},
      {"0.00004", 0, 0.00004, 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0,
       std::nullopt},
      {"123456789012345.6789", 123456789012346, 123456789012345.6789, 1234567890123456789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Variant v(c.text);
    EXPECT_EQ(v.AsInt64(), c.as_int64);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so this does not demand the exact
    // bits; the integer and currency checks are exact.
    EXPECT_DOUBLE_EQ(v.AsDouble(), c.as_double);
    if (c.as_currency.has_value()) {
      EXPECT_EQ(v.AsCurrency(), *c.as_currency);
    } else {
      EXPECT_THROW(v.AsCurrency(), EConvertError);
    }
    // The same text as UTF-16 must parse to the same integer, blanks and rounding included.
    EXPECT_EQ(Variant(Utf8ToUtf16(c.text)).AsInt64(), c.as_int64);
  }
}

TEST(VariantTest, NumbersBetweenKinds) {
  // Rounding from currency also takes halves away from zero: 25000 is 2.5 and gives 3, while
  // -24999 is -2.4999 and gives -2.
  EXPECT_EQ(Variant::FromCurrency(25000).AsInteger(), 3);
  EXPECT_EQ(Variant::FromCurrency(-24999).AsInteger(), -2);
  EXPECT_DOUBLE_EQ(Variant::FromCurrency(12345).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(Variant(-7).AsCurrency(), -70000);
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so the value must be widened as
  // unsigned; read as signed it would come out negative.
  EXPECT_EQ(Variant(std::uint32_t{4000000000u}).AsInt64(), 4000000000);
  EXPECT_EQ(Variant(-2.5).AsInteger(), -3);
  EXPECT_EQ(Variant(true).AsInteger(), 1);
  EXPECT_DOUBLE_EQ(Variant::FromDateTime(45000.5).AsDouble(), 45000.5);
  EXPECT_DOUBLE_EQ(Variant(45000).AsDateTime(), 45000);
}

TEST(VariantTest, BooleansAndDatesFromText) {
  // The words match in any case and with blanks around them. Other text is read as a number, where
  // zero is false and anything else is true, so "-2" is true and "0.0" is false.
  const std::pair<const char*, bool> booleans[] = {
      {"True", true}, {" false ", false}, {"TRUE", true},
      {"0", false},   {"-2", true},       {"0.0", false},
  };
  for (const auto& [text, value] : booleans) {
    EXPECT_EQ(Variant(text).AsBoolean(), value) << text;
  }
  EXPECT_DOUBLE_EQ(Variant("2024-05-01").AsDateTime(), EncodeDate(2024, 5, 1));
  // Dates count days, so six hours add 6 / 24 = 0.25.
  EXPECT_DOUBLE_EQ(Variant("2024-05-01 06:00:00").AsDateTime(), EncodeDate(2024, 5, 1) + 0.25);
  // Text that is a plain number is taken as the day count itself.
  EXPECT_DOUBLE_EQ(Variant(" 45000.5 ").AsDateTime(), 45000.5);
}

// Every conversion that has no answer raises EConvertError naming value and types.
TEST(VariantTest, FailedConversionsRaiseConvertError) {
  // The exact message is compared. Text values appear in quotes and numbers bare, while Null and
  // byte arrays have no value in the message, only their type.
  EXPECT_THAT([] { Variant("abc").AsInteger(); },
              ThrowsMessage<EConvertError>(
                  StrEq("Could not convert variant \"abc\" of type (String) into type (Integer)")));
  EXPECT_THAT([] { Variant(u"12abc").AsDouble(); },
              ThrowsMessage<EConvertError>(StrEq(
                  "Could not convert variant \"12abc\" of type (OleStr) into type (Double)")));
  // 5000000000 is a valid Int64 but lies above the 32-bit maximum, so narrowing must raise rather
  // than keep the low bits.
  EXPECT_THAT([] { Variant(std::int64_t{5000000000}).AsInteger(); },
              ThrowsMessage<EConvertError>(StrEq(
                  "Could not convert variant 5000000000 of type (Int64) into type (Integer)")));
  EXPECT_THAT([] { Variant::Null().AsAnsiString(); },
              ThrowsMessage<EConvertError>(
                  StrEq("Could not convert variant of type (Null) into type (String)")));
  EXPECT_THAT([] { Variant(TBytes{1}).AsDouble(); },
              ThrowsMessage<EConvertError>(
                  StrEq("Could not convert variant of type (Array of Byte) into type (Double)")));

  // Gives true only for EConvertError. A call that returns normally gives false, and an exception
  // of another type leaves the lambda and fails the test.
  auto fails = [](auto call) {
    try {
      call();
    } catch (const EConvertError&) {
      return true;
    }
    return false;
  };
  // Empty text holds no number and raises, unlike an empty variant, which converts to zero.
  EXPECT_TRUE(fails([] { Variant("").AsInt64(); }));
  // The whole text has to be a finite decimal number. "1e" lacks its exponent digits, "1 2" has
  // text left over, and the names of infinity and NaN and the hexadecimal form are refused.
  EXPECT_TRUE(fails([] { Variant("1e").AsDouble(); }));
  EXPECT_TRUE(fails([] { Variant("inf").AsDouble(); }));
  EXPECT_TRUE(fails([] { Variant("nan").AsDouble(); }));
  EXPECT_TRUE(fails([] { Variant("0x10").AsInt64(); }));
  EXPECT_TRUE(fails([] { Variant("1 2").AsInt64(); }));
  EXPECT_TRUE(fails([] { Variant("99999999999999999999").AsInt64(); }));
  // 1e20 is a readable number, but currency would need 1e24 ten-thousandths, far above the int64
  // maximum of about 9.22e18.
  EXPECT_TRUE(fails([] { Variant("1e20").AsCurrency(); }));
  EXPECT_TRUE(fails([] { Variant("yes").AsBoolean(); }));
  EXPECT_TRUE(fails([] { Variant("2024-13-01").AsDateTime(); }));
  EXPECT_TRUE(fails([] { Variant(std::numeric_limits<std::uint64_t>::max()).AsInt64(); }));
  EXPECT_TRUE(fails([] { Variant(1e30).AsInt64(); }));
  EXPECT_TRUE(fails([] { Variant(1e30).AsCurrency(); }));
  EXPECT_TRUE(fails([] { Variant(kNaN).AsInteger(); }));
  EXPECT_TRUE(fails([] { Variant(kNaN).AsBoolean(); }));
  EXPECT_TRUE(fails([] { Variant(1).AsBytes(); }));
  // Wide text does not turn into bytes, although 8-bit text does, as BytesAndBlobs checks.
  EXPECT_TRUE(fails([] { Variant(u"a").AsBytes(); }));
  EXPECT_TRUE(fails([] { Variant(true).AsDateTime(); }));
  EXPECT_TRUE(fails([] { Variant(1.5).AsBlob(); }));
  EXPECT_TRUE(fails([] { Variant::Null().AsInt64(); }));
  EXPECT_TRUE(fails([] { Variant::Null().AsWideString(); }));
}

TEST(VariantTest, EmptyConvertsToZeroValues) {
  // An empty variant stands for the zero of whichever type is asked for. Null is different: the
  // same requests on it raise EConvertError.
  const Variant empty;
  EXPECT_EQ(empty.AsInt64(), 0);
  EXPECT_EQ(empty.AsDouble(), 0);
  EXPECT_FALSE(empty.AsBoolean());
  EXPECT_EQ(empty.AsAnsiString(), "");
  EXPECT_TRUE(empty.AsBytes().empty());
}

TEST(VariantTest, BytesAndBlobs) {
  auto blob = std::make_shared<TBlob>();
  blob->Assign(TBytes{'m', 'e', 'm', 'o'});
  const Variant ref(blob);
  // The comparison is between shared pointers, so it holds only if the variant kept the very same
  // object.
  EXPECT_EQ(ref.AsBlob(), blob);  // shared, not copied
  EXPECT_EQ(ref.AsBytes(), (TBytes{'m', 'e', 'm', 'o'}));
  EXPECT_EQ(ref.AsAnsiString(), "memo");
  // Copying a variant that holds a blob copies the reference, so both variants see a later change
  // to the blob.
  const Variant copy = ref;
  EXPECT_EQ(copy.AsBlob(), blob);

  // Asking text for a blob makes one with that content. It keeps whether the text was 8-bit or
  // wide, and it starts out unmodified, because filling it is not an edit.
  const auto from_text = Variant("ab").AsBlob();
  EXPECT_FALSE(from_text->IsUnicode());
  EXPECT_EQ(from_text->AsBytes(), (TBytes{'a', 'b'}));
  EXPECT_FALSE(from_text->Modified());
  const auto from_wide = Variant(u"ab").AsBlob();
  EXPECT_TRUE(from_wide->IsUnicode());
  // Wide text is stored as UTF-16 with the low byte first, so 'a' (0x0061) becomes the bytes 0x61,
  // 0x00.
  EXPECT_EQ(from_wide->AsBytes(), (TBytes{'a', 0, 'b', 0}));
  EXPECT_EQ(Variant(TBytes{1, 2}).AsBlob()->AsBytes(), (TBytes{1, 2}));
  EXPECT_EQ(Variant("xy").AsBytes(), (TBytes{'x', 'y'}));
}

class VariantCodePageTest : public ::testing::Test {
 protected:
  // GoogleTest runs TearDown even after a failed assertion, so a changed code page cannot leak
  // into later tests.
  void TearDown() override { SetSystemCodePage(kDefaultCodePage); }
};

TEST_F(VariantCodePageTest, EightBitTextFollowsTheSystemCodePage) {
  // Under the default code page the bytes C3 A9 are read as UTF-8 and give the single character
  // U+00E9.
  EXPECT_EQ(Variant("caf\xC3\xA9").AsWideString(), u"caf\u00e9");
  // In CP1252 the same character is the single byte E9, so the bytes a variant holds change their
  // meaning with this setting.
  SetSystemCodePage("CP1252");
  EXPECT_EQ(Variant("caf\xE9").AsWideString(), u"caf\u00e9");
  EXPECT_EQ(Variant(u"caf\u00e9").AsAnsiString(), "caf\xE9");
  // Comparing 8-bit with wide text has to decode the 8-bit side with the current code page;
  // comparing raw codes with raw bytes would go wrong outside ASCII in other code pages.
  EXPECT_EQ(VariantCompare(Variant("caf\xE9"), Variant(u"caf\u00e9")), VariantRelation::kEqual);
}

// Text handed over as UTF-8 is the UTF-16 text it stands for, whichever form it is held in.
TEST(VariantUtf8Test, TextGivenAsUtf8ConvertsAsItsUtf16Form) {
  // The rows cover ASCII, two- and three-byte characters, a character needing a surrogate pair,
  // and malformed input. The text with a NUL needs its length of 10 (3 + 1 + 6), since a plain
  // literal would end at the NUL. The last row encodes a lone surrogate, U+D800, which well-formed
  // UTF-8 does not allow.
  const std::string cases[] = {
      "",
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "\xF0\x9F\x98\x80 and \xEE\x80\x80",
      std::string("nul\0inside", 10),
      "bad \xC3\x28 byte",  // malformed: held as the U+FFFD text Utf8ToUtf16 makes
      "\xED\xA0\x80",
  };
  for (const std::string& utf8 : cases) {
    SCOPED_TRACE(utf8);
    const Variant given = Variant::FromUtf8(utf8);
    const Variant wide(Utf8ToUtf16(utf8));
    EXPECT_EQ(given.VarType(), varOleStr);
    EXPECT_EQ(given.AsWideString(), wide.AsWideString());
    EXPECT_EQ(given.AsAnsiString(), wide.AsAnsiString());
    EXPECT_EQ(given.AsBlob()->AsWideString(), wide.AsWideString());
    EXPECT_EQ(VariantCompare(given, wide), VariantRelation::kEqual);
    std::string_view view;
    // A view exists only while the variant holds UTF-8, and then it must be the very bytes given.
    // Without a view, the input must have been malformed, which Utf8UnitPrefix reports as npos.
    if (given.Utf8View(view)) {
      EXPECT_EQ(view, utf8);
    } else {
      EXPECT_EQ(Utf8UnitPrefix(utf8), std::string_view::npos) << "well-formed text converted";
    }
  }
  // Text made as UTF-16 has no UTF-8 form to view.
  std::string_view view;
  EXPECT_FALSE(Variant(u"abc").Utf8View(view));
  EXPECT_FALSE(Variant("abc").Utf8View(view));
}

TEST(VariantUtf8Test, CutCountsUtf16UnitsAndStorageIsReused) {
  struct Case {
    std::string utf8;
    std::size_t max_units;
  };
  // The limit counts UTF-16 units, not bytes or characters. Two units of the second text are two
  // characters in four bytes. In "a", emoji, "b" the emoji takes units 2 and 3, so a limit of 3
  // keeps it whole and a limit of 2 leaves a lone high surrogate, which UTF-8 cannot express. The
  // literal is split before "b" because a hex escape would take that letter as one more digit.
  const Case cases[] = {
      {"abcdef", 3},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2},
      {"a\xF0\x9F\x98\x80"
       "b",
       3},
      {"a\xF0\x9F\x98\x80"
       "b",
       2},  // between the halves of a surrogate pair
      {"ab", 10},
  };
  // One variant serves all the cases, starting from a text longer than any of them, so characters
  // left over from an earlier value would show up.
  Variant value = Variant::FromUtf8("a longer text held before, past any short-string buffer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8 + " / " + std::to_string(c.max_units));
    value.SetUtf8(c.utf8, c.max_units);
    const std::u16string whole = Utf8ToUtf16(c.utf8);
    EXPECT_EQ(value.VarType(), varOleStr);
    // The expected text is cut from the full UTF-16 conversion, so it does not depend on how
    // SetUtf8 finds the cut in the bytes.
    EXPECT_EQ(value.AsWideString(), whole.substr(0, std::min(whole.size(), c.max_units)));
  }
  value = Variant(42);
  // Without a limit the text is kept whole, and the number held before is replaced.
  value.SetUtf8("x");
  EXPECT_EQ(value.AsWideString(), u"x");
}

// UTF-8 byte order is code point order; UTF-16 puts a surrogate pair (a character past
// U+FFFF) before U+E000..U+FFFF. Either form of either side compares in UTF-16 order.
TEST(VariantUtf8Test, ComparesInUtf16CodeUnitOrder) {
  // The texts sit around the range where the two orders disagree: U+D7FF just below the
  // surrogates, U+E000 and U+FFFF above them, and characters past U+FFFF that use them. Those
  // starting with "x" move the difference behind a common prefix, and "a" after the emoji makes
  // one text a prefix of another.
  const std::string texts[] = {
      "",
      "a",
      "ab",
      "b",
      "\xC3\xA9",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xEF\xBF\xBF",
      "\xF0\x9F\x98\x80",
      "\xF0\x9F\x98\x80"
      "a",
      "x\xEF\xBC\x81",
      "x\xF0\x90\x80\x80",
      "\xF0\x90\x80\x80",
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(a + " / " + b);
      // The UTF-16 comparison sets the expected result, so the loop proves that the forms agree
      // with each other; the check after the loop fixes the actual direction.
      const VariantRelation want = VariantCompare(Variant(Utf8ToUtf16(a)), Variant(Utf8ToUtf16(b)));
      EXPECT_EQ(VariantCompare(Variant::FromUtf8(a), Variant::FromUtf8(b)), want);
      EXPECT_EQ(VariantCompare(Variant::FromUtf8(a), Variant(Utf8ToUtf16(b))), want);
      EXPECT_EQ(VariantCompare(Variant(Utf8ToUtf16(a)), Variant::FromUtf8(b)), want);
    }
  }
  // The emoji starts with unit D83D, which is below FF01, so it sorts first. By bytes it would
  // sort last, since F0 is above EF.
  EXPECT_EQ(
      VariantCompare(Variant::FromUtf8("\xF0\x9F\x98\x80"), Variant::FromUtf8("\xEF\xBC\x81")),
      VariantRelation::kLess);
}

// The text of a double is std::to_chars's, also where it is found without it.
TEST(VariantTest, DoubleTextIsTheShortestTextThatReadsBack) {
  auto expected = [](double d) {
    char buffer[64];
    // to_chars writes no terminating NUL; the returned ptr marks the end of the text. The 64 bytes
    // are ample for the shortest form of a double.
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
  };
  // Many of these lie near the switch between plain and exponent form, where the shorter text wins
  // and a tie goes to the plain form: 0.001 stays as it is, but 1e-4 becomes 1e-04, one character
  // shorter than 0.0001. Others, such as 0.1 + 0.2, need up to 17 digits to read back.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                0.3,
                                1e-7,
                                9e-8,
                                1e-5,
                                1.5e-5,
                                1e-4,
                                0.001,
                                100.0,
                                1000.0,
                                1e5,
                                1e6,
                                1.5e6,
                                1e14,
                                1e15,
                                999999999999999.0,
                                123456789012345.6,
                                52181.37,
                                -35685.35,
                                0.1 + 0.2,
                                1.0 / 3,
                                2.5e-7,
                                12345.678901234,
                                4503599627370496.5};
  // A fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937_64 random(20240501);
  std::uniform_int_distribution<std::int64_t> mantissa(-999999999999999, 999999999999999);
  std::uniform_int_distribution<int> places(0, 22);
  std::uniform_int_distribution<int> width(0, 15);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Decimals of every width and scale, the values tables hold, and arbitrary doubles.
    std::int64_t m = mantissa(random);
    // Dividing by ten up to 15 times gives mantissas of every length, down to zero.
    for (int w = width(random); w > 0; --w)
      m /= 10;
    // Powers of ten up to 1e22 and the mantissas below 1e15 are exact in a double, so the one
    // division or multiplication that follows rounds once and gives the double nearest to the
    // decimal value.
    double power = 1;
    for (int p = places(random); p > 0; --p)
      power *= 10;
    values.push_back(static_cast<double>(m) / power);
    values.push_back(static_cast<double>(m) * power);
    const std::uint64_t pattern = bits(random);
    double any = 0;
    std::memcpy(&any, &pattern, sizeof any);
    // A random bit pattern may be an infinity or a NaN, which have no decimal digits to compare.
    if (std::isfinite(any))
      values.push_back(any);
  }
  for (const double d : values) {
    // ASSERT stops at the first mismatch instead of reporting tens of thousands, and hexfloat
    // prints the failing double exactly.
    ASSERT_EQ(Variant(d).AsAnsiString(), expected(d)) << std::hexfloat << d;
  }
}

TEST(VariantCompareTest, OrdersValuesAsTheRowSourceNeeds) {
  using R = VariantRelation;
  auto blob = std::make_shared<TBlob>();
  blob->Assign(TBytes{'a', 'b'});
  // 2^53 + 1 is the first positive integer that a double cannot hold. Converting it would round it
  // to 2^53 and make the pair look equal, so the row expecting kGreater needs an exact comparison.
  const std::int64_t two_pow_53 = std::int64_t{1} << 53;
  struct Case {
    const char* what;
    Variant a;
    Variant b;
    R want;
  };
  // Null and empty compare with nothing, not even themselves, and text never compares with numbers
  // or booleans. Numbers compare by value across kinds: currency 15000 is 1.5, so above 1, and the
  // largest currency is about 9.2e14, so below the largest int64 although both hold the same raw
  // integer. Bytes count as unsigned, so 0xE9 is above "z", and a shorter value sorts before a
  // longer one it begins. A blob compares by its content with text and with byte arrays.
  const Case cases[] = {
      {"null/value", Variant::Null(), Variant(1), R::kNotComparable},
      {"value/null", Variant("a"), Variant::Null(), R::kNotComparable},
      {"null/null", Variant::Null(), Variant::Null(), R::kNotComparable},
      {"empty/empty", Variant(), Variant(), R::kNotComparable},
      {"int/double", Variant(1), Variant(1.0), R::kEqual},
      {"int/double less", Variant(2), Variant(2.5), R::kLess},
      {"currency/int", Variant::FromCurrency(15000), Variant(1), R::kGreater},
      {"currency/int64", Variant::FromCurrency(10000), Variant(std::int64_t{1}), R::kEqual},
      {"currency/huge int", Variant::FromCurrency(std::numeric_limits<std::int64_t>::max()),
       Variant(std::numeric_limits<std::int64_t>::max()), R::kLess},
      {"currency/double", Variant::FromCurrency(1000), Variant(0.1), R::kEqual},
      {"int64/uint64", Variant(std::numeric_limits<std::int64_t>::max()),
       Variant(std::numeric_limits<std::uint64_t>::max()), R::kLess},
      {"uint64/negative", Variant(std::numeric_limits<std::uint64_t>::max()), Variant(-1),
       R::kGreater},
      {"int64 exact vs double", Variant(two_pow_53 + 1), Variant(static_cast<double>(two_pow_53)),
       R::kGreater},
      {"single/double", Variant(0.5f), Variant(0.5), R::kEqual},
      {"nan", Variant(kNaN), Variant(1.0), R::kNotComparable},
      {"dates", Variant::FromDateTime(45000), Variant::FromDateTime(45000.5), R::kLess},
      {"date/number", Variant::FromDateTime(45000), Variant(45000), R::kEqual},
      {"booleans", Variant(false), Variant(true), R::kLess},
      {"boolean/int", Variant(true), Variant(1), R::kEqual},
      {"strings", Variant("abc"), Variant("abd"), R::kLess},
      {"prefix", Variant("ab"), Variant("abc"), R::kLess},
      {"bytes unsigned", Variant("\xE9"), Variant("z"), R::kGreater},
      {"wide code units", Variant(u"\uFF01"), Variant(u"a"), R::kGreater},
      {"mixed text", Variant(u"abc"), Variant("abc"), R::kEqual},
      {"mixed text order", Variant("abd"), Variant(u"abc"), R::kGreater},
      {"text/number", Variant("1"), Variant(1), R::kNotComparable},
      {"number/text", Variant(1.0), Variant(u"1"), R::kNotComparable},
      {"text/boolean", Variant("True"), Variant(true), R::kNotComparable},
      {"byte arrays", Variant(TBytes{1, 2}), Variant(TBytes{1, 2, 0}), R::kLess},
      {"byte arrays high", Variant(TBytes{0x80}), Variant(TBytes{0x7F, 0xFF}), R::kGreater},
      {"blob/text", Variant(blob), Variant("ab"), R::kEqual},
      {"blob/wide text", Variant(blob), Variant(u"ac"), R::kLess},
      {"blob/bytes", Variant(blob), Variant(TBytes{'a'}), R::kGreater},
      {"bytes/number", Variant(TBytes{1}), Variant(1), R::kNotComparable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantCompare(c.a, c.b), c.want) << c.what;
  }
}

}  // namespace
}  // namespace xb
