// The key expression evaluator on one record of a small table: the shapes real index files
// use, their result types and lengths, and the parts it refuses by name.

#include "dbf/index/key_expression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::HasSubstr;

// One column as the table describes it to the parser. The decimals count matters for N columns;
// the others carry 0.
struct Field {
  const char* name;
  char type;
  int length;
  int decimals;
};

// The position in this array is the field number, so the switch in KeyFieldValue and the numbers
// expected by the LeadingField test depend on the order: CITY is 1, QTY is 2. PIC is of a type the
// parser must refuse.
constexpr Field kFields[] = {
    {"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0}, {"QTY", 'N', 5, 0},   {"PRICE", 'N', 9, 2},
    {"DAY", 'D', 8, 0},   {"FLAG", 'L', 1, 0}, {"STAMP", 'T', 8, 0}, {"PIC", 'G', 4, 0},
};

// Plays both roles an expression needs: the table, which Parse asks about fields, and the record,
// which Evaluate reads values from. The public members let a test alter the record without
// touching the columns.
class Table : public TDBFIndexOwner, public TKeyRecord {
 public:
  TDBFFormat GetDBFFormat() const override { return dfVisualFoxPro; }
  int GetIndexOwnerFieldCount() const override { return static_cast<int>(std::size(kFields)); }
  // Upper-cases the name asked for before comparing, so "name" finds NAME; the names in kFields
  // must therefore be upper-case themselves. -1 is what makes the parser report an unknown field.
  int GetIndexOwnerFieldNo(const std::string& field_name) const override {
    for (int i = 0; i < GetIndexOwnerFieldCount(); ++i) {
      std::string upper = field_name;
      for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == kFields[i].name)
        return i;
    }
    return -1;
  }
  std::string GetIndexOwnerFieldName(int f) const override { return kFields[f].name; }
  char GetIndexOwnerFieldType(int f) const override { return kFields[f].type; }
  int GetIndexOwnerFieldLength(int f) const override { return kFields[f].length; }
  int GetIndexOwnerFieldDecimals(int f) const override { return kFields[f].decimals; }
  std::int64_t GetIndexOwnerRecordCount() override { return 1; }

  TKeyValue KeyFieldValue(int f) override {
    TKeyValue v;
    switch (f) {
      case 0:
        v.Text = name;
        break;
      case 1:
        v.Text = "Berlin  ";
        break;
      case 2:
        v.Type = 'N';
        v.Number = qty;
        break;
      case 3:
        v.Type = 'N';
        v.Number = 1234.5;
        v.Decimals = 2;
        break;
      case 4:
        v.Type = 'D';
        // Date stays filled in even when blank_day is set, so a blank day must be recognised by
        // BlankDate and not by a zero Date.
        v.Date = EncodeDate(2024, 3, 5);
        v.BlankDate = blank_day;
        break;
      case 5:
        v.Type = 'L';
        v.Logical = true;
        break;
      default:
        v.Type = 'T';
        v.Date = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
        v.BlankDate = false;
        break;
    }
    return v;
  }
  bool KeyRecordDeleted() override { return deleted; }
  int KeyRecordNo() override { return 7; }

  // Ten bytes, the full length of NAME, with blanks on both sides so that LTRIM, ALLTRIM and the
  // minus operator have something to move.
  std::string name = "  anna b  ";
  double qty = 42;
  bool blank_day = false;
  bool deleted = false;
};

// Type and length are taken from the parsed expression before the record is evaluated, so a test
// can check that what was fixed at parse time agrees with the value that comes out.
TKeyValue Eval(const std::string& text, Table& t, char& type, int& length) {
  auto e = TKeyExpression::Parse(text, t, TKeyCaseMap::ForCodePage(""));
  type = e->ResultType();
  length = e->ResultLength();
  return e->Evaluate(t);
}

// The length check is the point of many rows: a key must fill the length the expression announced.
// TRIM(CITY)+NAME announces 8 + 10 = 18, so the two blanks trimmed from "Berlin  " come back at
// the end. STR(PRICE,3) gives stars because 1234.5 needs four places before the point.
TEST(KeyExpression, CharacterShapesGiveTheWritersTextAndLength) {
  struct Case {
    const char* expression;
    const char* text;
  } const cases[] = {
      {"NAME", "  anna b  "},
      {"UPPER(NAME)", "  ANNA B  "},
      {"upper(name)", "  ANNA B  "},
      {"UPPE(NAME)", "  ANNA B  "},  // abbreviated to four letters
      {"LOWER(CITY)", "berlin  "},
      {"TRIM(NAME)", "  anna b  "},
      {"TRIM(CITY)+NAME", "Berlin  anna b    "},  // padded at the end of the key
      {"LTRIM(NAME)", "anna b    "},
      {"ALLTRIM(UPPER(NAME))", "ANNA B    "},
      {"CITY+NAME", "Berlin    anna b  "},
      {"CITY-NAME", "Berlin  anna b    "},  // the left side's blanks move to the end
      {"UPPER(CITY)+DTOS(DAY)", "BERLIN  20240305"},
      {"STR(QTY,5)+DTOS(DAY)", "   4220240305"},
      {"STR(QTY)", "        42"},
      {"STR(PRICE,8,1)", "  1234.5"},
      {"STR(PRICE,5,2)", " 1235"},  // decimals dropped before the number overflows
      {"STR(PRICE,3)", "***"},
      {"SUBSTR(NAME,3,4)", "anna"},
      {"SUBSTR(CITY,4)", "lin  "},
      {"LEFT(CITY,3)", "Ber"},
      {"RIGHT(CITY,4)", "in  "},
      {"PADL(ALLTRIM(CITY),8,'*')", "**Berlin"},
      {"PADR('x',3)", "x  "},
      {"DTOC(DAY)", "03/05/24"},
      {"DTOC(DAY,1)", "20240305"},
      {"TTOC(STAMP,1)", "20240305140709"},
      {"TTOC(STAMP)", "03/05/24 02:07:09 PM"},
      {"IIF(FLAG,CITY,'none')", "Berlin  "},
      {"CHR(65)+\"b\"", "Ab"},
      {"BINTOC(QTY)", std::string("\x80\x00\x00\x2a", 4).c_str()},
      {"a->CITY", "Berlin  "},
  };
  Table t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    char type = 0;
    int length = 0;
    const TKeyValue v = Eval(c.expression, t, type, length);
    // The BINTOC key contains zero bytes, at which a C string would end after \x80, so its four
    // bytes are given with an explicit length.
    const std::string want = std::string(c.expression) == "BINTOC(QTY)"
                                 ? std::string("\x80\x00\x00\x2a", 4)
                                 : std::string(c.text);
    EXPECT_EQ(type, 'C');
    EXPECT_EQ(v.Text, want);
    EXPECT_EQ(length, static_cast<int>(want.size()));
  }
}

// One table serves numeric and logical results, with 1 and 0 standing for true and false.
// ROUND(2.675,2) expects 2.68 although the nearest double lies just under 2.675, so plain binary
// rounding would fail here. DAY less {^2024-03-01} counts days: the 5th minus the 1st is 4.
TEST(KeyExpression, NumbersDatesAndFilters) {
  struct Case {
    const char* expression;
    char type;
    double number;  // N; L: 1 true, 0 false
  } const cases[] = {
      {"QTY*2+1", 'N', 85},
      {"-QTY/4", 'N', -10.5},
      {"ROUND(PRICE/100,1)", 'N', 12.3},
      {"ROUND(2.675,2)", 'N', 2.68},
      {"INT(-PRICE)", 'N', -1234},
      {"FLOOR(-PRICE)", 'N', -1235},
      {"CEILING(PRICE)", 'N', 1235},
      {"ABS(-3)", 'N', 3},
      {"VAL('  12.5x')", 'N', 12.5},
      {"YEAR(DAY)*10000+MONTH(DAY)*100+DAY(DAY)", 'N', 20240305},
      {"LEN(CITY)", 'N', 8},
      {"ASC(CITY)", 'N', 66},
      {"RECNO()", 'N', 7},
      {"DAY - {^2024-03-01}", 'N', 4},
      {"QTY > 0", 'L', 1},
      {"!DELETED() .AND. QTY > 0", 'L', 1},
      {".NOT. DELETED() .AND. QTY < 0", 'L', 0},
      {"FLAG .OR. .F.", 'L', 1},
      {"CITY = 'Ber'", 'L', 1},  // not exact
      {"CITY == 'Ber'", 'L', 0},
      {"'erl' $ CITY", 'L', 1},
      {"EMPTY(NAME)", 'L', 0},
      {"DAY = CTOD('03/05/2024')", 'L', 1},
      {"DAY = CTOD('03/05/24')", 'L', 0},  // two-digit years are 19yy,
  };
  Table t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    char type = 0;
    int length = 0;
    const TKeyValue v = Eval(c.expression, t, type, length);
    EXPECT_EQ(type, c.type);
    if (c.type == 'N') {
      // Results such as 12.3 have no exact binary form, so they are compared within a small
      // tolerance.
      EXPECT_NEAR(v.Number, c.number, 1e-9);
    } else {
      EXPECT_EQ(v.Logical, c.number != 0);
    }
  }
  // The same record, now deleted and without a day. DTOS must still give eight blanks, since a
  // shorter text would break the fixed key length.
  t.deleted = true;
  t.blank_day = true;
  char type = 0;
  int length = 0;
  EXPECT_FALSE(Eval("!DELETED()", t, type, length).Logical);
  EXPECT_EQ(Eval("DTOS(DAY)", t, type, length).Text, "        ");
  EXPECT_TRUE(Eval("EMPTY(DAY)", t, type, length).Logical);
}

// Each row must fail while parsing, before a record is read, and the message must contain the
// offending part. LEFT(NAME,QTY) is refused because its length would change from record to record.
TEST(KeyExpression, WhatItDoesNotKnowIsNamed) {
  struct Case {
    const char* expression;
    const char* named;
  } const cases[] = {
      {"SOUNDEX(NAME)", "unknown function SOUNDEX()"},
      {"UPPER(SURNAME)", "unknown field SURNAME"},
      {"NAME+QTY", "+ cannot combine character and numeric"},
      {"UPPER(QTY)", "UPPER needs a character value"},
      {"LEFT(NAME,QTY)", "LEFT() needs a constant number"},
      {"NAME)", "text after the expression: \")\""},
      {"UPPER(NAME", "\")\" expected"},
      {"PIC", "field PIC of type G"},
      {"STR(QTY,1,2,3)", "STR() cannot take 4 arguments"},
  };
  Table t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      TKeyExpression::Parse(c.expression, t, TKeyCaseMap::ForCodePage(""));
      // Reached when Parse returns normally, which is itself the failure.
      ADD_FAILURE() << "parsed";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.named));
    }
  }
}

TEST(KeyExpression, CaseFollowsTheTablesCodePage) {
  Table t;
  // The literal is split after \xe4 because a hex escape swallows all hex digits that follow it,
  // and the next letter is an e. The name is eight bytes long, so the results below end in two
  // blanks of padding.
  t.name =
      "stra\xe4"
      "e \xff";  // a-umlaut, y-diaeresis in CP1252
  auto e = TKeyExpression::Parse("UPPER(NAME)", t, TKeyCaseMap::ForCodePage("CP1252"));
  EXPECT_EQ(e->Evaluate(t).Text,
            "STRA\xc4"
            "E \x9f  ");
  // Without a code page just the ASCII letters change, and \xe4 and \xff pass through as they are.
  auto ascii = TKeyExpression::Parse("UPPER(NAME)", t, TKeyCaseMap::ForCodePage(""));
  EXPECT_EQ(ascii->Evaluate(t).Text,
            "STRA\xe4"
            "E \xff  ");
  auto lower = TKeyExpression::Parse("LOWER(NAME)", t, TKeyCaseMap::ForCodePage("CP1252"));
  // Changed after parsing: the field is read when Evaluate runs, so the parsed expression sees the
  // new two-byte name and pads it with eight blanks.
  t.name = "\xc4\xd6";
  EXPECT_EQ(lower->Evaluate(t).Text, std::string("\xe4\xf6") + std::string(8, ' '));
}

// UPPER(CITY)+NAME yields no field although UPPER(CITY) alone does: in a concatenation the first
// part has to be a plain field.
TEST(KeyExpression, LeadingFieldOfTheShapesQueriesCanUse) {
  Table t;
  struct Case {
    const char* expression;
    int field;
    int kind;
  } const cases[] = {
      {"CITY", 1, 0},         {"UPPER(CITY)", 1, 1},      {"TRIM(CITY)", 1, 2},
      {"CITY+NAME", 1, 3},    {"CITY+UPPER(NAME)", 1, 3}, {"UPPER(CITY)+NAME", -1, 0},
      {"LOWER(CITY)", -1, 0}, {"STR(QTY,5)+NAME", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    auto e = TKeyExpression::Parse(c.expression, t, TKeyCaseMap::ForCodePage(""));
    int kind = -1;
    EXPECT_EQ(e->LeadingField(kind), c.field);
    // The kind means something just when a field was found; the 0 in the rows with -1 is a filler
    // and is not compared.
    if (c.field >= 0) {
      EXPECT_EQ(kind, c.kind);
    }
  }
}

}  // namespace
}  // namespace xb
