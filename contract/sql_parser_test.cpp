/*
 * Runs the lexer over short texts and compares what comes out with hand-written tokens, offsets or
 * keyword codes. Most token checks go through Tokens, which drains a parser into a list of kind
 * and text pairs that can be compared and printed. The remaining tests step through a parser by
 * hand to check positions, Back, ToLexem and IsWord, or query a keyword table directly.
 * BracketParser stands for a dialect, to show what subclass settings change.
 */
#include "contract/sql_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xb {
namespace {

// A dialect as the SQLite client configures one: three identifier quotes and '~'.
class BracketParser : public TSQLParser {
 public:
  explicit BracketParser(std::string_view text) : TSQLParser(text) {
    // SetIdentQuotes replaces the whole set, so '"' has to be listed again; AddSymbolChars adds to
    // the existing characters.
    SetIdentQuotes("\"[`");
    AddSymbolChars("~");
  }
};

// Leaves out code and position, which have tests of their own.
struct Tok {
  TSQLTokenKind kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// Lets a failed EXPECT_EQ print tokens in readable form.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << static_cast<int>(t.kind) << ", '" << t.text << "'}";
}

// Reads from the parser's current position to the end; the closing tkEnd is not put in the list.
// The parser is used up afterwards.
std::vector<Tok> Tokens(TSQLParser& p) {
  std::vector<Tok> out;
  while (p.GetNext() != tkEnd)
    out.push_back({p.Kind(), p.TokenText()});
  return out;
}

TEST(SQLParserTest, SplitsTrickyTextsIntoTokens) {
  struct Case {
    const char* text;
    std::vector<Tok> tokens;
  };
  // Expected texts are the raw spelling, quotes and letter case included, because the lexer does
  // not normalise token text.
  const Case cases[] = {
      // A doubled quote stays inside the string.
      {"x = 'it''s' + ''''",
       {{tkIdent, "x"},
        {tkSymbol, "="},
        {tkString, "'it''s'"},
        {tkSymbol, "+"},
        {tkString, "''''"}}},
      // Comment markers inside strings are text; comments themselves vanish.
      {"a -- c 'x'\n, '--no' /* b\n */ c",
       {{tkIdent, "a"}, {tkSymbol, ","}, {tkString, "'--no'"}, {tkIdent, "c"}}},
      // A parameter is ':' followed by its name, quoted or not.
      {"where k=:key and n = :\"my name\" or :1",
       {{tkKeyword, "where"},
        {tkIdent, "k"},
        {tkSymbol, "="},
        {tkSymbol, ":"},
        {tkIdent, "key"},
        {tkKeyword, "and"},
        {tkIdent, "n"},
        {tkSymbol, "="},
        {tkSymbol, ":"},
        {tkIdent, "\"my name\""},
        {tkKeyword, "or"},
        {tkSymbol, ":"},
        {tkNumber, "1"}}},
      // Exponents need a digit after them; a letter after a number starts a new word.
      {"1e10 2.5E-3 .5 7. 0x1F 3e 12abc 4e+",
       {{tkNumber, "1e10"},
        {tkNumber, "2.5E-3"},
        {tkNumber, ".5"},
        {tkNumber, "7."},
        {tkNumber, "0x1F"},
        {tkNumber, "3"},
        {tkIdent, "e"},
        {tkNumber, "12"},
        {tkIdent, "abc"},
        {tkNumber, "4"},
        {tkIdent, "e"},
        {tkSymbol, "+"}}},
      // A qualified name is words and dots; a dot before a digit starts a number.
      {"t.c1 t.\"c 2\"",
       {{tkIdent, "t"},
        {tkSymbol, "."},
        {tkIdent, "c1"},
        {tkIdent, "t"},
        {tkSymbol, "."},
        {tkIdent, "\"c 2\""}}},
      {"a<=b<>c||d->>e!=f>=g->h",
       {{tkIdent, "a"},
        {tkSymbol, "<="},
        {tkIdent, "b"},
        {tkSymbol, "<>"},
        {tkIdent, "c"},
        {tkSymbol, "||"},
        {tkIdent, "d"},
        {tkSymbol, "->>"},
        {tkIdent, "e"},
        {tkSymbol, "!="},
        {tkIdent, "f"},
        {tkSymbol, ">="},
        {tkIdent, "g"},
        {tkSymbol, "->"},
        {tkIdent, "h"}}},
      // Quoted identifiers are never keywords; a doubled quote stays inside.
      {"\"select\" \"a\"\"b\" SeLeCt",
       {{tkIdent, "\"select\""}, {tkIdent, "\"a\"\"b\""}, {tkKeyword, "SeLeCt"}}},
      // UTF-8 letters belong to words.
      {"naïve_$1 ~", {{tkIdent, "naïve_$1"}, {tkUnknown, "~"}}},
      // Unterminated strings, identifiers and comments run to the end without an error.
      {"x 'abc", {{tkIdent, "x"}, {tkString, "'abc"}}},
      {"x \"abc", {{tkIdent, "x"}, {tkIdent, "\"abc"}}},
      {"x /* abc", {{tkIdent, "x"}}},
      {"x -- abc", {{tkIdent, "x"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Names the failing input, since all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.text);
    TSQLParser p(c.text);
    EXPECT_EQ(Tokens(p), c.tokens);
  }
}

TEST(SQLParserTest, DialectQuotesAndSymbols) {
  // After "[a]" the second ']' is neither a quote opener nor a symbol character, so it comes out
  // as tkUnknown. "`x``y`" stays whole because a backtick closes with itself and can be doubled.
  BracketParser p("[a]]b] `x``y` \"q\" ~ [select]");
  // '[...]' has no escape: the first ']' closes it.
  EXPECT_EQ(Tokens(p), (std::vector<Tok>{{tkIdent, "[a]"},
                                         {tkUnknown, "]"},
                                         {tkIdent, "b"},
                                         {tkUnknown, "]"},
                                         {tkIdent, "`x``y`"},
                                         {tkIdent, "\"q\""},
                                         {tkSymbol, "~"},
                                         {tkIdent, "[select]"}}));
  // The base lexer does not know '[' as a quote.
  TSQLParser base("[a]");
  // Without '[' among the quotes, the brackets are unknown characters and 'a' is an ordinary word.
  EXPECT_EQ(Tokens(base), (std::vector<Tok>{{tkUnknown, "["}, {tkIdent, "a"}, {tkUnknown, "]"}}));
}

TEST(SQLParserTest, DequoteUndoesQuotes) {
  EXPECT_EQ(TSQLParser::Dequote("'it''s'"), "it's");
  EXPECT_EQ(TSQLParser::Dequote("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(TSQLParser::Dequote("[a b]"), "a b");
  EXPECT_EQ(TSQLParser::Dequote("`x``y`"), "x`y");
  EXPECT_EQ(TSQLParser::Dequote("plain"), "plain");
  // Text without its closing quote comes back as it is, and so does a lone quote, which must not
  // count as both opener and closer.
  EXPECT_EQ(TSQLParser::Dequote("'abc"), "'abc");
  EXPECT_EQ(TSQLParser::Dequote("'"), "'");
}

TEST(SQLParserTest, BlanksAndCommentsComeBackWhenAsked) {
  TSQLParser p("a /* c */ -- d\nb");
  p.SetOmitBlank(false);
  p.SetOmitComment(false);
  // The newline after "-- d" is a blank token of its own, not part of the comment.
  EXPECT_EQ(Tokens(p), (std::vector<Tok>{{tkIdent, "a"},
                                         {tkBlank, " "},
                                         {tkComment, "/* c */"},
                                         {tkBlank, " "},
                                         {tkComment, "-- d"},
                                         {tkBlank, "\n"},
                                         {tkIdent, "b"}}));
}

TEST(SQLParserTest, TokensCarryPositions) {
  const std::string text = "select a,\n  'x'\r\n\t/* 1\n2 */ :p";
  TSQLParser p(text);
  struct Pos {
    std::size_t pos, line, column;
  };
  const Pos expected[] = {{0, 1, 1}, {7, 1, 8}, {8, 1, 9}, {12, 2, 3}, {28, 4, 6}, {29, 4, 7}};
  for (const Pos& e : expected) {
    ASSERT_NE(p.GetNext(), tkEnd);
    SCOPED_TRACE(p.TokenText());
    EXPECT_EQ(p.Token().pos, e.pos);
    EXPECT_EQ(p.Token().line, e.line);
    EXPECT_EQ(p.Token().column, e.column);
    // The token text must be the exact slice of the input at its offset.
    EXPECT_EQ(text.substr(p.Token().pos, p.TokenText().size()), p.TokenText());
  }
  EXPECT_EQ(p.GetNext(), tkEnd);
  // The end token sits just past the last character, and asking again gives tkEnd once more.
  EXPECT_EQ(p.Token().pos, text.size());
  EXPECT_EQ(p.CurrPos(), text.size());
  EXPECT_EQ(p.GetNext(), tkEnd);
}

TEST(SQLParserTest, BackRereadsOneToken) {
  TSQLParser p("a b c");
  p.GetNext();
  p.GetNext();
  EXPECT_EQ(p.TokenText(), "b");
  p.Back();
  // Back also restores the previous token as the current one, not just the scan position.
  EXPECT_EQ(p.TokenText(), "a");
  p.Back();  // only one level
  EXPECT_EQ(p.TokenText(), "a");
  p.GetNext();
  // The refused second Back must not have moved the position either, so the next token is "b" and
  // not "a".
  EXPECT_EQ(p.TokenText(), "b");
  p.GetNext();
  EXPECT_EQ(p.TokenText(), "c");
}

TEST(SQLParserTest, GeneralKeywordsHaveTheirCodes) {
  const TSQLKeywords& general = TSQLKeywords::General();
  // Codes 100 to 151 would make 52 words; 121 and 132 are not used, which leaves 50.
  EXPECT_EQ(general.Count(), 50);
  struct Case {
    const char* word;
    int code;
  };
  // Covers lookups in mixed case and misses: an absent word, a mere prefix of a keyword and the
  // empty word all give 0.
  const Case cases[] = {{"ALL", 100},    {"insert", 120}, {"Into", 122},   {"NOT", 129},
                        {"on", 131},     {"OR", 133},     {"select", 141}, {"WITH", 150},
                        {"VALUES", 151}, {"create", 0},   {"SELEC", 0},    {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(general.Find(c.word), c.code);
  }
}

TEST(SQLParserTest, DialectTableOverridesSharedWords) {
  // Works on a copy, so the shared general table keeps its own codes.
  TSQLKeywords ddl = TSQLKeywords::General();
  ddl.Add(TSQLKeywords{{"CREATE", 1000}, {"NOT", 1011}, {"ON", 1021}});
  // CREATE is new, while NOT and ON only get new codes: 50 + 1 = 51.
  EXPECT_EQ(ddl.Count(), 51);
  TSQLParser p("create index i on t where not x", ddl);
  std::vector<int> codes;
  while (p.GetNext() != tkEnd)
    codes.push_back(p.Code());
  // Identifiers give 0, WHERE keeps its general code, and NOT and ON show the dialect's codes.
  EXPECT_EQ(codes, (std::vector<int>{1000, 0, 0, 1021, 0, lxWHERE, 1011, 0}));
}

TEST(SQLParserTest, ToLexemFindsTheNextKeyword) {
  TSQLParser p("/* select */ 'from' from t where x in (select 1 from u)");
  EXPECT_TRUE(p.ToLexem(lxFROM));
  // The word in the comment and the quoted 'from' at offset 13 are passed over; the first real
  // keyword FROM is at offset 20.
  EXPECT_EQ(p.Token().pos, 20u);
  // Each call goes on from where the last one stopped: first the inner SELECT, then its FROM, then
  // the end.
  EXPECT_EQ(p.ToLexem({lxSELECT, lxFROM}), lxSELECT);
  EXPECT_EQ(p.ToLexem({lxSELECT, lxFROM}), lxFROM);
  EXPECT_FALSE(p.ToLexem(lxFROM));
  EXPECT_EQ(p.Kind(), tkEnd);
}

TEST(SQLParserTest, DecimalSeparatorIsConfigurable) {
  TSQLParser p("1,5 ,5 1.5");
  // With ',' as separator the '.' is an ordinary symbol, so "1.5" falls into three tokens while
  // "1,5" and ",5" are numbers.
  p.SetDecSeparator(',');
  EXPECT_EQ(
      Tokens(p),
      (std::vector<Tok>{
          {tkNumber, "1,5"}, {tkNumber, ",5"}, {tkNumber, "1"}, {tkSymbol, "."}, {tkNumber, "5"}}));
}

TEST(SQLParserTest, IsWordIgnoresCaseButNotQuotes) {
  TSQLParser p("Table \"table\"");
  p.GetNext();
  EXPECT_TRUE(p.IsWord("TABLE"));
  EXPECT_TRUE(p.IsWord("table"));
  // A prefix must not match; the lengths have to be equal.
  EXPECT_FALSE(p.IsWord("TABL"));
  p.GetNext();
  // Length and letters agree here apart from case, so it is the quote check alone that makes this
  // false.
  EXPECT_FALSE(p.IsWord("\"TABLE\""));
  EXPECT_FALSE(p.IsWord("TABLE"));
}

}  // namespace
}  // namespace xb
