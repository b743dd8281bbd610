/*
 * Tests the pieces that index searches and inserts rest on: key expression parsing, text and
 * numeric key comparison, key type tables, and the linked entries that form a path through a tree.
 * Parsing goes through a file object whose owner resolves field names, so those tests share a
 * small fixture, while the others call free or static functions directly. Text comparison is held
 * against a plain byte loop. Numeric keys are first checked against fixed bytes and then against
 * each other for order.
 */
#include "dbf/index/index_file.h"

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/index_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using testing::FakeField;
using testing::FakeIndexOwner;
using testing::FromHex;

// A field's position in this list is the number the parser cases expect: NAME is 0, CITY 1 and D
// 2.
FakeIndexOwner Owner() {
  return FakeIndexOwner(dfdBaseIV, {{"NAME", 'C', 20}, {"CITY", 'C', 10}, {"D", 'D', 8}});
}

// ParseExpression needs an object; the base class opens no file for an empty name.
struct Parser {
  // Must stay declared before `file`: members are built in this order, and `file` is given the
  // owner's address.
  FakeIndexOwner owner = Owner();
  TDBFIndexFile file{DefaultFileSystem(), "", &owner, true, {}};
};

TEST(IndexExpression, ParsesFieldsAndFunctions) {
  Parser p;
  struct Case {
    const char* text;
    // A `field` of 0 is ambiguous: it means NAME, but also nothing recognised. "NAME" and
    // "DTOS(D)" give the same four zeros and differ only in `complete`. The reverse trap is
    // "NAME+CITY", which is complete although its field is -1, so a caller has to look at both. An
    // argument that is no number, as in LEFT(NAME, x), gives 0 and still counts as complete.
    int kind, field, v1, v2;
    bool complete;
  } cases[] = {
      {"NAME", 0, 0, 0, 0, true},
      {"name", 0, 0, 0, 0, true},
      {"UPPER(NAME)", 14, 0, 0, 0, true},
      {"upper( city )", 14, 1, 0, 0, true},
      {"SUBSTR(NAME,2,3)", 12, 0, 2, 3, true},
      {"LEFT(NAME, x)", 6, 0, 0, 0, true},
      {"UPPER(NAME)+DTOS(D)", 14, 0, 0, 0, false},  // reduced to its first function
      {"DTOS(D)", 0, 0, 0, 0, false},               // no known function: all zero
      {"NAME+CITY", 0, -1, 0, 0, true},             // one unknown field name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TDBFExpressionValue e = p.file.ParseExpression(c.text);
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_EQ(e.FieldNo, c.field);
    EXPECT_EQ(e.Value1, c.v1);
    EXPECT_EQ(e.Value2, c.v2);
    EXPECT_EQ(e.Complete, c.complete);
  }
}

TEST(IndexExpression, RejectsMalformedText) {
  Parser p;
  // Turns the outcome into text, so an expression that is wrongly accepted fails as "no error"
  // instead of passing unnoticed.
  auto message = [&](const char* text) {
    try {
      p.file.ParseExpression(text);
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The index in the message counts from 0: 1 and 2 fill Value1 and Value2, and the third number
  // has no slot.
  EXPECT_EQ(message("SUBSTR(NAME,1,2,3)"), "Expression values index 2 too high");
  // The text ended where a token was due, so the message names an empty one; the trailing blank is
  // part of the expected string.
  EXPECT_EQ(message("UPPER(NAME"), "Unknown expression value ");
  EXPECT_EQ(message("UPPER(,NAME)"), "Unknown expression FieldName ,");
  EXPECT_EQ(message("UPPER("), "Unknown expression FieldName ");
}

TEST(IndexComparers, BytesAndChars) {
  const auto a = FromHex("41 42 00 78"), b = FromHex("41 42 00 79");
  // The zero pair at the third byte ends the text comparison, so 78 against 79 is never reached.
  // CompareBytes runs the full length and sees it.
  EXPECT_EQ(CompareChars(a.data(), b.data(), 4), 0);
  EXPECT_EQ(CompareBytes(a.data(), b.data(), 4), -1);
  EXPECT_EQ(CompareBytes(b.data(), a.data(), 4), 1);
  const auto c = FromHex("41 80"), d = FromHex("41 7F");
  // As signed bytes 80 would be negative and sort below 7F, giving -1 here.
  EXPECT_EQ(CompareChars(c.data(), d.data(), 2), 1);  // bytes are unsigned
}

// Text keys compare byte by byte, unsigned, and an equal pair of zero bytes ends them
// equal. Checked against that rule on keys that differ or hold zeros at every position of
// an eight-byte word, and past the words.
TEST(IndexComparers, CharsFollowTheByteRuleAtEveryPosition) {
  auto rule = [](const std::uint8_t* a, const std::uint8_t* b, int len) {
    for (int i = 0; i < len; ++i) {
      // The difference is tested before the zero, so a zero on one side only sorts lower instead
      // of ending the keys as equal.
      if (a[i] != b[i])
        return a[i] < b[i] ? -1 : 1;
      if (a[i] == 0)
        return 0;
    }
    return 0;
  };
  const std::uint8_t values[] = {0x00, 0x01, 0x20, 0x41, 0x7F, 0x80, 0xFF};
  // Below one word, exactly one, one with a single byte over, two, and two with a tail of five.
  for (int len : {1, 7, 8, 9, 16, 21}) {
    for (int at = 0; at < len; ++at) {
      // A shared zero before `at` must hide the difference there; one after it must not matter.
      // Values outside the key, such as -1 or `len`, mean no extra zero.
      for (int zero_at : {-1, 0, at - 1, at, at + 1}) {
        for (std::uint8_t x : values) {
          for (std::uint8_t y : values) {
            std::vector<std::uint8_t> a(static_cast<std::size_t>(len), 'k');
            std::vector<std::uint8_t> b = a;
            if (zero_at >= 0 && zero_at < len)
              a[zero_at] = b[zero_at] = 0;
            // Written after the zeros, so when `zero_at` equals `at` the tested pair x and y wins.
            a[at] = x;
            b[at] = y;
            ASSERT_EQ(CompareChars(a.data(), b.data(), len), rule(a.data(), b.data(), len))
                << "len " << len << " at " << at << " zero " << zero_at << " " << int(x) << "/"
                << int(y);
          }
        }
      }
    }
  }
}

TEST(IndexTables, KeyTypesAndLengths) {
  EXPECT_EQ(MDXKeyTypeV2('F'), 0);
  EXPECT_EQ(MDXKeyTypeV3('F'), 'N');
  EXPECT_EQ(MDXKeyTypeV3('@'), '@');
  EXPECT_EQ(CDXKeyType('W'), 'I');
  EXPECT_EQ(CDXKeyType('L'), 'L');  // real CDX files index logical fields
  EXPECT_EQ(KeyLengthOfType('N'), 12);
  // Character keys have no length that follows from the type alone, unlike the 12 bytes of a
  // numeric key.
  EXPECT_EQ(KeyLengthOfType('C'), 0);
}

// Numeric keys as a dBase-level library wrote them into a real MDX (corpus xbase64-made
// README), value by value.
TEST(IndexNumericKey, EncodesLikeRealFilesAndDecodesBack) {
  struct Case {
    const char* value;
    const char* key;
  } cases[] = {
      {"0", "34 01"},
      {"1", "35 05 10"},
      {"-1", "35 85 10"},
      {"10", "36 09 10"},
      {"1000", "38 11 10"},
      {"1.25", "35 0D 12 50"},
      {"3.05", "35 0D 30 50"},
      {"10.1", "36 0D 10 10"},
      {"123.4", "37 11 12 34"},
      {"-0.25", "34 89 25"},
      {"12345.67", "39 1D 12 34 56 70"},
      {"999999999.99", "3D 2D 99 99 99 99 99 90"},
      {"-99999999.99", "3C A9 99 99 99 99 99"},
      {"999999999999999", "43 3D 99 99 99 99 99 99 99 90"},
      {"0.05", "33 05 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::uint8_t> want = FromHex(c.key);
    // The table lists only the used bytes; the rest of the 12 must be zero. For example 12345.67
    // has seven digits, packed two to a byte as 12 34 56 70, and is followed by six zero bytes.
    want.resize(12, 0);
    const TDBaseNumeric key = TDBFIndexFile::BCDToDBaseNumeric(StrToBCD(c.value));
    EXPECT_EQ(std::vector<std::uint8_t>(key.Bytes, key.Bytes + 12), want);
    // The text must come back exactly, so 1000 may not lose its zeros although its only nonzero
    // digit byte is 10, the same as for 1.
    EXPECT_EQ(BCDToStr(TDBFIndexFile::DBaseNumericToBCD(key)), c.value);
  }
}

TEST(IndexNumericKey, ComparesByValueWhateverTheDigitCount) {
  auto key = [](const char* hex) {
    std::vector<std::uint8_t> k = FromHex(hex);
    k.resize(12, 0);
    return k;
  };
  // 100 written with digit count 3 and with count 1: the same number.
  const auto a = key("37 0D 10"), b = key("37 05 10");
  // The second bytes, 0D and 05, differ, so a plain byte comparison would call these keys unequal.
  EXPECT_EQ(TDBFIndexFile::CompareDBaseNumeric(a.data(), b.data()), 0);
  // Values that differ only after the point, negatives, zero against fractions.
  const char* ordered[] = {"-1234.56", "-1.5", "-0.75", "-0.25", "0",      "0.05",    "0.21",
                           "1",        "1.25", "1.26",  "10",    "100.01", "12345.67"};
  // Ascending by value, each checked against its neighbour. Among negatives the larger digits come
  // first: -0.75 sorts before -0.25 although their keys differ only in the digit byte.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    const TDBaseNumeric x = TDBFIndexFile::BCDToDBaseNumeric(StrToBCD(ordered[i]));
    const TDBaseNumeric y = TDBFIndexFile::BCDToDBaseNumeric(StrToBCD(ordered[i + 1]));
    EXPECT_EQ(TDBFIndexFile::CompareDBaseNumeric(x.Bytes, y.Bytes), -1);
    EXPECT_EQ(TDBFIndexFile::CompareDBaseNumeric(y.Bytes, x.Bytes), 1);
    EXPECT_EQ(TDBFIndexFile::CompareDBaseNumeric(x.Bytes, x.Bytes), 0);
  }
}

TEST(IndexPath, CloneAndFreeWholeChains) {
  PDBFLinkedListEntry root = new TDBFLinkedListEntry{nullptr, nullptr, 6, 1, false};
  PDBFLinkedListEntry leaf = new TDBFLinkedListEntry{root, nullptr, 8, 3, true};
  // The links are needed both ways: the root is found by climbing from the leaf, and the leaf by
  // descending from the root.
  root->Child = leaf;
  // Cloning from the leaf copies its parents too and returns the copy of the entry passed in, not
  // the new root.
  PDBFLinkedListEntry copy = CloneLinkedList(leaf);
  ASSERT_NE(copy, leaf);
  EXPECT_EQ(copy->BlockNo, 8);
  EXPECT_EQ(copy->EntryNo, 3);
  EXPECT_TRUE(copy->IsLeaf);
  EXPECT_EQ(LinkedListRoot(copy)->BlockNo, 6);
  EXPECT_EQ(LinkedListLeaf(LinkedListRoot(copy)), copy);
  // Frees the original chain and nulls the pointer passed in. The local `root` keeps its old
  // address and must not be used from here on, while the copy has to remain usable.
  FreeLinkedList(leaf);
  EXPECT_EQ(leaf, nullptr);
  TDBFPath held(copy);  // freed by the holder
  EXPECT_EQ(held->BlockNo, 8);
}

}  // namespace
}  // namespace xb
