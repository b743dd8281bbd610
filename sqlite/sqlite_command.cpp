/*
 * Runs SQL text against SQLite for a TSQLiteConnection. ParseSQL scans the text for its statement
 * kind and named parameters, Prepare compiles the first statement, and InternalExecute binds,
 * steps and then works through any further statements in the same text. The fields encoded_sql_,
 * current_, tail_ and remaining_ track the position in that text: current_ is where the compiled
 * statement starts, tail_ where the unread rest starts, and remaining_ how many bytes that rest
 * has. Values are bound by field type, with dates and times written as text in the connection's
 * formats. Library calls go through the connection's API table, so a connection must be set first.
 */
#include "sqlite/sqlite_command.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"
#include "sqlite/messages.h"
#include "sqlite/sqlite_connection.h"
#include "sqlite/sqlite_info.h"
#include "sqlite/sqlite_map_rules.h"

namespace xb {

namespace {

// The cast to unsigned char is required: std::tolower is undefined for the negative values that
// bytes above 127 have where char is signed.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The pragmas whose result is a row listing.
bool IsRowsPragma(const std::string& token) {
  static constexpr const char* kNames[] = {"table_info", "index_list", "index_info",
                                           "foreign_key_list", "database_list"};
  // Only the letter case is forgiven; the name must otherwise match whole, so TABLE_INFO counts
  // and table_info2 does not.
  const std::string lower = LowerAscii(token);
  for (const char* name : kNames) {
    if (lower == name)
      return true;
  }
  return false;
}

// The first of '-', '.', '/', ':', '\' in `format` is its separator; its occurrences become
// `standard` so that formatting can put the separator back in one place.
char DetectSeparator(std::string& format, char standard) {
  // The loop variable is a copy on purpose: std::replace takes the old value by reference, and a
  // reference into format would change in the middle of the replacement.
  for (char c : format) {
    if (c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') {
      std::replace(format.begin(), format.end(), c, standard);
      return c;
    }
  }
  // A format without a separator is left unchanged, and putting the standard one back later then
  // changes nothing.
  return standard;
}

// Pads the digits and not the sign: Pad(7, 3) is "007" and Pad(-5, 2) is "-05". A number wider
// than the width is never cut.
std::string Pad(int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

// Walks the format in runs of one letter, ignoring case, and replaces each run by a part of the
// date. "yyyy-mm-dd" for 5 March 2024 gives 2024, the dash as it stands, 03, a dash and 05.
// Minutes are n, since m is always the month.
std::string FormatDateTimeText(const std::string& format, TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = format.find(c, i + 1);
      // An unclosed quote runs to the end of the format, and the loop then stops there instead of
      // stepping past it.
      const std::size_t stop = end == std::string::npos ? format.size() : end;
      out.append(format, i + 1, stop - i - 1);
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lower) {
      ++run;
    }
    // Day, month and time fields know two forms: one letter writes the plain number, two or more
    // pad it to two digits.
    const int width = run >= 2 ? 2 : 1;
    switch (lower) {
      case 'y':
        // Three or more letters write the full year, fewer its last two digits: 2024 becomes 24
        // and 2005 becomes 05.
        out += run >= 3 ? Pad(year, 4) : Pad(year % 100, 2);
        break;
      case 'm':
        out += Pad(month, width);
        break;
      case 'd':
        out += Pad(day, width);
        break;
      case 'h':
        out += Pad(hour, width);
        break;
      case 'n':
        out += Pad(minute, width);
        break;
      case 's':
        out += Pad(second, width);
        break;
      case 'z':
        out += run >= 3 ? Pad(msec, 3) : std::to_string(msec);
        break;
      default:
        // Other characters are copied, which is how separators and blanks reach the output.
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

TSQLiteCommand::TSQLiteCommand() = default;

TSQLiteCommand::~TSQLiteCommand() {
  // An exception leaving a destructor would end the program, so it is swallowed here.
  try {
    Unprepare();
  } catch (...) {
    // A destructor cannot report a failed finalize.
  }
}

TClassRef<TParamDesc> TSQLiteCommand::GetParamDescClass() const {
  return MakeClassRef<TSQLiteParamDesc, TParamDesc>("TSQLiteParamDesc");
}

TClassRef<TQlMapRules> TSQLiteCommand::GetMapRulesClass() const {
  return MakeClassRef<TSQLiteMapRules, TQlMapRules>("TSQLiteMapRules");
}

void TSQLiteCommand::SetConnection(TQlConnection* connection) {
  if (connection == TQlCommand::GetConnection())
    return;
  // Must come before connection_ changes: the statement belongs to the old connection's library
  // and has to be finalized through it.
  Unprepare();
  auto* sqlite_connection = dynamic_cast<TSQLiteConnection*>(connection);
  XB_ASSERT_MSG(connection == nullptr || sqlite_connection != nullptr,
                "TSQLiteCommand needs a TSQLiteConnection");
  TQlCommand::SetConnection(connection);
  connection_ = sqlite_connection;
}

// Zeroing remaining_ makes the next Prepare take up the new text, as it copies the SQL only when
// nothing is left over.
void TSQLiteCommand::SetSQL(const std::string& sql) {
  TQlCommand::SetSQL(sql);
  remaining_ = 0;
  current_ = 0;
}

// Used when ParseSQL does not scan for parameters. ALTER is among the lexemes sought but has no
// case of its own, so it keeps the stOther set at the start.
void TSQLiteCommand::ParseSQLType(const std::string& sql) {
  SetSQLType(stOther);
  TSQLiteParser parser(sql);
  const int code = parser.ToLexem(
      {lxCREATE, lxALTER, lxWITH, lxSELECT, lxPRAGMA, lxINSERT, lxUPDATE, lxDELETE, lxDROP});
  switch (code) {
    case lxDELETE:
      SetSQLType(stDelete);
      break;
    case lxINSERT:
      SetSQLType(stInsert);
      break;
    case lxSELECT:
    case lxWITH:
      SetSQLType(stSelect);
      break;
    case lxUPDATE:
      SetSQLType(stUpdate);
      break;
    case lxCREATE:
      SetSQLType(stCreate);
      break;
    case lxDROP:
      SetSQLType(stDrop);
      break;
    case lxPRAGMA:
      while (parser.GetNext() != tkEnd) {
        if (parser.IsWordToken() && IsRowsPragma(parser.TokenText())) {
          SetSQLType(stPragmaRows);
          break;
        }
      }
      break;
    default:
      break;
  }
}

// Returns the SQL to hand to SQLite, adds one descriptor to params for each new parameter name and
// sets the statement kind on the way. The text comes back unchanged except where a quoted
// parameter name has to be rewritten.
std::string TSQLiteCommand::ParseSQL(const std::string& sql, TParamDescs* params) {
  rows_pragma_ = false;
  SetSQLType(stOther);
  if (!ParamCheck() || params == nullptr) {
    // Without the parameter scan the statement kind is still worth knowing.
    ParseSQLType(sql);
    return sql;
  }
  TSQLiteParser parser(sql);
  std::string out;
  // Everything before this offset of sql is already in out; text is copied only at a rewritten
  // name and at the end.
  std::size_t copied = 0;
  bool first = true;
  bool pragma = false;
  while (parser.GetNext() != tkEnd) {
    if (first) {
      first = false;
      switch (parser.Code()) {
        case lxDELETE:
          SetSQLType(stDelete);
          break;
        case lxINSERT:
          SetSQLType(stInsert);
          break;
        case lxSELECT:
        case lxWITH:
          SetSQLType(stSelect);
          break;
        case lxUPDATE:
          SetSQLType(stUpdate);
          break;
        case lxPRAGMA:
          pragma = true;
          break;
        default:
          break;
      }
      // A leading keyword cannot be a marker; a first token of another kind still goes through the
      // marker test below.
      if (parser.Kind() == tkKeyword)
        continue;
    } else if (pragma && parser.IsWordToken() && IsRowsPragma(parser.TokenText())) {
      SetSQLType(stPragmaRows);
      rows_pragma_ = true;
    }
    if (parser.Kind() != tkSymbol || parser.TokenText() != ":")
      continue;
    const std::size_t marker_end = parser.CurrPos();
    const TSQLTokenKind kind = parser.GetNext();
    // SQLite reads ":name" only when the name touches the marker.
    if ((kind != tkIdent && kind != tkNumber && kind != tkKeyword) ||
        parser.Token().pos != marker_end) {
      // Returns the token to the parser, so the main loop sees it again in case it starts a marker
      // itself.
      parser.Back();
      continue;
    }
    const std::string raw = parser.TokenText();
    const bool quoted =
        kind == tkIdent && (raw.front() == '"' || raw.front() == '[' || raw.front() == '`');
    // The descriptor keeps the name as the user wrote it between the quotes, while SQLite gets the
    // normalized form, in which blanks are underscores.
    std::string name = quoted ? TSQLParser::Dequote(raw) : raw;
    std::string normalized = name;
    if (quoted) {
      std::replace(normalized.begin(), normalized.end(), ' ', '_');
      // For SELECT :"a b" the quoted token starts at 8 and is 5 long: "SELECT :" is copied, a_b is
      // added and copied becomes 13.
      out.append(sql, copied, parser.Token().pos - copied);
      out += normalized;
      copied = parser.Token().pos + raw.size();
    }
    // A name that occurs again shares the descriptor of its first occurrence.
    if (params->FindParam(name) == nullptr) {
      std::unique_ptr<TParamDesc> param = GetParamDescClass().Create();
      param->SetName(name);
      if (auto* sqlite_param = dynamic_cast<TSQLiteParamDesc*>(param.get())) {
        sqlite_param->SetNormalizedName(normalized);
      }
      params->Add(std::move(param));
    }
  }
  // Copies the rest after the last rewritten name, or the whole text if there was none.
  out.append(sql, copied, std::string::npos);
  return out;
}

void TSQLiteCommand::Prepare() {
  if (GetPrepared())
    return;
  if (connection_ == nullptr)
    throw EDatabaseError(sqlite_msg::kConnectionNotDefined);
  const std::string& sql = GetFinalSQL();
  // Control characters and blanks count as empty, and all_of is also true for a text of length
  // zero. A text with only a comment passes this test.
  if (std::all_of(sql.begin(), sql.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 32; })) {
    throw EDatabaseError(sqlite_msg::kNoSQL);
  }
  if (remaining_ == 0) {
    // Statement text is UTF-8 as the caller wrote it: re-encoding it through the system
    // code page would turn characters that page lacks into '?' inside literals.
    encoded_sql_ = sql;
    current_ = 0;
    tail_ = 0;
    remaining_ = static_cast<int>(encoded_sql_.size());
  }
  try {
    InternalPrepare();
  } catch (...) {
    // Forget the text after a failure, or the next Prepare would find remaining_ above zero and
    // carry on with the old copy.
    encoded_sql_.clear();
    remaining_ = 0;
    current_ = 0;
    tail_ = 0;
    throw;
  }
  cursor_state_ = csPrepared;
}

// Compiles one statement from current_ on and moves tail_ and remaining_ behind it. For "SELECT 1;
// SELECT 2" (18 bytes) SQLite consumes 9, leaving tail_ 9 and remaining_ 9; skipping the blank
// makes them 10 and 8.
void TSQLiteCommand::InternalPrepare() {
  TSQLite3API& api = connection_->API();
  const char* start = encoded_sql_.data() + current_;
  const char* tail = nullptr;
  Check(api.sqlite3_prepare_v2(api.Database(), start, remaining_, &statement_, &tail));
  const auto consumed = static_cast<int>(tail != nullptr ? tail - start : remaining_);
  remaining_ = std::max(0, remaining_ - consumed);
  tail_ = current_ + static_cast<std::size_t>(consumed);
  // Skipping trailing blanks lets remaining_ reach zero after the last statement, which is how
  // InternalExecute knows that it is done.
  while (remaining_ > 0 && static_cast<unsigned char>(encoded_sql_[tail_]) <= 32) {
    ++tail_;
    --remaining_;
  }
}

void TSQLiteCommand::FinalizeStatement() {
  if (statement_ == nullptr)
    return;
  sqlite3_stmt* statement = statement_;
  // Cleared before the call, so that an exception from the library table cannot lead to a second
  // finalize of the same handle.
  statement_ = nullptr;
  if (connection_ != nullptr)
    connection_->API().sqlite3_finalize(statement);
}

// Brings the command back to its state before Prepare, whether or not a statement exists; the SQL
// property itself is kept.
void TSQLiteCommand::Unprepare() {
  FinalizeStatement();
  cursor_state_ = csInactive;
  encoded_sql_.clear();
  remaining_ = 0;
  current_ = 0;
  tail_ = 0;
}

TCursorState TSQLiteCommand::GetCursorState() const {
  return cursor_state_;
}

void TSQLiteCommand::SetCursorState(TCursorState value) {
  cursor_state_ = value;
}

void TSQLiteCommand::CreateProcCall(const std::string& /*name*/) {
  throw Exception(sqlite_msg::kNoStoredProcedures);
}

bool TSQLiteCommand::GetProp(int prop, Variant& value) const {
  if (prop == prRowsAffected) {
    value = Variant(rows_affected_);
    return true;
  }
  return TQlCommand::GetProp(prop, value);
}

void TSQLiteCommand::DetectCommandType() {
  const bool rows =
      (statement_ != nullptr && connection_->API().sqlite3_column_count(statement_) > 0) ||
      rows_pragma_;
  SetCommandType(rows ? ctCursor : ctStatement);
}

// The dash and the colon are also the placeholders that DateText and TimeText replace by the real
// separator.
void TSQLiteCommand::ResetFormatSettings() {
  date_separator_ = '-';
  time_separator_ = ':';
  date_format_ = "yyyy-mm-dd";
  time_format_ = "hh:nn:ss";
}

void TSQLiteCommand::InitFormatSettings() {
  // Start from the defaults, so a format since removed from the connection does not linger.
  ResetFormatSettings();
  if (connection_ == nullptr)
    return;
  if (!connection_->DateFormat().empty()) {
    date_format_ = connection_->DateFormat();
    // A connection format of "dd.mm.yyyy" is stored as "dd-mm-yyyy" with '.' as the separator.
    date_separator_ = DetectSeparator(date_format_, '-');
  }
  if (!connection_->TimeFormat().empty()) {
    time_format_ = connection_->TimeFormat();
    time_separator_ = DetectSeparator(time_format_, ':');
  }
}

// Compares without regard to ASCII case and returns null if no descriptor fits; BindParams turns
// that into an error.
TSQLiteParamDesc* TSQLiteCommand::FindParamByNormalizedName(const std::string& name) const {
  const TParamDescs& params = Params();
  for (int i = 0; i < params.Count(); ++i) {
    auto* param = dynamic_cast<TSQLiteParamDesc*>(&params[i]);
    if (param != nullptr && SameTextAscii(param->NormalizedName(), name))
      return param;
  }
  return nullptr;
}

int TSQLiteCommand::Step() {
  last_step_ = connection_->API().sqlite3_step(statement_);
  return last_step_;
}

// Meant for calls whose only success code is SQLITE_OK. Step results need their own test first,
// because SQLITE_ROW and SQLITE_DONE would count as errors here.
void TSQLiteCommand::Check(int result) const {
  if (result == SQLITE_OK)
    return;
  XB_ASSERT(connection_ != nullptr);
  connection_->Check(result);
}

// Spares a further prepare for a plain trailing semicolon. Any other character, even a blank
// between two semicolons, gives false, and the compiler then decides whether a statement follows.
bool TSQLiteCommand::OnlySemicolonsRemain() const {
  for (std::size_t i = tail_; i < encoded_sql_.size(); ++i) {
    if (encoded_sql_[i] != ';')
      return false;
  }
  return true;
}

// Runs the text once per batch row, with parameter values taken from row offset + i. Within a row
// it steps each statement in turn, and the last one stays current. Statements that ran before a
// failing one are not undone here.
void TSQLiteCommand::InternalExecute() {
  rows_affected_ = 0;
  batch_processed_ = 0;
  if (connection_ == nullptr)
    throw EDatabaseError(sqlite_msg::kConnectionNotDefined);
  TSQLite3API& api = connection_->API();
  const int iters = GetBatchIters();
  const int offset = GetBatchOffset();
  for (int i = 0; i < iters; ++i) {
    const bool was_prepared = GetPrepared();
    // A previous run of a multi-statement text stopped at a later statement: start over.
    if (was_prepared && current_ != 0)
      Unprepare();
    if (!GetPrepared())
      Prepare();
    // Only a statement prepared by this run is released at its end. To fetch rows afterwards, the
    // caller must have prepared the command beforehand.
    const bool prepared_here = !was_prepared;
    try {
      // SQLite refuses new bindings on a statement that is in the middle of a run. The result is
      // ignored because it would repeat a failure of the earlier run.
      api.sqlite3_reset(statement_);
      BindParams(offset + i);
      DetectCommandType();
      for (;;) {
        const bool count_changes = TSQLite3API::IsLinked(api.sqlite3_total_changes);
        const int total_before = count_changes ? api.sqlite3_total_changes(api.Database()) : 0;
        const int result = Step();
        // A text of comments alone compiles to a null statement, and stepping that returns
        // SQLITE_MISUSE; with nothing left to run it is not treated as an error.
        if (result != SQLITE_ROW && result != SQLITE_DONE &&
            !(result == SQLITE_MISUSE && remaining_ < 1)) {
          Check(result);
        }
        if (GetCommandType() != ctCursor) {
          // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so a CREATE or
          // a pragma after an insert would count its rows again.
          if (!count_changes || api.sqlite3_total_changes(api.Database()) != total_before) {
            rows_affected_ += api.sqlite3_changes(api.Database());
          }
          if (iters > 1 || offset > 0)
            ++batch_processed_;
        }
        if (remaining_ < 1 || OnlySemicolonsRemain())
          break;
        // Prepare the next statement before letting this one go: a rest made only of
        // comments and semicolons prepares to nothing, and the rows of this statement stay
        // fetchable.
        sqlite3_stmt* next = nullptr;
        const char* start = encoded_sql_.data() + tail_;
        const char* tail = nullptr;
        Check(api.sqlite3_prepare_v2(api.Database(), start, remaining_, &next, &tail));
        // Kept because tail_ moves on below, while current_ needs the start of this statement once
        // it takes over.
        const std::size_t next_start = tail_;
        const auto consumed = static_cast<int>(tail != nullptr ? tail - start : remaining_);
        remaining_ = std::max(0, remaining_ - consumed);
        tail_ = next_start + static_cast<std::size_t>(consumed);
        while (remaining_ > 0 && static_cast<unsigned char>(encoded_sql_[tail_]) <= 32) {
          ++tail_;
          --remaining_;
        }
        if (next == nullptr)
          break;
        // The swap comes before binding, since BindParams and DetectCommandType work on
        // statement_.
        FinalizeStatement();
        statement_ = next;
        current_ = next_start;
        BindParams(offset + i);
        DetectCommandType();
      }
      // A cursor reports 0, so that the id of some earlier insert on this connection is not taken
      // for its own.
      connection_->SetLastInsertId(
          GetCommandType() != ctCursor ? api.sqlite3_last_insert_rowid(api.Database()) : 0);
    } catch (...) {
      if (prepared_here)
        Unprepare();
      throw;
    }
    if (prepared_here)
      Unprepare();
  }
}

void TSQLiteCommand::BindParams(int iteration) {
  if (statement_ == nullptr)
    return;
  TSQLite3API& api = connection_->API();
  const int count = api.sqlite3_bind_parameter_count(statement_);
  const TParamDescs& params = Params();
  // Equal counts bind by position, the k-th marker to params[k - 1]. They differ, for example,
  // when a text of two statements uses :a in one and :b in the other: two descriptors face one
  // marker each time, so the name decides.
  const bool by_name = params.Count() != count;
  for (int k = 1; k <= count; ++k) {
    TParamDesc* param = nullptr;
    const char* sqlite_name = by_name ? api.sqlite3_bind_parameter_name(statement_, k) : nullptr;
    // SQLite returns the name with its leading marker character, which is skipped. A plain "?" has
    // no name and falls through to the position.
    if (sqlite_name != nullptr && sqlite_name[0] != '\0') {
      param = FindParamByNormalizedName(connection_->DecodeStringA(sqlite_name + 1));
      if (param == nullptr)
        throw EDatabaseError(sqlite_msg::kIncorrectParameter);
    } else if (k - 1 < params.Count()) {
      param = &params[k - 1];
    } else {
      // A marker without a descriptor ("?" beyond the list) has nothing to bind.
      throw EDatabaseError(sqlite_msg::kIncorrectParameter);
    }
    const Variant& value = param->GetItemValue(iteration);
    InternalBindValue(k, param->EffectiveDataType(iteration), value, value.IsEmptyOrNull());
  }
}

// Puts the separator back before formatting: "dd-mm-yyyy" with '.' writes 5 March 2024 as
// 05.03.2024.
std::string TSQLiteCommand::DateText(TDateTime value) const {
  std::string format = date_format_;
  std::replace(format.begin(), format.end(), '-', date_separator_);
  return FormatDateTimeText(format, value);
}

std::string TSQLiteCommand::TimeText(TDateTime value) const {
  std::string format = time_format_;
  std::replace(format.begin(), format.end(), ':', time_separator_);
  return FormatDateTimeText(format, value);
}

void TSQLiteCommand::InternalBindValue(int index, TFieldType data_type, const Variant& value,
                                       bool is_null) {
  TSQLite3API& api = connection_->API();
  // Null is handled before the type switch, so the conversions below always have a value to work
  // on.
  if (is_null) {
    Check(api.sqlite3_bind_null(statement_, index));
    return;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the strings passed in
  // are temporaries.
  auto bind_text = [&](const std::string& text) {
    Check(api.sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
  };
  switch (data_type) {
    case ftInt8:
    case ftInt16:
    case ftInt32:
    case ftInt64:
    case ftUInt8:
    case ftUInt16:
    case ftUInt32:
      Check(api.sqlite3_bind_int64(statement_, index, value.AsInt64()));
      break;
    case ftSingle:
    case ftDouble:
    case ftCurrency:
    case ftBCD:
    case ftFmtBCD:
      Check(api.sqlite3_bind_double(statement_, index, value.AsDouble()));
      break;
    case ftDate:
      bind_text(DateText(value.AsDateTime()));
      break;
    case ftTime:
    case ftDateTime:
    case ftSQLTimeStamp: {
      const TDateTime dt = value.AsDateTime();
      int h, n, s, ms;
      DecodeTime(dt, h, n, s, ms);
      // Only ftTime leaves the date out; the other two types write date, one blank and time.
      std::string text = data_type == ftTime ? TimeText(dt) : DateText(dt) + " " + TimeText(dt);
      if (ms != 0) {
        // Milliseconds would be lost with a time format that has none; the reader takes the
        // digits after the point back as milliseconds.
        if (data_type == ftSQLTimeStamp) {
          text += "." + TimestampFractionText(ms);
        } else if (time_format_.find_first_of("zZ") == std::string::npos) {
          // The zeros matter: 7 ms is written as .007, while .7 would read as 700 ms.
          text += "." + Pad(ms, 3);
        }
      }
      bind_text(text);
      break;
    }
    case ftBoolean:
      Check(api.sqlite3_bind_int64(statement_, index, value.AsBoolean() ? 1 : 0));
      break;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
      BindBlob(index, value);
      break;
    default:
      // Types without a case of their own are bound as text.
      BindMemo(index, value);
      break;
  }
}

// Byte arrays and blob objects are bound as raw bytes, and any other single value as text. Arrays
// of other element types raise an exception.
void TSQLiteCommand::BindBlob(int index, const Variant& value) {
  TSQLite3API& api = connection_->API();
  if (value.VarType() == varArrayByte || value.IsByRef()) {
    const TBytes bytes = value.AsBytes();
    if (bytes.empty()) {
      // A null data pointer would bind NULL instead of an empty blob.
      Check(api.sqlite3_bind_zeroblob(statement_, index, 0));
    } else {
      // Copied: a caller may change the parameter while rows are still being fetched.
      Check(api.sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT));
    }
    return;
  }
  if ((value.VarType() & varArray) != 0)
    throw Exception(sqlite_msg::kCannotConvertType);
  const std::string text = value.AsAnsiString();
  Check(api.sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
}

void TSQLiteCommand::BindMemo(int index, const Variant& value) {
  TSQLite3API& api = connection_->API();
  std::u16string wide;
  if (value.IsByRef()) {
    // A reference variant can hold no blob at all, which is bound as NULL and not as empty text.
    std::shared_ptr<TBlob> blob = value.AsBlob();
    if (!blob) {
      Check(api.sqlite3_bind_null(statement_, index));
      return;
    }
    wide = blob->AsWideString();
  } else {
    wide = value.AsWideString();
  }
  // The connection decides the encoding of the stored text, so both sources are first brought to
  // UTF-16.
  const std::string text = connection_->EncodeString(wide);
  Check(api.sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
}

}  // namespace xb
