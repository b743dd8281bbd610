#pragma once

// The output formats of dbfsql. A writer receives the columns of one result, then its
// rows one at a time, then the end; it writes as it goes, so a result of any size
// streams through in bounded memory (the table format keeps a bounded window of rows
// to choose its column widths).

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/value_text.h"

namespace xb::cli {

enum class TOutputFormat {
  kTable,      // aligned columns for people
  kBox,        // aligned columns framed with Unicode box-drawing characters
  kMarkdown,   // a pipe table
  kCsv,        // RFC 4180: header row, CRLF line ends, NULL as an empty field
  kTsv,        // tab-separated, with tab, line ends and backslash written as \t \n \r \\ ...
  kJson,       // one JSON array of objects, columns in order
  kJsonLines,  // JSON Lines: one object per row
  kInsert,     // INSERT INTO "table" VALUES(...); with SQL literals
  kSql,        // CREATE TABLE "table" and its INSERTs in a transaction (sql_dump.h)
};

// The name of a format as `.mode` and --format spell it, and back ("" / nullopt: unknown).
std::string FormatName(TOutputFormat format);
std::optional<TOutputFormat> FormatByName(const std::string& name);
// Every name FormatByName knows, for messages: "table, box, ...".
std::string FormatNames();

struct TWriterOptions {
  bool headers = true;          // a header line (table, box, markdown, csv, tsv)
  std::string null_text;        // how NULL reads in the text formats; JSON and INSERT keep NULL
  std::string table = "table";  // the insert and sql formats' table name
};

struct TColumn {
  TColumn() = default;
  TColumn(std::string column_name, int type, int column_size = 0, int column_scale = 0)
      : name(std::move(column_name)), data_type(type), size(column_size), scale(column_scale) {}

  std::string name;      // UTF-8
  int data_type = 0;     // data-type code (contract/data_types.h)
  int size = 0;          // length of text and bytes, precision of numbers; 0 unknown
  int scale = 0;         // digits after the point
  std::string sql_type;  // the sql writer's column type; "" derived from the above
};

class TRowWriter {
 public:
  virtual ~TRowWriter() = default;
  // Starts a result. `columns` is copied.
  virtual void Begin(const std::vector<TColumn>& columns) = 0;
  // One row; `cells` has one cell per column.
  virtual void Row(const std::vector<TCell>& cells) = 0;
  // One row of result values, one per column of `columns`, each rendered by RenderValue for
  // its column's type: the output of Row with those cells. By default it is just that; a
  // format whose fields are the rendered texts writes them into its line without the cells.
  virtual void Values(const std::vector<TColumn>& columns, std::span<const Variant> values);
  // Ends the result (the table format writes what it still holds).
  virtual void End() = 0;

 private:
  std::vector<TCell> cells_;  // the default Values' cells, their storage reused
};

// A writer of `format` on `out`; `out` is not owned and must outlive the writer.
// `table_window`: rows the table format reads before it fixes its column widths.
std::unique_ptr<TRowWriter> MakeRowWriter(TOutputFormat format, std::ostream& out,
                                          const TWriterOptions& options,
                                          std::size_t table_window = 1000);
std::unique_ptr<TRowWriter> MakeRowWriter(TOutputFormat format, std::ostream& out,
                                          std::size_t table_window = 1000);

// Pieces of the formats, for tests and for the interactive listings. The Append forms add
// to `out`.
// A CSV field: NULL empty, an empty text "", quoted when it holds , " CR or LF.
void AppendCsvField(std::string& out, const TCell& cell);
// A JSON string literal of UTF-8 text; a malformed byte becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view utf8);
std::string JsonString(const std::string& utf8);
// A TSV field: tab, LF, CR and backslash as \t \n \r \\.
void AppendTsvField(std::string& out, std::string_view text);
// A cell as an SQL literal: NULL, a bare number, X'..' for bytes, else a '' quoted string.
std::string SqlLiteral(const TCell& cell);
// "name" with inner quotes doubled.
std::string SqlIdentifier(const std::string& name);
// Columns a UTF-8 text takes on a terminal (wide East Asian characters take two,
// combining marks none).
std::size_t DisplayWidth(const std::string& utf8);

}  // namespace xb::cli
