/*
 * Turns the text of an index key expression into a typed tree and works out the key of a record
 * from it. The parser reads the text by recursive descent, resolves names through the index owner,
 * and settles types, argument counts and character widths before a record is seen. The evaluator
 * then walks the finished tree and relies on those checks instead of repeating them. Character
 * keys are brought to the width stored in the root, so the keys of one expression share one size.
 * UPPER and LOWER go through byte tables built per code page, which the expression carries with
 * it.
 */
#include "dbf/index/key_expression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>

#include <locale.h>

#include "contract/codepage.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/messages.h"

namespace xb {

// ---------------------------------------------------------------- case maps

namespace {

// Case of one UTF-16 unit under the full Unicode tables (the C.UTF-8 locale), or ASCII
// rules when that locale is missing.
char16_t CaseOf(char16_t c, bool upper) {
  // Created on the first call and kept for the life of the process. Initialisation of a local
  // static is thread-safe, so concurrent first calls make one handle.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) {
    // The result can exceed 16 bits in principle; such a partner does not fit one unit, so the
    // character then stays as it is.
    const wint_t r = upper ? towupper_l(c, utf8) : towlower_l(c, utf8);
    return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
  }
  if (upper && c >= u'a' && c <= u'z')
    return static_cast<char16_t>(c - 32);
  if (!upper && c >= u'A' && c <= u'Z')
    return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

// Returns a copy of the cached tables for the page, building them on first use. If Build throws,
// nothing is stored and the next call tries again.
TKeyCaseMap TKeyCaseMap::ForCodePage(const std::string& code_page) {
  // Tables open often and a page's map takes a few hundred conversions: made once.
  static std::mutex mutex;
  static std::map<std::string, TKeyCaseMap> made;
  {
    // Held for the lookup and released before Build, so a slow build does not block threads asking
    // for other pages.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(code_page);
    if (it != made.end())
      return it->second;
  }
  TKeyCaseMap m = Build(code_page);
  std::lock_guard<std::mutex> lock(mutex);
  // Two threads may have built the same page at once. emplace keeps the entry already there, and
  // both results come from the same input, so either will do.
  made.emplace(code_page, m);
  return m;
}

// Fills both tables with ASCII rules first, then adds the upper half where the page allows it. The
// early returns therefore still hand back complete tables.
TKeyCaseMap TKeyCaseMap::Build(const std::string& code_page) {
  TKeyCaseMap m;
  for (int b = 0; b < 256; ++b) {
    // A byte without a case partner maps to itself, so Map can index the table with any byte value
    // and needs no test.
    m.Upper[b] = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    m.Lower[b] = static_cast<std::uint8_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  // An empty or unsupported page name keeps the ASCII rules, and bytes from 0x80 up pass through
  // unchanged.
  if (code_page.empty() || !IsCodePageSupported(code_page))
    return m;
  // A probe for multi-byte pages: in UTF-8 the bytes C3 A4 are one character, while a single-byte
  // page decodes them as two. Byte tables cannot change case in multi-byte text, so the page name
  // is recorded and Map refuses non-ASCII text.
  if (AnsiToUnicode("\xC3\xA4", code_page).size() == 1) {
    m.MultiBytePage = code_page;
    return m;
  }
  // A byte maps to the byte of its case partner when the page holds that partner as one
  // byte (UPPER of 'a-umlaut' in CP1252 is 'A-umlaut'; the sharp s has no one-byte capital).
  for (int b = 0x80; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    std::u16string u;
    // A byte the page does not define may raise here; it keeps its identity mapping and the loop
    // goes on.
    try {
      u = AnsiToUnicode(one, code_page);
    } catch (const Exception&) {
      continue;
    }
    if (u.size() != 1)
      continue;
    for (bool upper : {true, false}) {
      const char16_t c = CaseOf(u[0], upper);
      // An unchanged result means there is no partner in this direction, so the identity entry
      // stands.
      if (c == u[0])
        continue;
      std::string out;
      char32_t bad = 0;
      // The size test keeps out partners that the page cannot hold or would need several bytes
      // for, since a table entry has room for one byte.
      if (TryUnicodeToAnsi(std::u16string(1, c), code_page, out, bad) && out.size() == 1)
        (upper ? m.Upper : m.Lower)[b] = static_cast<std::uint8_t>(out[0]);
    }
  }
  return m;
}

// ---------------------------------------------------------------- tree

enum class Op {
  kLiteral,
  kField,
  kNeg,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kEq,
  kExactEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kContains,
  kAnd,
  kOr,
  kNot,
  kCall,
};

// The functions, by the name the writers use; FoxPro also accepts any abbreviation of at
// least four letters.
enum class Fn {
  kUpper,
  kLower,
  kTrim,
  kRTrim,
  kLTrim,
  kAllTrim,
  kLeft,
  kRight,
  kSubStr,
  kPadL,
  kPadR,
  kStr,
  kVal,
  kDToS,
  kDToC,
  kCToD,
  kYear,
  kMonth,
  kDay,
  kAbs,
  kInt,
  kFloor,
  kCeiling,
  kRound,
  kIif,
  kChr,
  kAsc,
  kLen,
  kEmpty,
  kDeleted,
  kRecNo,
  kBinToC,
  kTToC,
};

// One row per function, with the inclusive range of argument counts that the parser accepts.
struct FnInfo {
  const char* name;
  Fn fn;
  int min_args;
  int max_args;
};

// The first four letters differ between all names of that length or more, so an abbreviation has
// one meaning. A new name sharing its first four letters with an older one would be hidden behind
// it when abbreviated, because the search takes the first match.
constexpr FnInfo kFunctions[] = {
    {"UPPER", Fn::kUpper, 1, 1}, {"LOWER", Fn::kLower, 1, 1},     {"TRIM", Fn::kTrim, 1, 1},
    {"RTRIM", Fn::kRTrim, 1, 1}, {"LTRIM", Fn::kLTrim, 1, 1},     {"ALLTRIM", Fn::kAllTrim, 1, 1},
    {"LEFT", Fn::kLeft, 2, 2},   {"RIGHT", Fn::kRight, 2, 2},     {"SUBSTR", Fn::kSubStr, 2, 3},
    {"PADL", Fn::kPadL, 2, 3},   {"PADR", Fn::kPadR, 2, 3},       {"STR", Fn::kStr, 1, 3},
    {"VAL", Fn::kVal, 1, 1},     {"DTOS", Fn::kDToS, 1, 1},       {"DTOC", Fn::kDToC, 1, 2},
    {"CTOD", Fn::kCToD, 1, 1},   {"YEAR", Fn::kYear, 1, 1},       {"MONTH", Fn::kMonth, 1, 1},
    {"DAY", Fn::kDay, 1, 1},     {"ABS", Fn::kAbs, 1, 1},         {"INT", Fn::kInt, 1, 1},
    {"FLOOR", Fn::kFloor, 1, 1}, {"CEILING", Fn::kCeiling, 1, 1}, {"ROUND", Fn::kRound, 2, 2},
    {"IIF", Fn::kIif, 3, 3},     {"CHR", Fn::kChr, 1, 1},         {"ASC", Fn::kAsc, 1, 1},
    {"LEN", Fn::kLen, 1, 1},     {"EMPTY", Fn::kEmpty, 1, 1},     {"DELETED", Fn::kDeleted, 0, 0},
    {"RECNO", Fn::kRecNo, 0, 0}, {"BINTOC", Fn::kBinToC, 1, 2},   {"TTOC", Fn::kTToC, 1, 2},
};

// One struct serves all node kinds: op decides which members count, fn matters for kCall, and
// field_no and literal for the two leaf kinds. A node owns its arguments, so freeing the root
// frees the tree.
struct TKeyExpression::Node {
  Op op = Op::kLiteral;
  Fn fn = Fn::kUpper;
  char type = 'C';
  int length = 0;    // C: result length
  // STR keeps its requested places here, and TTOC, whose result is text, keeps its form argument
  // (0 or 1).
  int decimals = 0;  // N: places shown
  int field_no = -1;
  TKeyValue literal;
  std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = TKeyExpression::Node;

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes from
// 0x80 up are where char is signed.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Looks for the full name first and then for a prefix, so SUBS finds SUBSTR. Names under four
// letters must match in full. Returns null when nothing fits, and the caller raises the error.
const FnInfo* FindFunction(const std::string& name) {
  const std::string n = UpperAscii(name);
  for (const FnInfo& f : kFunctions) {
    if (n == f.name)
      return &f;
  }
  if (n.size() >= 4) {
    for (const FnInfo& f : kFunctions) {
      if (std::strncmp(f.name, n.c_str(), n.size()) == 0)
        return &f;
    }
  }
  return nullptr;
}

// Folds the stored field types into the five value types the tree knows. Zero marks a field that
// cannot take part in a key, and Primary turns it into an error.
char TypeOfField(char field_type) {
  switch (field_type) {
    case 'C':
    case 'V':
      return 'C';
    case 'N':
    case 'F':
    case 'I':
    case '+':
    case 'B':
    case 'O':
    case 'Y':
      return 'N';
    case 'D':
      return 'D';
    case 'L':
      return 'L';
    case 'T':
    case '@':
      return 'T';
    default:
      return 0;
  }
}

std::string TypeName(char type) {
  switch (type) {
    case 'C':
      return "character";
    case 'N':
      return "numeric";
    case 'D':
      return "date";
    case 'L':
      return "logical";
    default:
      return "date-time";
  }
}

// Being noreturn, it lets callers end a branch or a switch case with it without a return or break.
[[noreturn]] void Fail(const std::string& what) {
  throw EDatabaseError(what);
}

// ---------------------------------------------------------------- lexer and parser

enum class Tok { kEnd, kName, kNumber, kString, kDate, kLogical, kSymbol };

// For strings and dates the text excludes the delimiters, for dotted operators it is the bare word
// in capitals, and for logicals it is T or F.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
};

// A recursive descent parser with one token of lookahead: tok_ is the token not yet consumed. The
// methods from Or down to Primary follow the precedence, loosest first, and each hands tighter
// operators to the next. The constructor reads the first token, so ParseAll can start at once.
class Parser {
 public:
  Parser(const std::string& text, TDBFIndexOwner& table) : s_(text), table_(table) { Next(); }

  std::unique_ptr<Node> ParseAll() {
    auto n = Or();
    // Without this test the text "A B" would parse as A and the rest would be dropped silently.
    if (tok_.kind != Tok::kEnd)
      Fail(Format(index_msg::kExpressionLeftOver, tok_.text));
    return n;
  }

 private:
  // Reads the next token into tok_ and moves pos_ behind it. Dotted words are tried before
  // numbers; a text such as .5 is no known word and falls through to the number branch.
  void Next() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
    // The default kind is kEnd, so returning at the end of the text leaves the end marker, however
    // often it is called.
    tok_ = Token();
    if (pos_ >= s_.size())
      return;
    const char c = s_[pos_];
    if (c == '.') {
      // .AND. .OR. .NOT. .T. .F. .Y. .N.
      const std::size_t close = s_.find('.', pos_ + 1);
      if (close != std::string::npos) {
        const std::string word = UpperAscii(s_.substr(pos_ + 1, close - pos_ - 1));
        if (word == "AND" || word == "OR" || word == "NOT") {
          tok_ = {Tok::kSymbol, word};
          pos_ = close + 1;
          return;
        }
        if (word == "T" || word == "F" || word == "Y" || word == "N") {
          tok_ = {Tok::kLogical, (word == "T" || word == "Y") ? "T" : "F"};
          pos_ = close + 1;
          return;
        }
      }
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < s_.size() &&
         std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      const std::size_t b = pos_;
      while (pos_ < s_.size() &&
             (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
        ++pos_;
      tok_ = {Tok::kNumber, s_.substr(b, pos_ - b)};
      return;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t b = pos_;
      while (pos_ < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
        ++pos_;
      tok_ = {Tok::kName, s_.substr(b, pos_ - b)};
      // An alias before the field (alias->field, alias.field) names this table.
      if (s_.compare(pos_, 2, "->") == 0 ||
          (pos_ + 1 < s_.size() && s_[pos_] == '.' &&
           std::isalpha(static_cast<unsigned char>(s_[pos_ + 1])) &&
           s_.find('.', pos_ + 1) == std::string::npos)) {
        // Steps over the arrow or the dot, then lets the field name replace the alias in tok_. The
        // test above rejects a dot that has another dot after it, so FLAG.AND.OTHER still gives
        // the operator and not a field called AND.
        pos_ += s_[pos_] == '-' ? 2 : 1;
        Next();
      }
      return;
    }
    // There is no escape character. A text containing one kind of quote has to be enclosed in
    // another kind or in brackets.
    if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t e = s_.find(close, pos_ + 1);
      if (e == std::string::npos)
        Fail(Format(index_msg::kExpressionUnclosed, s_.substr(pos_)));
      tok_ = {Tok::kString, s_.substr(pos_ + 1, e - pos_ - 1)};
      pos_ = e + 1;
      return;
    }
    if (c == '{') {
      const std::size_t e = s_.find('}', pos_);
      if (e == std::string::npos)
        Fail(Format(index_msg::kExpressionUnclosed, s_.substr(pos_)));
      tok_ = {Tok::kDate, s_.substr(pos_ + 1, e - pos_ - 1)};
      pos_ = e + 1;
      return;
    }
    // Tried before single characters, or <= would arrive as < followed by = and the comparison
    // would fail to parse.
    static const char* kTwo[] = {"==", "<>", "!=", "<=", ">=", "**"};
    for (const char* two : kTwo) {
      if (s_.compare(pos_, 2, two) == 0) {
        tok_ = {Tok::kSymbol, two};
        pos_ += 2;
        return;
      }
    }
    // Characters with no meaning also become symbols here; the grammar finds no use for them and
    // reports them by their text.
    tok_ = {Tok::kSymbol, std::string(1, c)};
    ++pos_;
  }

  bool IsSymbol(const char* s) const { return tok_.kind == Tok::kSymbol && tok_.text == s; }
  // Accepts an operator with or without its dots: .AND. arrives as a symbol and a plain AND as a
  // name.
  bool IsWord(const char* w) const {
    return (tok_.kind == Tok::kName && UpperAscii(tok_.text) == w) ||
           (tok_.kind == Tok::kSymbol && tok_.text == w);
  }
  void Expect(const char* s) {
    if (!IsSymbol(s))
      Fail(Format(index_msg::kExpressionExpected, s, tok_.text));
    Next();
  }

  static void Want(const Node& n, char type, const std::string& where) {
    if (n.type != type)
      Fail(Format(index_msg::kExpressionWants, where, TypeName(type), TypeName(n.type)));
  }

  // Takes ownership of the operands. Length and decimals stay zero, so callers whose result has
  // them must set them afterwards.
  std::unique_ptr<Node> Make(Op op, char type, std::unique_ptr<Node> a,
                             std::unique_ptr<Node> b = nullptr) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->type = type;
    n->args.push_back(std::move(a));
    if (b)
      n->args.push_back(std::move(b));
    return n;
  }

  // The loop makes the operator left-associative: A or B or C becomes (A or B) or C. Operand types
  // are checked once both sides are parsed, so a wrong operand stops the parse before a node is
  // made.
  std::unique_ptr<Node> Or() {
    auto a = And();
    while (IsWord("OR")) {
      Next();
      auto b = And();
      Want(*a, 'L', ".OR.");
      Want(*b, 'L', ".OR.");
      a = Make(Op::kOr, 'L', std::move(a), std::move(b));
    }
    return a;
  }
  std::unique_ptr<Node> And() {
    auto a = Not();
    while (IsWord("AND")) {
      Next();
      auto b = Not();
      Want(*a, 'L', ".AND.");
      Want(*b, 'L', ".AND.");
      a = Make(Op::kAnd, 'L', std::move(a), std::move(b));
    }
    return a;
  }
  // Sits above Comparison, so .NOT. A = B negates the whole comparison. The recursion allows
  // repeated negation.
  std::unique_ptr<Node> Not() {
    if (IsWord("NOT") || IsSymbol("!")) {
      Next();
      auto a = Not();
      Want(*a, 'L', ".NOT.");
      return Make(Op::kNot, 'L', std::move(a));
    }
    return Comparison();
  }
  // Takes at most one operator per level. In A < B < C the second sign is left over and the caller
  // rejects it; parentheses are needed to compare a logical result.
  std::unique_ptr<Node> Comparison() {
    auto a = Additive();
    struct {
      const char* sym;
      Op op;
    } static const kOps[] = {{"==", Op::kExactEq}, {"=", Op::kEq}, {"<>", Op::kNe},
                             {"!=", Op::kNe},      {"#", Op::kNe}, {"<=", Op::kLe},
                             {">=", Op::kGe},      {"<", Op::kLt}, {">", Op::kGt},
                             {"$", Op::kContains}};
    for (const auto& o : kOps) {
      if (IsSymbol(o.sym)) {
        Next();
        auto b = Additive();
        // Both sides must have one type, because CompareValues picks its rule from the left side
        // alone.
        if (a->type != b->type)
          Fail(Format(index_msg::kExpressionType, o.sym, TypeName(a->type), TypeName(b->type)));
        if (o.op == Op::kContains)
          Want(*a, 'C', "$");
        return Make(o.op, 'L', std::move(a), std::move(b));
      }
    }
    return a;
  }
  std::unique_ptr<Node> Additive() {
    auto a = Multiplicative();
    while (IsSymbol("+") || IsSymbol("-")) {
      // Has to be read before Next, which overwrites the token.
      const bool plus = tok_.text == "+";
      Next();
      auto b = Multiplicative();
      char type = 0;
      int length = 0;
      if (a->type == 'C' && b->type == 'C') {
        type = 'C';
        // Holds for minus too, since that operator moves blanks to the end and drops none. A field
        // of 5 joined to DTOS gives 5 + 8 = 13.
        length = a->length + b->length;
      } else if (a->type == 'N' && b->type == 'N') {
        type = 'N';
      } else if (a->type == 'D' && b->type == 'N') {
        // Allowed mixes are date plus or minus days, days plus date, and date minus date, which
        // gives a number of days. Days minus a date ends in the error below.
        type = 'D';
      } else if (plus && a->type == 'N' && b->type == 'D') {
        type = 'D';
      } else if (!plus && a->type == 'D' && b->type == 'D') {
        type = 'N';
      } else {
        Fail(Format(index_msg::kExpressionType, plus ? "+" : "-", TypeName(a->type),
                    TypeName(b->type)));
      }
      // Taken before the operands are moved into Make, as a and b no longer point to nodes
      // afterwards.
      const int decimals = std::max(a->decimals, b->decimals);
      a = Make(plus ? Op::kAdd : Op::kSub, type, std::move(a), std::move(b));
      a->length = length;
      a->decimals = decimals;
    }
    return a;
  }
  std::unique_ptr<Node> Multiplicative() {
    auto a = Unary();
    while (IsSymbol("*") || IsSymbol("/") || IsSymbol("%")) {
      const std::string sym = tok_.text;
      Next();
      auto b = Unary();
      Want(*a, 'N', sym);
      Want(*b, 'N', sym);
      const Op op = sym == "*" ? Op::kMul : sym == "/" ? Op::kDiv : Op::kMod;
      // A product needs the places of both factors: 1.25 * 0.5 has 2 + 1 = 3. The other operators
      // keep the larger count.
      const int decimals =
          op == Op::kMul ? a->decimals + b->decimals : std::max(a->decimals, b->decimals);
      a = Make(op, 'N', std::move(a), std::move(b));
      a->decimals = decimals;
    }
    return a;
  }
  std::unique_ptr<Node> Unary() {
    if (IsSymbol("-")) {
      Next();
      auto a = Unary();
      Want(*a, 'N', "-");
      const int decimals = a->decimals;
      auto n = Make(Op::kNeg, 'N', std::move(a));
      n->decimals = decimals;
      return n;
    }
    // A leading plus leaves no node; the operand is returned as it is.
    if (IsSymbol("+")) {
      Next();
      return Unary();
    }
    return Primary();
  }

  // Copies type, length and places out of the value before moving it into the node, so constants
  // take part in width calculations like fields do.
  std::unique_ptr<Node> Literal(TKeyValue v) {
    auto n = std::make_unique<Node>();
    n->op = Op::kLiteral;
    n->type = v.Type;
    n->length = static_cast<int>(v.Text.size());
    n->decimals = v.Decimals;
    n->literal = std::move(v);
    return n;
  }

  std::unique_ptr<Node> Primary() {
    // A copy, because the Next calls below replace tok_ while the text is still needed.
    const Token t = tok_;
    switch (t.kind) {
      case Tok::kEnd:
        Fail(Format(index_msg::kExpressionEnds, s_));
      case Tok::kNumber: {
        Next();
        TKeyValue v;
        v.Type = 'N';
        v.Number = std::strtod(t.text.c_str(), nullptr);
        const std::size_t dot = t.text.find('.');
        // For 12.50 the text has 5 characters and the dot is at index 2, so 5 - 2 - 1 = 2 places.
        v.Decimals = dot == std::string::npos ? 0 : static_cast<int>(t.text.size() - dot - 1);
        return Literal(std::move(v));
      }
      case Tok::kString: {
        Next();
        TKeyValue v;
        v.Text = t.text;
        return Literal(std::move(v));
      }
      case Tok::kLogical: {
        Next();
        TKeyValue v;
        v.Type = 'L';
        v.Logical = t.text == "T";
        return Literal(std::move(v));
      }
      case Tok::kDate: {
        Next();
        TKeyValue v;
        v.Type = 'D';
        std::string d = t.text;
        // With the blanks removed, { } counts as the blank date just like {}.
        d.erase(std::remove(d.begin(), d.end(), ' '), d.end());
        if (!d.empty()) {
          // A date that is not blank must have the form {^2024-01-31}, year first. A day that does
          // not exist fails here, at parse time, and not while keys are being built.
          int y = 0, m = 0, day = 0;
          if (d[0] != '^' || std::sscanf(d.c_str() + 1, "%d-%d-%d", &y, &m, &day) != 3 ||
              !TryEncodeDate(y, m, day, v.Date))
            Fail(Format(index_msg::kExpressionDate, t.text));
          v.BlankDate = false;
        }
        return Literal(std::move(v));
      }
      case Tok::kSymbol:
        if (t.text == "(") {
          // Parentheses start again at the loosest level and leave no node of their own, so a
          // field in parentheses is still seen as a plain field.
          Next();
          auto n = Or();
          Expect(")");
          return n;
        }
        Fail(Format(index_msg::kExpressionUnexpected, t.text));
      case Tok::kName:
        break;
    }
    Next();
    // The parenthesis decides between function and field, so a field may share its name with a
    // function such as YEAR.
    if (IsSymbol("("))
      return Call(t.text);
    const int field = table_.GetIndexOwnerFieldNo(t.text);
    if (field < 0)
      Fail(Format(index_msg::kExpressionUnknownField, t.text));
    const char field_type = table_.GetIndexOwnerFieldType(field);
    const char type = TypeOfField(field_type);
    if (type == 0)
      Fail(Format(index_msg::kExpressionFieldType, t.text, std::string(1, field_type)));
    auto n = std::make_unique<Node>();
    // The node keeps the field's number and width, not its name, so evaluation needs no lookup.
    // The tree is therefore tied to the table structure it was parsed against.
    n->op = Op::kField;
    n->type = type;
    n->field_no = field;
    n->length = type == 'C' ? table_.GetIndexOwnerFieldLength(field) : 0;
    // Currency fields count as having four places, whatever the table reports for them.
    n->decimals = field_type == 'Y' ? 4 : table_.GetIndexOwnerFieldDecimals(field);
    return n;
  }

  // An integer constant argument (lengths, positions): the result length depends on it.
  static int ConstInt(const Node& n, const char* fn) {
    if (n.op == Op::kLiteral && n.type == 'N')
      return static_cast<int>(n.literal.Number);
    // The lexer knows no signed numbers, so -1 arrives as a negation over a literal.
    if (n.op == Op::kNeg && n.args[0]->op == Op::kLiteral)
      return -static_cast<int>(n.args[0]->literal.Number);
    Fail(Format(index_msg::kExpressionConstant, fn));
  }

  // Entered with tok_ on the opening parenthesis. Parses the arguments, checks their number and
  // types, and fixes the result's type and width, which the evaluator later reads from the node.
  std::unique_ptr<Node> Call(const std::string& name) {
    const FnInfo* f = FindFunction(name);
    if (f == nullptr)
      Fail(Format(index_msg::kExpressionUnknownFunction, name));
    Next();  // (
    auto n = std::make_unique<Node>();
    n->op = Op::kCall;
    n->fn = f->fn;
    if (!IsSymbol(")")) {
      for (;;) {
        n->args.push_back(Or());
        if (!IsSymbol(","))
          break;
        Next();
      }
    }
    Expect(")");
    // Must come before the switch, which indexes the arguments on the strength of this range.
    const int argc = static_cast<int>(n->args.size());
    if (argc < f->min_args || argc > f->max_args)
      Fail(Format(index_msg::kExpressionArgCount, f->name, argc));
    auto& a = n->args;
    auto want = [&](int i, char type) { Want(*a[static_cast<std::size_t>(i)], type, f->name); };
    switch (f->fn) {
      case Fn::kUpper:
      case Fn::kLower:
      case Fn::kTrim:
      case Fn::kRTrim:
      case Fn::kLTrim:
      case Fn::kAllTrim:
        want(0, 'C');
        n->type = 'C';
        // The width is an upper bound. Trimming may shorten a value, but by how much differs from
        // record to record, so the full width is reserved.
        n->length = a[0]->length;
        break;
      case Fn::kLeft:
      case Fn::kRight:
        want(0, 'C');
        want(1, 'N');
        n->type = 'C';
        // LEFT(NAME, 30) on a field of 20 gives 20, and a negative count gives 0. The evaluator
        // takes the count from this length, so its cast to an unsigned size cannot see a negative
        // number.
        n->length = std::clamp(ConstInt(*a[1], f->name), 0, a[0]->length);
        break;
      case Fn::kSubStr: {
        want(0, 'C');
        want(1, 'N');
        n->type = 'C';
        const int start = ConstInt(*a[1], f->name);
        // What remains from the start position: width 10 and start 4 leave 10 - 4 + 1 = 7. A start
        // below 1 counts as 1, the same rule the evaluator applies.
        const int rest = std::max(0, a[0]->length - std::max(start, 1) + 1);
        if (argc == 3) {
          want(2, 'N');
          n->length = std::clamp(ConstInt(*a[2], f->name), 0, rest);
        } else {
          n->length = rest;
        }
        break;
      }
      case Fn::kPadL:
      case Fn::kPadR:
        want(0, 'C');
        want(1, 'N');
        if (argc == 3)
          want(2, 'C');
        n->type = 'C';
        // The width must be constant, but the optional fill text may be any character expression
        // and is evaluated per record.
        n->length = std::max(0, ConstInt(*a[1], f->name));
        break;
      case Fn::kStr:
        want(0, 'N');
        n->type = 'C';
        // Without further arguments STR gives 10 characters and no decimals.
        n->length = 10;
        if (argc >= 2) {
          want(1, 'N');
          n->length = std::max(0, ConstInt(*a[1], f->name));
        }
        if (argc == 3) {
          want(2, 'N');
          n->decimals = std::max(0, ConstInt(*a[2], f->name));
        }
        break;
      case Fn::kVal:
        want(0, 'C');
        n->type = 'N';
        n->decimals = 2;
        break;
      case Fn::kDToS:
        want(0, 'D');
        n->type = 'C';
        n->length = 8;
        break;
      case Fn::kDToC:
        want(0, 'D');
        n->type = 'C';
        // Both forms, yyyymmdd and mm/dd/yy, take eight characters.
        n->length = argc == 2 ? 8 : 8;
        break;
      case Fn::kCToD:
        want(0, 'C');
        n->type = 'D';
        break;
      case Fn::kYear:
      case Fn::kMonth:
      case Fn::kDay:
        // A date-time is accepted as well; for any other type the check for a date raises the
        // error.
        if (a[0]->type != 'T')
          want(0, 'D');
        n->type = 'N';
        break;
      case Fn::kAbs:
      case Fn::kInt:
      case Fn::kFloor:
      case Fn::kCeiling:
        want(0, 'N');
        n->type = 'N';
        n->decimals = f->fn == Fn::kAbs ? a[0]->decimals : 0;
        break;
      case Fn::kRound:
        want(0, 'N');
        want(1, 'N');
        n->type = 'N';
        n->decimals = std::max(0, ConstInt(*a[1], f->name));
        break;
      case Fn::kIif:
        want(0, 'L');
        // Which branch applies is known only per record, so both must have one type and the node
        // takes the larger width and the larger number of places.
        if (a[1]->type != a[2]->type)
          Fail(Format(index_msg::kExpressionType, f->name, TypeName(a[1]->type),
                      TypeName(a[2]->type)));
        n->type = a[1]->type;
        n->length = std::max(a[1]->length, a[2]->length);
        n->decimals = std::max(a[1]->decimals, a[2]->decimals);
        break;
      case Fn::kChr:
        want(0, 'N');
        n->type = 'C';
        n->length = 1;
        break;
      case Fn::kAsc:
      case Fn::kLen:
        want(0, 'C');
        n->type = 'N';
        break;
      case Fn::kEmpty:
        n->type = 'L';
        break;
      case Fn::kDeleted:
        n->type = 'L';
        break;
      case Fn::kRecNo:
        n->type = 'N';
        break;
      case Fn::kBinToC:
        want(0, 'N');
        n->type = 'C';
        n->length = 4;
        if (argc == 2) {
          n->length = ConstInt(*a[1], f->name);
          // These are the integer widths in bytes that the evaluator can build with its sign-bit
          // shift.
          if (n->length != 1 && n->length != 2 && n->length != 4)
            Fail(Format(index_msg::kExpressionConstant, f->name));
        }
        break;
      case Fn::kTToC: {
        if (a[0]->type != 'T')
          want(0, 'T');
        const int form = argc == 2 ? ConstInt(*a[1], f->name) : 0;
        if (form != 0 && form != 1)
          Fail(Format(index_msg::kExpressionConstant, f->name));
        n->type = 'C';
        // Form 1 is yyyymmddhhmmss, 14 characters. The default is mm/dd/yy hh:mm:ss AM, which is 8
        // + 1 + 8 + 1 + 2 = 20.
        n->length = form == 1 ? 14 : 20;
        n->decimals = form;
        break;
      }
    }
    return n;
  }

  // A reference, so the caller's text has to outlive the parser.
  const std::string& s_;
  std::size_t pos_ = 0;
  Token tok_;
  TDBFIndexOwner& table_;
};

// ---------------------------------------------------------------- evaluation

std::string RightTrimmed(const std::string& s) {
  // Blanks alone are trimmed; tabs and zero bytes count as content. A text of nothing but blanks
  // becomes empty.
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
std::string LeftTrimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}
// Pads with blanks or cuts on the right to exactly the given length; a negative length counts as
// zero.
std::string Fit(std::string s, int length) {
  s.resize(static_cast<std::size_t>(std::max(length, 0)), ' ');
  return s;
}

// Half away from zero at `places`, as the writers round: the nudge keeps a value such as
// 2.675 (2.67499... as a double) rounding as written.
double RoundHalfAway(double x, int places) {
  const double p = std::pow(10.0, places);
  const double v = x * p;
  // Example: 1.005 * 100 is 100.49999999999999 as a double. The nudge of about 1e-10 lifts it over
  // 100.5, so it rounds to 101 and the result is 1.01. copysign makes -1.005 go to -1.01 in the
  // same way.
  const double r = std::round(v + std::copysign(std::fabs(v) * 1e-12, v));
  return r / p;
}

// Compares as if the shorter text were padded with blanks, so "AB" equals "AB  ". memcmp treats
// bytes as unsigned, so the order is that of the byte values and not of a language.
int CompareText(const std::string& a, const std::string& b) {
  const std::size_t n = std::max(a.size(), b.size());
  const std::string pa = Fit(a, static_cast<int>(n));
  const std::string pb = Fit(b, static_cast<int>(n));
  const int c = std::memcmp(pa.data(), pb.data(), n);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Expects both values to have the same type, which the parser has ensured. False sorts before
// true.
int CompareValues(const TKeyValue& a, const TKeyValue& b) {
  switch (a.Type) {
    case 'C':
      return CompareText(a.Text, b.Text);
    case 'N':
      return a.Number < b.Number ? -1 : a.Number > b.Number ? 1 : 0;
    case 'L':
      return a.Logical == b.Logical ? 0 : a.Logical ? 1 : -1;
    default: {
      const double x = a.BlankDate ? 0 : a.Date;
      const double y = b.BlankDate ? 0 : b.Date;
      // A blank date sorts before any real one, and two blank dates are equal.
      if (a.BlankDate != b.BlankDate)
        return a.BlankDate ? -1 : 1;
      return x < y ? -1 : x > y ? 1 : 0;
    }
  }
}

TKeyValue NumberValue(double x, int decimals) {
  TKeyValue v;
  v.Type = 'N';
  v.Number = x;
  v.Decimals = decimals;
  return v;
}
TKeyValue TextValue(std::string s) {
  TKeyValue v;
  v.Text = std::move(s);
  return v;
}
TKeyValue LogicalValue(bool b) {
  TKeyValue v;
  v.Type = 'L';
  v.Logical = b;
  return v;
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Walks the tree for one record. It holds references to the record and the case map, so both must
// outlive it.
class Evaluator {
 public:
  Evaluator(TKeyRecord& record, const TKeyCaseMap& case_map)
      : record_(record), case_map_(case_map) {}

  // Leaves, calls, negation and the logical operators return from the first switch. What gets past
  // it has two operands, which is why both can be evaluated unconditionally below.
  TKeyValue Eval(const Node& n) {
    switch (n.op) {
      case Op::kLiteral:
        return n.literal;
      case Op::kField: {
        TKeyValue v = record_.KeyFieldValue(n.field_no);
        // Restores the declared width in case the record delivers shorter text. Otherwise the
        // parts after it in a concatenated key would shift from record to record.
        if (v.Type == 'C' && !v.Null)
          v.Text = Fit(std::move(v.Text), n.length);
        return v;
      }
      case Op::kCall:
        return Call(n);
      case Op::kNot:
        return LogicalValue(!Eval(*n.args[0]).Logical);
      case Op::kAnd:
        // The right side is not evaluated when the left is false, so an error it would raise does
        // not occur. Or works the same way when the left is true.
        return LogicalValue(Eval(*n.args[0]).Logical && Eval(*n.args[1]).Logical);
      case Op::kOr:
        return LogicalValue(Eval(*n.args[0]).Logical || Eval(*n.args[1]).Logical);
      case Op::kNeg:
        return NumberValue(-Eval(*n.args[0]).Number, n.decimals);
      default:
        break;
    }
    const TKeyValue a = Eval(*n.args[0]);
    const TKeyValue b = Eval(*n.args[1]);
    switch (n.op) {
      case Op::kAdd:
      case Op::kSub: {
        const bool plus = n.op == Op::kAdd;
        if (n.type == 'C') {
          TKeyValue r;
          r.Null = a.Null || b.Null;
          if (plus) {
            r.Text = a.Text + b.Text;
          } else {
            // The left side's trailing blanks move to the end.
            const std::string t = RightTrimmed(a.Text);
            // "AB  " minus "CD" gives "ABCD" and two blanks: the total stays 4 + 2 = 6, as the
            // parser computed.
            r.Text = Fit(t + b.Text, static_cast<int>(a.Text.size() + b.Text.size()));
          }
          return r;
        }
        if (n.type == 'D') {
          // The number of days may stand on either side of a plus, so the date operand is picked
          // by type.
          const TKeyValue& date = a.Type == 'D' ? a : b;
          const double days = a.Type == 'D' ? b.Number : a.Number;
          TKeyValue r = date;
          // A blank date stays blank whatever is added to it.
          if (!r.BlankDate)
            r.Date += plus ? days : -days;
          return r;
        }
        if (a.Type == 'D') {
          if (a.BlankDate || b.BlankDate)
            return NumberValue(0, 0);
          // Flooring drops any time of day, so the difference is a whole number of days.
          return NumberValue(std::floor(a.Date) - std::floor(b.Date), 0);
        }
        TKeyValue r = NumberValue(plus ? a.Number + b.Number : a.Number - b.Number, n.decimals);
        r.Null = a.Null || b.Null;
        return r;
      }
      case Op::kMul:
        return NumberValue(a.Number * b.Number, n.decimals);
      case Op::kDiv:
        // Division by zero gives 0 and not infinity, so the record still gets a usable key.
        return NumberValue(b.Number == 0 ? 0 : a.Number / b.Number, n.decimals);
      case Op::kMod:
        // The result takes the sign of the divisor: -7 % 3 is -7 - 3 * -3 = 2, where fmod would
        // give -1.
        return NumberValue(
            b.Number == 0 ? 0 : a.Number - b.Number * std::floor(a.Number / b.Number), n.decimals);
      case Op::kEq:
        if (a.Type == 'C') {
          // Not exact: the left side is compared over the right side's length.
          if (b.Text.empty())
            return LogicalValue(true);
          // So "SMITH" = "SM" holds, while "SM" = "SMITH" does not.
          return LogicalValue(a.Text.size() >= b.Text.size() &&
                              a.Text.compare(0, b.Text.size(), b.Text) == 0);
        }
        return LogicalValue(CompareValues(a, b) == 0);
      case Op::kExactEq:
        return LogicalValue(CompareValues(a, b) == 0);
      case Op::kNe:
        return LogicalValue(CompareValues(a, b) != 0);
      case Op::kLt:
        return LogicalValue(CompareValues(a, b) < 0);
      case Op::kLe:
        return LogicalValue(CompareValues(a, b) <= 0);
      case Op::kGt:
        return LogicalValue(CompareValues(a, b) > 0);
      case Op::kGe:
        return LogicalValue(CompareValues(a, b) >= 0);
      case Op::kContains:
        // Tests whether the left text occurs inside the right one, byte for byte. An empty left
        // text is found in any text.
        return LogicalValue(b.Text.find(a.Text) != std::string::npos);
      default:
        break;
    }
    return {};
  }

 private:
  // Maps byte by byte through the table. On a multi-byte page, pure ASCII text still passes;
  // anything else raises an error, because changing single bytes would damage the characters.
  std::string Map(std::string s, bool upper) const {
    if (!case_map_.MultiBytePage.empty() && std::any_of(s.begin(), s.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x80;
        }))
      throw EDatabaseError(Format(index_msg::kExpressionCaseMultiByte, upper ? "UPPER" : "LOWER",
                                  case_map_.MultiBytePage));
    const auto& m = upper ? case_map_.Upper : case_map_.Lower;
    for (char& c : s)
      c = static_cast<char>(m[static_cast<std::uint8_t>(c)]);
    return s;
  }

  int IntArg(const Node& n, std::size_t i) { return static_cast<int>(Eval(*n.args[i]).Number); }

  TKeyValue Call(const Node& n) {
    // These three are handled before the first argument is evaluated: two of them have none, and
    // IIF must evaluate just the branch it chooses.
    switch (n.fn) {
      case Fn::kDeleted:
        return LogicalValue(record_.KeyRecordDeleted());
      case Fn::kRecNo:
        return NumberValue(record_.KeyRecordNo(), 0);
      case Fn::kIif:
        return Eval(*n.args[0]).Logical ? Eval(*n.args[1]) : Eval(*n.args[2]);
      default:
        break;
    }
    const TKeyValue a = Eval(*n.args[0]);
    TKeyValue r;
    // Results built in r carry the null flag of the first argument.
    r.Null = a.Null;
    switch (n.fn) {
      case Fn::kUpper:
      case Fn::kLower:
        r.Text = Map(a.Text, n.fn == Fn::kUpper);
        return r;
      case Fn::kTrim:
      case Fn::kRTrim:
        // Trimmed text is shorter; only the whole key is padded back to its length.
        r.Text = RightTrimmed(a.Text);
        return r;
      case Fn::kLTrim:
        r.Text = LeftTrimmed(a.Text);
        return r;
      case Fn::kAllTrim:
        r.Text = LeftTrimmed(RightTrimmed(a.Text));
        return r;
      case Fn::kLeft:
        r.Text = a.Text.substr(0, static_cast<std::size_t>(n.length));
        return r;
      case Fn::kRight: {
        // The text can be shorter than the count, for example after TRIM. Without the limit the
        // subtraction below would wrap around.
        const std::size_t k = std::min(a.Text.size(), static_cast<std::size_t>(n.length));
        r.Text = a.Text.substr(a.Text.size() - k);
        return r;
      }
      case Fn::kSubStr: {
        // Positions count from 1 in the expression and from 0 here. A start behind the end gives
        // empty text, where substr would throw.
        const std::size_t start = static_cast<std::size_t>(std::max(IntArg(n, 1), 1) - 1);
        r.Text = start < a.Text.size() ? a.Text.substr(start, static_cast<std::size_t>(n.length))
                                       : std::string();
        return r;
      }
      case Fn::kPadL:
      case Fn::kPadR: {
        const char pad = n.args.size() == 3 ? Fill(Eval(*n.args[2]).Text) : ' ';
        // Both functions cut text that is too long on the right, so PADL("12345", 3) is "123".
        // After the cut the fill count cannot be negative: PADL("7", 3, "0") gets two zeros and
        // becomes "007".
        std::string t =
            a.Text.substr(0, std::min(a.Text.size(), static_cast<std::size_t>(n.length)));
        const std::string fill(static_cast<std::size_t>(n.length) - t.size(), pad);
        r.Text = n.fn == Fn::kPadL ? fill + t : t + fill;
        return r;
      }
      case Fn::kStr:
        r.Text = KeyStr(a.Number, n.length, n.decimals);
        return r;
      case Fn::kVal:
        // strtod stops at the first character that does not fit, so "12AB" gives 12, and text
        // without a leading number gives 0.
        return NumberValue(std::strtod(LeftTrimmed(a.Text).c_str(), nullptr), n.decimals);
      case Fn::kDToS: {
        // Blanks sort before digits, so records without a date come first in the index.
        if (a.BlankDate)
          return TextValue(std::string(8, ' '));
        int y = 0, m = 0, d = 0;
        DecodeDate(a.Date, y, m, d);
        // Year first with leading zeros, so comparing the text byte by byte gives the order of the
        // dates.
        r.Text = Digits(y, 4) + Digits(m, 2) + Digits(d, 2);
        return r;
      }
      case Fn::kDToC: {
        if (a.BlankDate)
          return TextValue("  /  /  ");
        int y = 0, m = 0, d = 0;
        DecodeDate(a.Date, y, m, d);
        if (n.args.size() == 2) {
          r.Text = Digits(y, 4) + Digits(m, 2) + Digits(d, 2);
        } else {
          // Month first with a two-digit year: 31 January 2024 becomes 01/31/24. This form does
          // not sort by date across months and years.
          r.Text = Digits(m, 2) + "/" + Digits(d, 2) + "/" + Digits(y % 100, 2);
        }
        return r;
      }
      case Fn::kCToD: {
        TKeyValue v;
        v.Type = 'D';
        int m = 0, d = 0, y = 0;
        if (std::sscanf(a.Text.c_str(), "%d/%d/%d", &m, &d, &y) == 3) {
          // A year below 100 is placed in the 1900s, so 01/31/99 is 1999. A date that does not
          // exist gives a blank one, not an error.
          if (y < 100)
            y += 1900;
          v.BlankDate = !TryEncodeDate(y, m, d, v.Date);
        }
        return v;
      }
      case Fn::kYear:
      case Fn::kMonth:
      case Fn::kDay: {
        if (a.BlankDate)
          return NumberValue(0, 0);
        int y = 0, m = 0, d = 0;
        // The floor removes the time of day, so a date-time and a plain date take the same path. A
        // blank date has already returned 0.
        DecodeDate(std::floor(a.Date), y, m, d);
        return NumberValue(n.fn == Fn::kYear ? y : n.fn == Fn::kMonth ? m : d, 0);
      }
      case Fn::kAbs:
        return NumberValue(std::fabs(a.Number), n.decimals);
      case Fn::kInt:
        // Cuts toward zero: -2.5 gives -2 here and -3 in FLOOR.
        return NumberValue(std::trunc(a.Number), 0);
      case Fn::kFloor:
        return NumberValue(std::floor(a.Number), 0);
      case Fn::kCeiling:
        return NumberValue(std::ceil(a.Number), 0);
      case Fn::kRound:
        return NumberValue(RoundHalfAway(a.Number, n.decimals), n.decimals);
      case Fn::kChr:
        // Keeps the low eight bits, so 321 gives byte 65, the letter A.
        r.Text = std::string(1, static_cast<char>(static_cast<int>(a.Number) & 0xFF));
        return r;
      case Fn::kAsc:
        // The unsigned cast gives bytes from 0x80 up as 128 to 255 and not as negative numbers.
        return NumberValue(a.Text.empty() ? 0 : static_cast<std::uint8_t>(a.Text[0]), 0);
      case Fn::kLen:
        // Counts the bytes actually present. A field was padded when read, so LEN of a field gives
        // its width, while LEN(TRIM(NAME)) gives the used part.
        return NumberValue(static_cast<double>(a.Text.size()), 0);
      case Fn::kEmpty:
        switch (a.Type) {
          case 'C':
            return LogicalValue(RightTrimmed(a.Text).empty());
          case 'N':
            return LogicalValue(a.Number == 0);
          case 'L':
            return LogicalValue(!a.Logical);
          default:
            return LogicalValue(a.BlankDate);
        }
      case Fn::kBinToC: {
        // Big-endian two's complement with the sign bit flipped: sorts as the number.
        const std::int64_t v = static_cast<std::int64_t>(std::trunc(a.Number));
        const int bytes = n.length;
        // With two bytes, 5 becomes 80 05 and -1 becomes 7F FF, so the negative number compares
        // lower byte by byte.
        std::uint64_t u = static_cast<std::uint64_t>(v) ^ (1ULL << (bytes * 8 - 1));
        r.Text.resize(static_cast<std::size_t>(bytes));
        // Fills from the last byte backwards, taking the lowest eight bits each time, so the most
        // significant byte ends up first.
        for (int i = bytes - 1; i >= 0; --i, u >>= 8)
          r.Text[static_cast<std::size_t>(i)] = static_cast<char>(u & 0xFF);
        return r;
      }
      case Fn::kTToC: {
        if (a.BlankDate) {
          // Each blank form has the width of its filled counterpart, 14 or 20 characters.
          r.Text = n.decimals == 1 ? std::string(14, ' ') : "  /  /     :  :     ";
          return r;
        }
        int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDateTime(a.Date, y, m, d, h, mi, s, ms);
        if (n.decimals == 1) {
          r.Text = Digits(y, 4) + Digits(m, 2) + Digits(d, 2) + Digits(h, 2) + Digits(mi, 2) +
                   Digits(s, 2);
        } else {
          // Twelve-hour clock: hour 0 shows as 12 AM, 12 as 12 PM and 13 as 01 PM.
          const int h12 = h % 12 == 0 ? 12 : h % 12;
          r.Text = Digits(m, 2) + "/" + Digits(d, 2) + "/" + Digits(y % 100, 2) + " " +
                   Digits(h12, 2) + ":" + Digits(mi, 2) + ":" + Digits(s, 2) + " " +
                   (h < 12 ? "AM" : "PM");
        }
        return r;
      }
      default:
        break;
    }
    return r;
  }

  static char Fill(const std::string& s) { return s.empty() ? ' ' : s[0]; }

  TKeyRecord& record_;
  const TKeyCaseMap& case_map_;
};

// Searches the whole subtree, including function arguments, and stops at the first hit.
bool NodeUsesField(const Node& n, int field_no) {
  if (n.op == Op::kField && n.field_no == field_no)
    return true;
  return std::any_of(n.args.begin(), n.args.end(),
                     [&](const auto& a) { return NodeUsesField(*a, field_no); });
}

}  // namespace

// ---------------------------------------------------------------- TKeyExpression

std::string KeyStr(double value, int length, int decimals) {
  if (length <= 0)
    return std::string();
  // Gives up decimals one at a time until the number fits: 123.456 with length 5 and 2 places is
  // first 123.46, six characters, then 123.5, which fits. Each round starts from the original
  // value, so rounding errors do not add up.
  for (int places = std::max(decimals, 0); places >= 0; --places) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", places, RoundHalfAway(value, places));
    std::string t = buf;
    // Removes the sign from a value that rounded to zero: -0.001 with two places would print as
    // -0.00. Otherwise equal zeros would yield different keys.
    if (t == "-0" ||
        (t.size() > 1 && t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos))
      t = t.substr(1);
    if (static_cast<int>(t.size()) <= length)
      return std::string(static_cast<std::size_t>(length) - t.size(), ' ') + t;
  }
  // Not even the whole part fits, so the field is filled with asterisks: 12345 in three characters
  // gives ***.
  return std::string(static_cast<std::size_t>(length), '*');
}

// Defined here because destroying the tree needs the complete Node type, which exists only in this
// source.
TKeyExpression::~TKeyExpression() = default;

// The one way to a usable expression: root_ is set here, and the other methods dereference it
// without a test. Errors in the text leave as EDatabaseError and the half-built object is freed.
// The table is consulted during parsing and not kept, while the case map is copied.
std::unique_ptr<TKeyExpression> TKeyExpression::Parse(const std::string& text,
                                                      TDBFIndexOwner& table,
                                                      const TKeyCaseMap& case_map) {
  std::unique_ptr<TKeyExpression> e(new TKeyExpression());
  e->text_ = text;
  e->case_map_ = case_map;
  Parser p(text, table);
  e->root_ = p.ParseAll();
  return e;
}

char TKeyExpression::ResultType() const {
  return root_->type;
}
int TKeyExpression::ResultLength() const {
  return root_->length;
}
// Gives the field number when the whole expression is a single field, otherwise -1.
int TKeyExpression::PlainField() const {
  return root_->op == Op::kField ? root_->field_no : -1;
}

// Finds the field whose content starts the key and reports in kind how it is used: 0 as it stands,
// 1 under UPPER, 2 under TRIM or RTRIM, 3 as the first part of a concatenation. On -1 kind is left
// untouched, so callers must test the result first.
int TKeyExpression::LeadingField(int& kind) const {
  const Node* n = root_.get();
  if (n->op == Op::kField) {
    kind = 0;
    return n->field_no;
  }
  if (n->op == Op::kCall && (n->fn == Fn::kUpper || n->fn == Fn::kTrim || n->fn == Fn::kRTrim) &&
      n->args[0]->op == Op::kField) {
    kind = n->fn == Fn::kUpper ? 1 : 2;
    return n->args[0]->field_no;
  }
  if (n->op == Op::kAdd && n->type == 'C') {
    // Concatenation nests to the left: A + B + C is (A + B) + C, so following the first operand
    // leads to A. A minus node ends the walk, because it moves the blanks of its left side.
    while (n->op == Op::kAdd && n->type == 'C')
      n = n->args[0].get();
    if (n->op == Op::kField) {
      kind = 3;
      return n->field_no;
    }
  }
  return -1;
}

bool TKeyExpression::UsesField(int field_no) const {
  return NodeUsesField(*root_, field_no);
}

TKeyValue TKeyExpression::Evaluate(TKeyRecord& record) const {
  Evaluator ev(record, case_map_);
  TKeyValue v = ev.Eval(*root_);
  // Trimmed parts can make the joined text shorter than planned. Padding the finished key restores
  // the fixed width.
  if (v.Type == 'C')
    v.Text = Fit(std::move(v.Text), root_->length);
  return v;
}

// Reads the logical member without checking the type, so it has meaning for expressions whose
// ResultType is L.
bool TKeyExpression::IsTrue(TKeyRecord& record) const {
  Evaluator ev(record, case_map_);
  return ev.Eval(*root_).Logical;
}

}  // namespace xb
