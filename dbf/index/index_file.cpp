/*
 * Supplies what the index formats have in common: entry paths, key comparison, key type tables,
 * the parser for stored key expressions, dBASE numeric keys and the decision whether a tag can be
 * evaluated. TDBFIndexFile keeps the owner table, the file stream and one parsed expression per
 * tag. Its tree operations throw until a format class overrides them, while many queries about a
 * tag have a neutral default. An expression is first read in the simple function-and-field form,
 * and CompileTag later attaches the compiled key and filter once type and length agree with the
 * tag. The owner table may be null, and then fields are not found and tags are not evaluable.
 */
#include "dbf/index/index_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/messages.h"

namespace xb {

// ---------------------------------------------------------------- entry paths

PDBFLinkedListEntry LinkedListRoot(PDBFLinkedListEntry path) {
  if (path == nullptr)
    return nullptr;
  // A path is a doubly linked list with the root at the Parent end, so the climb works from
  // whichever node the caller holds.
  while (path->Parent != nullptr)
    path = path->Parent;
  return path;
}

// The counterpart of LinkedListRoot: follows Child links down to the entry level. Null gives null.
PDBFLinkedListEntry LinkedListLeaf(PDBFLinkedListEntry path) {
  if (path == nullptr)
    return nullptr;
  while (path->Child != nullptr)
    path = path->Child;
  return path;
}

// Copies the whole path from the root down, even when given an inner node, and returns the copy of
// the node that was passed in. The caller owns the new list and releases it with FreeLinkedList.
PDBFLinkedListEntry CloneLinkedList(PDBFLinkedListEntry path) {
  PDBFLinkedListEntry from = LinkedListRoot(path);
  PDBFLinkedListEntry last = nullptr;
  PDBFLinkedListEntry copy_of_path = nullptr;
  for (; from != nullptr; from = from->Child) {
    auto* node = new TDBFLinkedListEntry(*from);
    // The copy constructor also took over the links of the source node. Both are reset, or the
    // clone would lead back into the original path and freeing one would break the other. Child is
    // filled in when the next node is copied.
    node->Parent = last;
    node->Child = nullptr;
    if (last != nullptr)
      last->Child = node;
    last = node;
    if (from == path)
      copy_of_path = node;
  }
  // A path is handed around by its leaf, but a clone of an inner node keeps its place.
  return copy_of_path != nullptr ? copy_of_path : last;
}

// Frees the complete path whichever of its nodes is passed, and nulls the caller's pointer, so a
// second call does nothing. Other pointers into the same path are left dangling.
void FreeLinkedList(PDBFLinkedListEntry& path) {
  if (path == nullptr)
    return;
  PDBFLinkedListEntry node = LinkedListLeaf(path);
  while (node != nullptr) {
    // The parent has to be read before the node holding the link is deleted.
    PDBFLinkedListEntry parent = node->Parent;
    delete node;
    node = parent;
  }
  path = nullptr;
}

// ---------------------------------------------------------------- comparers and tables

int CompareBytes(const std::uint8_t* p1, const std::uint8_t* p2, int len) {
  // All `len` bytes count, zeros included, unlike CompareChars. The bytes are unsigned, so 0x80
  // and above sort after ASCII.
  for (int i = 0; i < len; ++i) {
    if (p1[i] != p2[i])
      return p1[i] < p2[i] ? -1 : 1;
  }
  return 0;
}

// Orders text as strncmp does: unsigned bytes, ending at a zero that both sides share. With "AB",
// a zero and then different bytes the result is 0, because what follows the zero is ignored.
int CompareChars(const std::uint8_t* p1, const std::uint8_t* p2, int len) {
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Every search, insert and sort of a text tag lands here: eight bytes at a time, the
    // lowest address in the lowest bits.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t a, b;
      // memcpy reads the words without needing the keys to be aligned, which key data inside a
      // node need not be.
      std::memcpy(&a, p1 + i, 8);
      std::memcpy(&b, p2 + i, 8);
      // The lowest marked byte is the first zero byte of `a` (marks above it may be false).
      const std::uint64_t zeros = (a - kOnes) & ~a & kHighs;
      // Equal words that contain a zero end both strings here, so later bytes must not be looked
      // at.
      if (a == b) {
        if (zeros != 0)
          return 0;
        continue;
      }
      // The lowest set bit of the xor lies in the first differing byte. For "ABC" against "ABD"
      // that is bit 16, and 16 / 8 gives index 2.
      const int diff = std::countr_zero(a ^ b) / 8;
      // Before the first difference both sides are equal, so a zero in `a` there is a zero in `b`
      // too and the texts are equal. A zero exactly at the difference is no shared end: the
      // shorter text sorts first through the byte comparison below.
      if (zeros != 0 && std::countr_zero(zeros) / 8 < diff)
        return 0;  // a zero pair first
      return p1[i + diff] < p2[i + diff] ? -1 : 1;
    }
  }
  // Takes the last bytes that do not fill a word, or the whole key on a big-endian machine, under
  // the same rules.
  for (; i < len; ++i) {
    if (p1[i] != p2[i])
      return p1[i] < p2[i] ? -1 : 1;
    if (p1[i] == 0)
      return 0;
  }
  return 0;
}

// Maps a field type to the key type of its MDX tag, with 0 meaning that such a field has none. 'F'
// gives 0 here but shares the 'N' key in MDXKeyTypeV3.
char MDXKeyTypeV2(char field_type) {
  switch (field_type) {
    case 'C':
      return 'C';
    case 'N':
      return 'N';
    case 'D':
      return 'D';
    default:
      return 0;
  }
}

char MDXKeyTypeV3(char field_type) {
  switch (field_type) {
    case 'C':
      return 'C';
    case 'N':
    case 'F':
      return 'N';
    case 'D':
      return 'D';
    case '@':
      return '@';
    case 'I':
      return 'I';
    case '+':
      return '+';
    case 'O':
      return 'O';
    default:
      return 0;
  }
}

// CDX tags mostly carry the field type itself as key type. A result of 0 means the field cannot be
// a key.
char CDXKeyType(char field_type) {
  switch (field_type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
    case 'I':
    case 'Y':
    case 'T':
    case 'B':
    case 'Q':
    case 'V':
    case 'L':  // real CDX files index logical fields too (one byte, 'T' / 'F')
      return field_type;
    // These three types are keyed as 'I'; CompileTag makes the same replacement when it takes the
    // type from the field.
    case 'G':
    case 'P':
    case 'W':
      return 'I';
    default:
      return 0;
  }
}

// Gives 0 for key types whose length this table does not fix, such as 'C', where the length
// depends on the field.
int KeyLengthOfType(char key_type) {
  switch (key_type) {
    case 'N':
      return 12;
    case 'D':
      return 8;
    case '@':
      return 8;
    case 'I':
      return 4;
    case '+':
      return 4;
    case 'O':
      return 8;
    case 'B':
      return 8;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- construction

TDBFIndexFile::TDBFIndexFile(TFileSystem& file_system, const std::string& file_name,
                             TDBFIndexOwner* table, bool new_file, const TIndexFieldArray&)
    : table_(table), file_name_(file_name), file_system_(file_system) {
  // An existing file is opened at once. A new one gets its stream from CreateStream, so until then
  // `stream_` is empty.
  if (!new_file && !file_name.empty())
    OpenStream();
}

TDBFIndexFile::~TDBFIndexFile() = default;

// Does nothing when a stream is already open. The owner table decides between read-only and
// read-write; without a table the file is opened for writing too.
void TDBFIndexFile::OpenStream() {
  if (stream_)
    return;
  const bool read_only = table_ != nullptr && table_->GetIndexOwnerReadOnly();
  stream_ =
      file_system_.OpenFile(file_name_, read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite);
}

// A negative tag number or a missing table counts as not stale, so callers may pass the result of
// a failed lookup.
bool TDBFIndexFile::GetIndexIsStale(int tag_no) {
  return tag_no >= 0 && table_ != nullptr && table_->GetIndexOwnerTagStale(tag_no);
}

void TDBFIndexFile::CreateStream() {
  // The old stream is released before the file is created anew under the same name. If creation
  // throws, the object is left without a stream.
  stream_.reset();
  stream_ = file_system_.OpenFile(file_name_, OpenMode::kCreate);
}

namespace {
// [[noreturn]] lets the stubs below that return a value end in this call without a return
// statement.
[[noreturn]] void Abstract() {
  throw EAssertionFailed("Abstract error");
}
}  // namespace

int TDBFIndexFile::Compare(const std::uint8_t*, const std::uint8_t*, char, int) {
  Abstract();
}
void TDBFIndexFile::SeekBlock(int) {
  Abstract();
}
void TDBFIndexFile::ReadBlock(int, TBytes&) {
  Abstract();
}
void TDBFIndexFile::WriteBlock(int, const TBytes&) {
  Abstract();
}
void TDBFIndexFile::Open() {
  Abstract();
}
// Clearing the expressions makes GetIndexExpression assert for each tag number until the list is
// filled again.
void TDBFIndexFile::Close() {
  ForgetNodes();
  stream_.reset();
  expressions_.clear();
}
void TDBFIndexFile::ZapIndex() {
  Abstract();
}
int TDBFIndexFile::GetIndexNo(const std::string&) {
  Abstract();
}
// With a count of 0, GetIndexNameExists answers false without reaching the GetIndexName stub that
// throws.
int TDBFIndexFile::GetIndexCount() {
  return 0;
}
std::string TDBFIndexFile::GetIndexName(int) {
  Abstract();
}
bool TDBFIndexFile::GetIndexIsValid(int) {
  return false;
}
bool TDBFIndexFile::GetIndexIsDescending(int) {
  return false;
}
bool TDBFIndexFile::GetIndexIsUnique(int) {
  return false;
}
char TDBFIndexFile::GetIndexKeyType(int) {
  Abstract();
}
int TDBFIndexFile::GetIndexKeyLength(int) {
  Abstract();
}
bool TDBFIndexFile::GetIndexNullable(int) {
  return false;
}
void TDBFIndexFile::GetIndexFields(std::vector<std::string>&) {
  Abstract();
}
void TDBFIndexFile::AddIndex(int, const std::string&, const std::string&) {
  Abstract();
}
void TDBFIndexFile::DeleteIndex(const std::string&) {
  Abstract();
}
bool TDBFIndexFile::IncEntryNo(PDBFLinkedListEntry, int) {
  Abstract();
}
bool TDBFIndexFile::DecEntryNo(PDBFLinkedListEntry, int) {
  Abstract();
}
PDBFLinkedListEntry TDBFIndexFile::GetLeftmostEntry(int) {
  Abstract();
}
PDBFLinkedListEntry TDBFIndexFile::GetRightmostEntry(int) {
  Abstract();
}
PDBFLinkedListEntry TDBFIndexFile::FindFirstEntry(int, const std::uint8_t*, bool&) {
  Abstract();
}
PDBFLinkedListEntry TDBFIndexFile::FindLastEntry(int, const std::uint8_t*, bool&) {
  Abstract();
}
PDBFLinkedListEntry TDBFIndexFile::GetEqualRightEntry(PDBFLinkedListEntry, int, bool&,
                                                      const std::uint8_t*) {
  Abstract();
}
void TDBFIndexFile::FillListByEntries(PDBFLinkedListEntry, PDBFLinkedListEntry, std::vector<int>&,
                                      int) {
  Abstract();
}
// Unlike its neighbours this default does nothing instead of throwing, so a format without an
// override leaves the list as it was.
void TDBFIndexFile::CheckPathByEntries(PDBFLinkedListEntry, PDBFLinkedListEntry,
                                       std::vector<PDBFLinkedListEntry>&, int) {}
PDBFLinkedListEntry TDBFIndexFile::Find(PDBFLinkedListEntry, int, bool&, const std::uint8_t*, int) {
  Abstract();
}
void TDBFIndexFile::Add(int, int, const std::uint8_t*) {
  Abstract();
}
void TDBFIndexFile::Delete(int, int, const std::uint8_t*) {
  Abstract();
}

bool TDBFIndexFile::GetIndexIsEvaluable(int) {
  return false;
}
TIndexFilterKind TDBFIndexFile::GetIndexFilterKind(int) {
  return ifkNone;
}
std::string TDBFIndexFile::GetIndexKeyExpression(int) {
  return std::string();
}
std::string TDBFIndexFile::GetIndexFilterExpression(int) {
  return std::string();
}
std::string TDBFIndexFile::GetIndexNotEvaluableReason(int) {
  return "no index file";
}

// ---------------------------------------------------------------- key expressions

namespace {

// The order matters: position plus one becomes the Kind of an expression, so ABS is 1 and VAL is
// 15. Moving a name changes the stored kind, and adding one also needs the loop bound in the lexer
// raised.
const char* const kFunctionNames[] = {"ABS",  "ALLTRIM", "CHR",   "INT",   "FLOOR",
                                      "LEFT", "LOWER",   "LTRIM", "RIGHT", "ROUND",
                                      "STR",  "SUBSTR",  "TRIM",  "UPPER", "VAL"};

enum class TokKind { kEnd, kIdent, kKeyword, kNumber, kString, kSymbol };

struct Token {
  TokKind kind = TokKind::kEnd;
  std::string text;
  int keyword = 0;  // kind of the function for kKeyword
};

// The expression lexer: identifiers, numbers, quoted strings and single symbols;
// blanks and comments are dropped, the 15 function names are keywords.
class ExprLexer {
 public:
  explicit ExprLexer(const std::string& text) : s_(text) {}

  // Returns the next token and moves past it. At the end of the text it returns kEnd with empty
  // text, as often as it is called.
  Token Next() {
    SkipBlanks();
    Token t;
    if (pos_ >= s_.size())
      return t;
    const char c = s_[pos_];
    // Bytes from 0x80 up count as letters, which keeps field names with national characters in one
    // piece. The casts are needed because isalpha is undefined for negative char values.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
        static_cast<unsigned char>(c) >= 0x80) {
      std::size_t b = pos_;
      while (pos_ < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
              static_cast<unsigned char>(s_[pos_]) >= 0x80)) {
        ++pos_;
      }
      t.text = s_.substr(b, pos_ - b);
      t.kind = TokKind::kIdent;
      // Only this copy is changed to upper case; the token keeps its own spelling for the field
      // lookup.
      std::string up = t.text;
      for (char& ch : up)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (int i = 0; i < 15; ++i) {
        if (up == kFunctionNames[i]) {
          t.kind = TokKind::kKeyword;
          t.keyword = i + 1;
        }
      }
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t b = pos_;
      // No sign is taken and dots are not counted: "-5" gives the symbol "-" and then 5, while
      // "1.2.3" is a single token.
      while (pos_ < s_.size() &&
             (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
        ++pos_;
      }
      t.text = s_.substr(b, pos_ - b);
      t.kind = TokKind::kNumber;
      return t;
    }
    // Four opening marks are accepted, and "[" is closed by "]". There is no escape inside a
    // string, and an unclosed one runs to the end of the text.
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      const char close = c == '[' ? ']' : c;
      std::size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != close)
        ++pos_;
      t.text = s_.substr(b, pos_ - b);
      if (pos_ < s_.size())
        ++pos_;
      t.kind = TokKind::kString;
      return t;
    }
    t.text = std::string(1, c);
    t.kind = TokKind::kSymbol;
    ++pos_;
    return t;
  }

  // Only blanks remain.
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }

 private:
  void SkipBlanks() {
    // Blanks and comments may alternate, so the loop repeats until neither is found.
    for (;;) {
      while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
        ++pos_;
      // compare() throws if pos_ lies past the end, so each step in this class must keep it at or
      // below the size. An unclosed comment therefore stops exactly at the size.
      if (s_.compare(pos_, 2, "/*") == 0) {
        std::size_t e = s_.find("*/", pos_ + 2);
        pos_ = e == std::string::npos ? s_.size() : e + 2;
        continue;
      }
      if (s_.compare(pos_, 2, "--") == 0) {
        std::size_t e = s_.find('\n', pos_);
        pos_ = e == std::string::npos ? s_.size() : e + 1;
        continue;
      }
      return;
    }
  }

  // A reference, not a copy: the text must outlive the lexer.
  const std::string& s_;
  std::size_t pos_ = 0;
};

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

int FieldNoOf(TDBFIndexOwner* table, const std::string& name) {
  return table != nullptr ? table->GetIndexOwnerFieldNo(name) : -1;
}

}  // namespace

// Calls ParseExpression but turns its exceptions into a message, so one unreadable key does not
// stop the caller. On failure the value has field -1 and is incomplete; on success `problem` is
// empty.
TDBFExpressionValue TDBFIndexFile::ParseStoredExpression(const std::string& text,
                                                         std::string& problem) const {
  problem.clear();
  try {
    return ParseExpression(text);
  } catch (const Exception& e) {
    // Applications nest functions (ALLTRIM(UPPER(NAME))) that the key language lacks.
    problem = Format(index_msg::kKeyExpressionUnreadable, text, e.what());
    TDBFExpressionValue unread;
    unread.FieldNo = -1;
    unread.Complete = false;
    return unread;
  }
}

// Reads one function over one field with up to two numbers. SUBSTR(NAME,2,3) gives Kind 12, the
// number of NAME, Value1 2 and Value2 3, and Complete set.
TDBFExpressionValue TDBFIndexFile::ParseExpression(const std::string& text) const {
  TDBFExpressionValue result;
  // Without a parenthesis the whole text is taken as a field name. It counts as complete even if
  // no such field exists, in which case FieldNo shows it.
  if (text.find('(') == std::string::npos) {
    result.FieldNo = FieldNoOf(table_, Trimmed(text));
    result.Complete = true;
    return result;
  }
  ExprLexer lexer(text);
  Token t = lexer.Next();
  if (t.kind != TokKind::kKeyword)
    return result;  // no function: the all-zero value
  result.Kind = static_cast<std::uint8_t>(t.keyword);
  // The field name.
  for (;;) {
    // Opening parentheses are skipped until a name comes. A second function is a keyword token and
    // throws, which is how ALLTRIM(UPPER(NAME)) is refused; so does a text that ends here.
    t = lexer.Next();
    if (t.kind == TokKind::kSymbol && t.text == "(")
      continue;
    if (t.kind == TokKind::kIdent || t.kind == TokKind::kString) {
      result.FieldNo = FieldNoOf(table_, t.text);
      break;
    }
    throw EDatabaseError(Format(index_msg::kUnknownExpressionFieldName, t.text));
  }
  // The arguments.
  int count = 0;
  // Commas are merely skipped. The end of the text matches none of the accepted kinds, so a
  // missing ")" throws at the bottom instead of looping for ever.
  for (;;) {
    t = lexer.Next();
    if (t.kind == TokKind::kSymbol && t.text == ",")
      continue;
    if (t.kind == TokKind::kSymbol && t.text == ")")
      break;
    if (t.kind == TokKind::kNumber || t.kind == TokKind::kIdent || t.kind == TokKind::kString ||
        t.kind == TokKind::kKeyword) {
      if (count >= 2)
        throw EDatabaseError(Format(index_msg::kExpressionValuesTooHigh, count));
      int v = 0;
      try {
        // An argument that is not wholly an integer becomes 0 instead of an error: "2.5" uses one
        // character of three, a name makes stoi throw, and so does a number too large for int.
        std::size_t used = 0;
        v = std::stoi(t.text, &used);
        if (used != t.text.size())
          v = 0;
      } catch (const std::exception&) {
        v = 0;
      }
      (count == 0 ? result.Value1 : result.Value2) = v;
      ++count;
      continue;
    }
    throw EDatabaseError(Format(index_msg::kUnknownExpressionValue, t.text));
  }
  // Text behind the closing parenthesis leaves the expression incomplete: UPPER(NAME)+CODE still
  // has "+CODE" to read.
  result.Complete = lexer.AtEnd();
  return result;
}

TDBFExpressionValue TDBFIndexFile::GetIndexExpression(int tag_no) const {
  XB_ASSERT(tag_no >= 0 && tag_no < static_cast<int>(expressions_.size()));
  return expressions_[tag_no];
}

std::string TDBFIndexFile::GetIndexExpressionFieldName(int tag_no) const {
  const TDBFExpressionValue e = GetIndexExpression(tag_no);
  if (e.FieldNo < 0 || table_ == nullptr)
    return std::string();
  return table_->GetIndexOwnerFieldName(e.FieldNo);
}

// The comparison is exact, so a name that differs only in case does not count as existing.
bool TDBFIndexFile::GetIndexNameExists(const std::string& name) {
  const int n = GetIndexCount();
  for (int i = 0; i < n; ++i) {
    if (GetIndexName(i) == name)
      return true;
  }
  return false;
}

// Blanks are removed and letters raised first, so ".not. deleted()" and "! DELETED()" are both
// recognised. Other ways of writing the same condition fall under ifkOther.
TIndexFilterKind TDBFIndexFile::FilterKindOf(const std::string& filter) {
  std::string s;
  for (char c : filter) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (s.empty())
    return ifkNone;
  if (s == ".NOT.DELETED()" || s == "!DELETED()")
    return ifkNotDeleted;
  return ifkOther;
}

// ---------------------------------------------------------------- numeric keys

namespace {

// A numeric key as sign, exponent and significant digits: |x| = 0.d1d2... x 10^exp.
struct NumericParts {
  bool zero = true;
  bool negative = false;
  int exp = 0;
  std::uint8_t digits[20] = {};  // d1 first, non-zero unless zero
  int count = 0;                 // digits held, trailing zeros dropped
};

// Takes a 12-byte key: the exponent in byte 0, the sign in the top bit of byte 1 and twenty digits
// in bytes 2 to 11, two to a byte with the high half first.
NumericParts SplitNumeric(const std::uint8_t* key) {
  NumericParts p;
  std::uint8_t raw[20];
  for (int i = 0; i < 10; ++i) {
    raw[2 * i] = key[2 + i] >> 4;
    raw[2 * i + 1] = key[2 + i] & 0x0F;
  }
  int first = 0;
  while (first < 20 && raw[first] == 0)
    ++first;
  if (first == 20)
    return p;  // zero, whatever the sign bit says
  p.zero = false;
  p.negative = (key[1] & 0x80) != 0;
  // Leading zero digits (a writer that did not normalise) lower the exponent.
  p.exp =
      static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(key[0] - 0x34))) - first;
  // The digits move to the front and the places behind them stay 0, which lets CompareDBaseNumeric
  // compare all twenty without looking at `count`.
  for (int i = first; i < 20; ++i)
    p.digits[i - first] = raw[i];
  p.count = 20 - first;
  while (p.count > 0 && p.digits[p.count - 1] == 0)
    --p.count;
  return p;
}

}  // namespace

// Compares sign, then exponent, then digits, so two keys of the same value are equal even if one
// writer left leading zeros. The digit count stored in byte 1 plays no part.
int TDBFIndexFile::CompareDBaseNumeric(const std::uint8_t* key1, const std::uint8_t* key2) {
  const NumericParts a = SplitNumeric(key1);
  const NumericParts b = SplitNumeric(key2);
  auto sign = [](const NumericParts& p) { return p.zero ? 0 : (p.negative ? -1 : 1); };
  const int sa = sign(a), sb = sign(b);
  if (sa != sb)
    return sa < sb ? -1 : 1;
  if (sa == 0)
    return 0;
  int magnitude = 0;
  // The first digit is never 0 here, so a larger exponent alone means a larger magnitude: 9 is 0.9
  // x 10^1 and 10 is 0.1 x 10^2.
  if (a.exp != b.exp) {
    magnitude = a.exp < b.exp ? -1 : 1;
  } else {
    for (int i = 0; i < 20 && magnitude == 0; ++i) {
      if (a.digits[i] != b.digits[i])
        magnitude = a.digits[i] < b.digits[i] ? -1 : 1;
    }
  }
  // Among negatives the larger magnitude is the smaller value: -12 against -5 gives magnitude 1
  // and returns -1.
  return sa < 0 ? -magnitude : magnitude;
}

TBCD TDBFIndexFile::DBaseNumericToBCD(const TDBaseNumeric& key) {
  const NumericParts p = SplitNumeric(key.Bytes);
  if (p.zero)
    return Int64ToBCD(0);
  // The value goes through text in the same form as NumericParts: 12.5 becomes "0.125E2".
  std::string text = p.negative ? "-0." : "0.";
  for (int i = 0; i < std::max(p.count, 1); ++i)
    text += static_cast<char>('0' + p.digits[i]);
  text += "E" + std::to_string(p.exp);
  return StrToBCD(text);
}

TDBaseNumeric TDBFIndexFile::BCDToDBaseNumeric(const TBCD& value) {
  TDBaseNumeric key;
  const TBCD n = NormalizeBCD(value);
  const int precision = std::min<int>(n.Precision, kMaxBCDDigits);
  bool zero = true;
  for (int i = 0; i < precision; ++i) {
    if (BCDDigit(n, i) != 0)
      zero = false;
  }
  // Zero has its own fixed form, since it has no leading digit from which an exponent could be
  // derived.
  if (zero) {
    key.Bytes[0] = 0x34;
    key.Bytes[1] = 0x01;
    return key;
  }
  // 12.5 has three digits and one place, so the exponent is 2 and byte 0 becomes 0x36. A single
  // digit 5 with two places, 0.05, gives -1 and 0x33.
  const int exp = precision - BCDPlaces(n);  // digits before the point (may be <= 0)
  // Digits past the twentieth are cut off, not rounded.
  const int count = std::min(precision, 20);
  key.Bytes[0] = static_cast<std::uint8_t>(0x34 + exp);
  // Bits 2 to 6 hold the digit count, below the sign bit: three digits give 0x0D, or 0x8D for a
  // negative value.
  key.Bytes[1] =
      static_cast<std::uint8_t>((BCDIsNegative(n) ? 0x80 : 0) | ((count & 0x1F) << 2) | 1);
  for (int i = 0; i < count; ++i) {
    const int d = BCDDigit(n, i);
    // Even positions fill the high half and odd ones the low half, so 1, 2, 5 are stored as 0x12
    // 0x50. The halves are or-ed in, which relies on the bytes starting at zero.
    key.Bytes[2 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return key;
}

// ---------------------------------------------------------------- evaluability

std::string TDBFIndexFile::CompileTag(TDBFExpressionValue& e, const std::string& key_text,
                                      const std::string& filter_text, char& key_type,
                                      int key_length, bool cdx, bool nullable) {
  // Cleared first, so each early return leaves the tag without a compiled key. The returned text
  // is the reason, and an empty one means the tag can be evaluated.
  e.Key.reset();
  e.Filter.reset();
  if (table_ == nullptr)
    return Format(index_msg::kKeyExpressionNotEvaluable, key_text, "no table");
  // Built from the table's code page at the first call and kept for all later tags of this file.
  if (!case_map_)
    case_map_ =
        std::make_unique<TKeyCaseMap>(TKeyCaseMap::ForCodePage(table_->GetIndexOwnerCodePage()));
  std::shared_ptr<const TKeyExpression> key;
  try {
    key = TKeyExpression::Parse(key_text, *table_, *case_map_);
  } catch (const Exception& x) {
    return Format(index_msg::kKeyExpressionNotEvaluable, key_text, x.what());
  }
  std::shared_ptr<const TKeyExpression> filter;
  // A filter of nothing but blanks counts as no filter, and `filter` then stays null.
  if (filter_text.find_first_not_of(" \t\r\n") != std::string::npos) {
    try {
      filter = TKeyExpression::Parse(filter_text, *table_, *case_map_);
    } catch (const Exception& x) {
      return Format(index_msg::kFilterNotEvaluable, filter_text, x.what());
    }
    if (filter->ResultType() != 'L')
      return Format(index_msg::kFilterNotLogical, filter_text);
  }
  // A key that is just a field is checked against that field's type and length; a negative number
  // means a real expression, judged by its result.
  const int field = key->PlainField();
  std::string problem;
  if (field >= 0) {
    // `key_type` works both ways: 0 asks for the type to be derived, and the caller gets it back
    // even if a later check fails.
    if (key_type == 0) {
      key_type = table_->GetIndexOwnerFieldType(field);
      if (key_type == 'G' || key_type == 'P' || key_type == 'W')
        key_type = 'I';
    }
    problem = PlainFieldProblem(field, key_type, key_length, cdx, nullable);
  } else {
    // The key type an expression gives, and the key length of that type.
    const char result = key->ResultType();
    // A nullable CDX key carries one extra byte, so a text result of 10 characters needs a key
    // length of 11.
    const int marker = cdx && nullable ? 1 : 0;
    char expected_type = result;
    int expected_length = 0;
    switch (result) {
      case 'C':
        expected_length = key->ResultLength();
        break;
      case 'N':
        expected_length = cdx ? 8 : 12;
        break;
      case 'D':
      case 'T':
        expected_length = 8;
        break;
      default:
        expected_length = 1;
        break;
    }
    if (key_type == 0)
      key_type = expected_type;
    // Logical and date-time results are refused for MDX before the length is looked at. In a CDX,
    // a numeric result also accepts key type 'F'.
    if (!cdx && (result == 'L' || result == 'T'))
      problem = Format(index_msg::kKeyTypeMismatch, std::string(1, key_type), "MDX");
    else if (key_type != expected_type && !(cdx && result == 'N' && key_type == 'F'))
      problem = Format(index_msg::kKeyTypeMismatch, std::string(1, key_type),
                       std::string(1, expected_type));
    else if (expected_length + marker != key_length)
      problem = Format(index_msg::kKeyLengthMismatch, key_length, expected_length + marker);
  }
  // Key and filter are stored together and only after every check has passed, so a tag never holds
  // one from a failed attempt.
  if (problem.empty()) {
    e.Key = std::move(key);
    e.Filter = std::move(filter);
  }
  return problem;
}

// Returns the reason why a plain field key does not fit its tag, or an empty string. It uses
// `table_` unchecked; CompileTag has already returned when there is none.
std::string TDBFIndexFile::PlainFieldProblem(int field_no, char key_type, int key_length, bool cdx,
                                             bool nullable) const {
  const char field_type = table_->GetIndexOwnerFieldType(field_no);
  const int field_length = table_->GetIndexOwnerFieldLength(field_no);
  const int marker = nullable ? 1 : 0;
  int expected = -1;
  if (key_type == 'C') {
    // Only text keys are matched against the field's type here; the other key types are judged by
    // their length.
    if (field_type != 'C')
      return Format(index_msg::kKeyTypeMismatch, "C", std::string(1, field_type));
    expected = field_length + marker;
  } else if (cdx) {
    switch (key_type) {
      case 'N':
      case 'F':
      case 'B':
      case 'D':
      case 'Y':
      case 'T':
        expected = 8 + marker;
        break;
      // A nullable tag with key length 9 is taken as an 8-byte double plus the marker. Any length
      // other than that of a double expects 4 bytes plus the marker, so a wrong length is still
      // reported below.
      case 'I':
        // Some writers key I fields as 8-byte doubles: the header's length tells.
        expected = (key_length == 8 + marker ? 8 : 4) + marker;
        break;
      case 'L':
        expected = 1 + marker;
        break;
      // These keys are as long as the field itself, so the length comes from the table and not
      // from the type.
      case 'V':
      case 'Q':
        expected = field_length + marker;
        break;
      default:
        return "its key type cannot be evaluated";
    }
  } else {
    // MDX lengths are fixed by the key type and agree with KeyLengthOfType; the null marker is not
    // added to them.
    switch (key_type) {
      case 'N':
        expected = 12;
        break;
      case 'D':
        expected = 8;
        break;
      case 'I':
      case '+':
        expected = 4;
        break;
      case 'O':
      case '@':
        expected = 8;
        break;
      default:
        return "its key type cannot be evaluated";
    }
  }
  if (expected != key_length)
    return Format(index_msg::kKeyLengthMismatch, key_length, expected);
  return std::string();
}

}  // namespace xb
