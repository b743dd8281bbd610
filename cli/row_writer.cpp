#include "cli/row_writer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "cli/sql_dump.h"
#include "contract/sql_identifier.h"

namespace xb::cli {
namespace {

// Next code point of UTF-8 text at `i` (advanced); malformed bytes count as one
// character each, which is all a width estimate needs.
std::uint32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80)
    return b;
  int extra = 0;
  std::uint32_t cp = 0;
  if (b >= 0xF0 && b < 0xF8) {
    extra = 3;
    cp = b & 0x07u;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2;
    cp = b & 0x0Fu;
  } else if (b >= 0xC0 && b < 0xE0) {
    extra = 1;
    cp = b & 0x1Fu;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    ++i;
  }
  return cp;
}

int CodePointWidth(std::uint32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F))
    return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

// Rows are gathered into one buffer and written in pieces of this size: a stream write per
// row costs more than making the row.
constexpr std::size_t kChunk = 1 << 16;

// Quoting and escaping of a field already rendered into the end of `line`, from `start`.
void QuoteCsvFrom(std::string& line, std::size_t start, TValueKind kind);
void EscapeTsvFrom(std::string& line, std::size_t start);

// The buffer the line writers append their rows to, written out in chunks, at End and when
// the writer goes (a failed statement keeps the rows written before it failed).
class TChunkedOut {
 public:
  explicit TChunkedOut(std::ostream& out) : out_(out) { buffer_.reserve(kChunk + kChunk / 4); }
  ~TChunkedOut() {
    try {
      Flush();
    } catch (...) {
      // A stream set to throw cannot report from here; the statement's own error stands.
    }
  }
  TChunkedOut(const TChunkedOut&) = delete;
  TChunkedOut& operator=(const TChunkedOut&) = delete;

  std::string& Line() { return buffer_; }
  // Called after each row: writes when a chunk is full.
  void RowDone() {
    if (buffer_.size() >= kChunk)
      Flush();
  }
  void Flush() {
    if (buffer_.empty())
      return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::ostream& out_;   // not owned
  std::string buffer_;  // rows not yet written
};

// CSV and TSV: one line per row, fields apart by a comma or a tab.
class TDelimitedWriter : public TRowWriter {
 public:
  TDelimitedWriter(std::ostream& out, const TWriterOptions& options, bool tsv)
      : out_(out), options_(options), tsv_(tsv) {}
  void Begin(const std::vector<TColumn>& columns) override {
    if (!options_.headers)
      return;
    std::vector<TCell> names;
    for (const TColumn& c : columns)
      names.push_back({TValueKind::kText, c.name});
    Row(names);
  }
  void Row(const std::vector<TCell>& cells) override {
    std::string& line = out_.Line();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line += tsv_ ? '\t' : ',';
      // How NULL reads: the .nullvalue text, or the format's own empty field.
      const TCell& cell = cells[i];
      if (cell.kind == TValueKind::kNull && !options_.null_text.empty()) {
        Field(line, {TValueKind::kText, options_.null_text});
      } else {
        Field(line, cell);
      }
    }
    line += tsv_ ? "\n" : "\r\n";
    out_.RowDone();
  }
  void Values(const std::vector<TColumn>& columns, std::span<const Variant> values) override {
    std::string& line = out_.Line();
    const std::size_t row_start = line.size();
    try {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
          line += tsv_ ? '\t' : ',';
        // The text is rendered into the line and escaped or quoted there when it must be.
        const std::size_t start = line.size();
        const TValueKind kind = AppendRendered(columns[i].data_type, values[i], line);
        if (kind == TValueKind::kNull) {
          if (!options_.null_text.empty())
            Field(line, {TValueKind::kText, options_.null_text});
        } else if (tsv_) {
          EscapeTsvFrom(line, start);
        } else {
          QuoteCsvFrom(line, start, kind);
        }
      }
    } catch (...) {
      // No half row reaches the output.
      line.resize(row_start);
      throw;
    }
    line += tsv_ ? "\n" : "\r\n";
    out_.RowDone();
  }
  void End() override { out_.Flush(); }

 private:
  void Field(std::string& line, const TCell& cell) const {
    if (tsv_) {
      if (cell.kind != TValueKind::kNull)
        AppendTsvField(line, cell.text);
    } else {
      AppendCsvField(line, cell);
    }
  }

  TChunkedOut out_;
  TWriterOptions options_;
  bool tsv_;
};

void AppendJsonValue(std::string& out, const TCell& c) {
  switch (c.kind) {
    case TValueKind::kNull:
      out += "null";
      return;
    case TValueKind::kNumber:
    case TValueKind::kBoolean:
      out += c.text;
      return;
    default:
      AppendJsonString(out, c.text);
      return;
  }
}

// JSON Lines, or with `array` one JSON array holding the objects.
class TJsonWriter : public TRowWriter {
 public:
  TJsonWriter(std::ostream& out, bool array) : out_(out), array_(array) {}
  void Begin(const std::vector<TColumn>& columns) override {
    keys_.clear();
    for (const TColumn& c : columns)
      keys_.push_back(JsonString(c.name) + ":");
    rows_ = 0;
  }
  void Row(const std::vector<TCell>& cells) override {
    std::string& line = out_.Line();
    if (array_)
      line += rows_ == 0 ? "[" : ",\n";
    line += '{';
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line += ',';
      if (i < keys_.size())
        line += keys_[i];
      else
        line += "\"\":";
      AppendJsonValue(line, cells[i]);
    }
    line += '}';
    if (!array_)
      line += '\n';
    out_.RowDone();
    ++rows_;
  }
  void End() override {
    if (array_)
      out_.Line() += rows_ == 0 ? "[]\n" : "]\n";
    out_.Flush();
  }

 private:
  TChunkedOut out_;
  bool array_;
  std::vector<std::string> keys_;  // "\"NAME\":" per column
  std::size_t rows_ = 0;           // rows of the current result
};

class TInsertWriter : public TRowWriter {
 public:
  TInsertWriter(std::ostream& out, const std::string& table)
      : out_(out), prefix_("INSERT INTO " + SqlIdentifier(table) + " VALUES(") {}
  void Begin(const std::vector<TColumn>& /*columns*/) override {}
  void Row(const std::vector<TCell>& cells) override {
    line_ = prefix_;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0)
        line_ += ',';
      line_ += SqlLiteral(cells[i]);
    }
    line_ += ");\n";
    out_ << line_;
  }
  void End() override {}

 private:
  std::ostream& out_;  // not owned
  std::string prefix_;
  std::string line_;  // reused between rows
};

// Cells wider than this are cut with an ellipsis: a memo of many kilobytes would
// otherwise make every line of the table that wide.
constexpr std::size_t kMaxCellWidth = 60;

// The pieces one aligned layout is drawn with. A rule is `left` + one `fill` per column
// character and per padding space, with `cross` between columns, + `right`.
struct TFrame {
  const char* left;   // before the first cell of a row
  const char* sep;    // between cells
  const char* right;  // after the last cell
  bool pad_last;      // fill the last column to its width
  int padding;        // blanks on each side of a cell, counted into the rules
  struct Rule {
    const char* left;
    const char* fill;
    const char* cross;
    const char* right;
  };
  std::optional<Rule> top, under_header, bottom;
};

const TFrame& FrameOf(TOutputFormat format) {
  static const TFrame kPlain{
      "", "  ", "", false, 0, std::nullopt, TFrame::Rule{"", "-", "  ", ""}, std::nullopt};
  static const TFrame kBox{"\u2502 ",
                           " \u2502 ",
                           " \u2502",
                           true,
                           1,
                           TFrame::Rule{"\u250C", "\u2500", "\u252C", "\u2510"},
                           TFrame::Rule{"\u251C", "\u2500", "\u253C", "\u2524"},
                           TFrame::Rule{"\u2514", "\u2500", "\u2534", "\u2518"}};
  static const TFrame kMarkdown{
      "| ", " | ", " |", true, 1, std::nullopt, TFrame::Rule{"|", "-", "|", "|"}, std::nullopt};
  switch (format) {
    case TOutputFormat::kBox:
      return kBox;
    case TOutputFormat::kMarkdown:
      return kMarkdown;
    default:
      return kPlain;
  }
}

class TTableWriter : public TRowWriter {
 public:
  TTableWriter(std::ostream& out, TOutputFormat format, const TWriterOptions& options,
               std::size_t window)
      : out_(out),
        frame_(FrameOf(format)),
        markdown_(format == TOutputFormat::kMarkdown),
        options_(options),
        window_(std::max<std::size_t>(window, 1)) {}
  void Begin(const std::vector<TColumn>& columns) override {
    columns_ = columns;
    pending_.clear();
    widths_.clear();
    fixed_ = false;
  }
  void Row(const std::vector<TCell>& cells) override {
    std::vector<Shown> row;
    row.reserve(cells.size());
    for (const TCell& c : cells)
      row.push_back(Show(c));
    if (fixed_) {
      WriteRow(row);
      return;
    }
    pending_.push_back(std::move(row));
    if (pending_.size() >= window_)
      Flush();
  }
  void End() override {
    if (!fixed_)
      Flush();
    if (frame_.bottom)
      WriteRule(*frame_.bottom);
    out_.flush();
  }

 private:
  struct Shown {
    std::string text;   // UTF-8, one line
    std::size_t width;  // display width of text
    bool right;         // numbers are right-aligned
  };

  Shown Show(const TCell& cell) const {
    const std::string& source = cell.kind == TValueKind::kNull ? options_.null_text : cell.text;
    std::string text;
    text.reserve(source.size());
    for (const char ch : source) {
      if (markdown_ && ch == '|')
        text += '\\';
      text += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ? ' ' : ch;
    }
    std::size_t width = 0;
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      width += static_cast<std::size_t>(CodePointWidth(NextCodePoint(text, i)));
      if (width > kMaxCellWidth - 1 && cut == std::string::npos)
        cut = start;
      if (width > kMaxCellWidth)
        break;
    }
    if (width > kMaxCellWidth) {
      text = text.substr(0, cut) + "\xE2\x80\xA6";  // U+2026
      width = DisplayWidth(text);
    }
    return {std::move(text), width, cell.kind == TValueKind::kNumber};
  }

  void Flush() {
    widths_.assign(columns_.size(), 0);
    if (options_.headers)
      for (std::size_t i = 0; i < columns_.size(); ++i)
        widths_[i] = std::min(DisplayWidth(columns_[i].name), kMaxCellWidth);
    for (const auto& row : pending_)
      for (std::size_t i = 0; i < row.size() && i < widths_.size(); ++i)
        widths_[i] = std::max(widths_[i], row[i].width);
    // Markdown needs at least three dashes under each name.
    if (markdown_)
      for (std::size_t& w : widths_)
        w = std::max<std::size_t>(w, 3);
    if (frame_.top)
      WriteRule(*frame_.top);
    if (options_.headers) {
      std::vector<Shown> header;
      for (const TColumn& c : columns_)
        header.push_back(Show({TValueKind::kText, c.name}));
      WriteRow(header);
      if (frame_.under_header)
        WriteRule(*frame_.under_header);
    }
    for (const auto& row : pending_)
      WriteRow(row);
    pending_.clear();
    fixed_ = true;
  }

  void WriteRule(const TFrame::Rule& rule) {
    std::string line = rule.left;
    for (std::size_t i = 0; i < widths_.size(); ++i) {
      if (i > 0)
        line += rule.cross;
      for (std::size_t k = 0; k < widths_[i] + 2 * static_cast<std::size_t>(frame_.padding); ++k)
        line += rule.fill;
    }
    line += rule.right;
    out_ << line << "\n";
  }

  void WriteRow(const std::vector<Shown>& row) {
    std::string line = frame_.left;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t width = i < widths_.size() ? widths_[i] : 0;
      const std::size_t pad = width > row[i].width ? width - row[i].width : 0;
      if (i > 0)
        line += frame_.sep;
      if (row[i].right)
        line.append(pad, ' ');
      line += row[i].text;
      if (!row[i].right && (frame_.pad_last || i + 1 < row.size()))
        line.append(pad, ' ');
    }
    line += frame_.right;
    out_ << line << "\n";
  }

  std::ostream& out_;  // not owned
  const TFrame& frame_;
  bool markdown_;  // '|' in a cell is escaped
  TWriterOptions options_;
  std::size_t window_;                       // rows read before the widths are fixed
  std::vector<TColumn> columns_;             // the current result's columns
  std::vector<std::vector<Shown>> pending_;  // rows held until the widths are fixed
  std::vector<std::size_t> widths_;          // column widths once fixed
  bool fixed_ = false;                       // widths fixed, rows go out at once
};

constexpr std::pair<TOutputFormat, const char*> kFormatNames[] = {
    {TOutputFormat::kTable, "table"},       {TOutputFormat::kBox, "box"},
    {TOutputFormat::kCsv, "csv"},           {TOutputFormat::kTsv, "tsv"},
    {TOutputFormat::kJson, "json"},         {TOutputFormat::kJsonLines, "jsonl"},
    {TOutputFormat::kMarkdown, "markdown"}, {TOutputFormat::kInsert, "insert"},
    {TOutputFormat::kSql, "sql"},
};

}  // namespace

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();)
    width += static_cast<std::size_t>(CodePointWidth(NextCodePoint(utf8, i)));
  return width;
}

namespace {

// Bytes a text format writes other than as they are, as tables of 256 flags: one look-up per
// byte finds the runs that pass unchanged.
struct TByteSet {
  constexpr explicit TByteSet(std::string_view members) : flags{} {
    for (const char c : members)
      flags[static_cast<unsigned char>(c)] = true;
  }
  bool Has(char c) const { return flags[static_cast<unsigned char>(c)]; }
  bool flags[256];
};

constexpr TByteSet kCsvQuoted(",\"\r\n");
constexpr TByteSet kTsvEscaped("\t\n\r\\");

// JSON: controls, '"', '\\' and every non-ASCII byte (checked for well-formed UTF-8).
constexpr TByteSet JsonSpecial() {
  TByteSet set("\"\\");
  for (int b = 0; b < 0x20; ++b)
    set.flags[b] = true;
  for (int b = 0x80; b < 0x100; ++b)
    set.flags[b] = true;
  return set;
}
constexpr TByteSet kJsonSpecial = JsonSpecial();

}  // namespace

namespace {

// Whether a CSV field of `kind` holding `text` is written quoted. An empty text is, so that
// it stays apart from NULL, which is an empty field.
bool CsvQuoted(TValueKind kind, std::string_view text) {
  if (text.empty())
    return true;
  // Numbers, booleans, dates, times and hex are texts of our own making: digits, signs,
  // '.', ':', '-', ' ' and letters, never a comma, a quote or a line break.
  if (kind != TValueKind::kText)
    return false;
  std::size_t i = 0;
  while (i < text.size() && !kCsvQuoted.Has(text[i]))
    ++i;
  return i != text.size();
}

void AppendCsvQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '"') {
      out.append(text, run, k + 1 - run);
      run = k;
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void QuoteCsvFrom(std::string& line, std::size_t start, TValueKind kind) {
  if (!CsvQuoted(kind, std::string_view(line).substr(start)))
    return;
  const std::string text = line.substr(start);
  line.resize(start);
  AppendCsvQuoted(line, text);
}

void EscapeTsvFrom(std::string& line, std::size_t start) {
  std::size_t i = start;
  while (i < line.size() && !kTsvEscaped.Has(line[i]))
    ++i;
  if (i == line.size())
    return;
  const std::string text = line.substr(start);
  line.resize(start);
  AppendTsvField(line, text);
}

}  // namespace

void AppendCsvField(std::string& out, const TCell& cell) {
  if (cell.kind == TValueKind::kNull)
    return;
  if (CsvQuoted(cell.kind, cell.text)) {
    AppendCsvQuoted(out, cell.text);
  } else {
    out += cell.text;
  }
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t run = i;
    while (i < utf8.size() && !kJsonSpecial.Has(utf8[i]))
      ++i;
    out.append(utf8, run, i - run);
    if (i == utf8.size())
      break;
    const char c = utf8[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // JSON text must be UTF-8: a malformed sequence (8-bit text that reached us
      // undecoded) becomes U+FFFD instead of making the whole line unreadable.
      const std::size_t start = i;
      if (NextCodePoint(utf8, i) == 0xFFFD && utf8.compare(start, 3, "\xEF\xBF\xBD") != 0) {
        out += "\xEF\xBF\xBD";
        i = start + 1;
      } else {
        out.append(utf8, start, i - start);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        out += "\\u00";
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
      }
    }
  }
  out += '"';
}

std::string JsonString(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  AppendJsonString(out, utf8);
  return out;
}

void AppendTsvField(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = i;
    while (i < text.size() && !kTsvEscaped.Has(text[i]))
      ++i;
    out.append(text, run, i - run);
    if (i == text.size())
      break;
    switch (text[i++]) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\\\";
        break;
    }
  }
}

std::string SqlIdentifier(const std::string& name) {
  return QuoteName(name, '"');
}

std::string SqlLiteral(const TCell& cell) {
  switch (cell.kind) {
    case TValueKind::kNull:
      return "NULL";
    case TValueKind::kNumber:
      return cell.text;
    case TValueKind::kBoolean:
      return cell.text == "true" ? "TRUE" : "FALSE";
    case TValueKind::kBinary:
      return "X'" + cell.text + "'";
    default:
      break;
  }
  std::string out = "'";
  for (const char c : cell.text) {
    if (c == '\'')
      out += '\'';
    out += c;
  }
  return out + "'";
}

std::string FormatName(TOutputFormat format) {
  for (const auto& [f, name] : kFormatNames)
    if (f == format)
      return name;
  return "";
}

std::optional<TOutputFormat> FormatByName(const std::string& name) {
  for (const auto& [f, n] : kFormatNames)
    if (name == n)
      return f;
  return std::nullopt;
}

std::string FormatNames() {
  std::string out;
  for (const auto& [f, name] : kFormatNames)
    out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

void TRowWriter::Values(const std::vector<TColumn>& columns, std::span<const Variant> values) {
  cells_.resize(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i)
    RenderValue(columns[i].data_type, values[i], cells_[i]);
  Row(cells_);
}

std::unique_ptr<TRowWriter> MakeRowWriter(TOutputFormat format, std::ostream& out,
                                          const TWriterOptions& options, std::size_t table_window) {
  switch (format) {
    case TOutputFormat::kCsv:
    case TOutputFormat::kTsv:
      return std::make_unique<TDelimitedWriter>(out, options, format == TOutputFormat::kTsv);
    case TOutputFormat::kJson:
    case TOutputFormat::kJsonLines:
      return std::make_unique<TJsonWriter>(out, format == TOutputFormat::kJson);
    case TOutputFormat::kInsert:
      return std::make_unique<TInsertWriter>(out, options.table);
    case TOutputFormat::kSql:
      return MakeSqlWriter(out, options.table, TSqlTarget::kPostgres, true);
    case TOutputFormat::kTable:
    case TOutputFormat::kBox:
    case TOutputFormat::kMarkdown:
      break;
  }
  return std::make_unique<TTableWriter>(out, format, options, table_window);
}

std::unique_ptr<TRowWriter> MakeRowWriter(TOutputFormat format, std::ostream& out,
                                          std::size_t table_window) {
  return MakeRowWriter(format, out, TWriterOptions{}, table_window);
}

}  // namespace xb::cli
