#pragma once

// The public data-access components an application uses: a connection that finds its
// back end by provider name, and a query over it. The viewer and dbfsql are clients of
// exactly this surface:
//
//   TZentaConnection con;
//   con.SetProviderName("DBF");
//   con.SpecificOptions().Add("Direct=True");
//   con.SetDatabase("/data/tasks");
//   con.SetConnected(true);
//   TZentaQuery q;
//   q.SetConnection(&con);
//   q.SetSQL("select * from task where NAME = :n");
//   q.ParamByName("n").SetValue(Variant("Ann"));
//   q.Open();
//   for (; !q.Eof(); q.Next()) use(q.FieldByName("NAME").AsString());
//
// Single-threaded: a connection and its queries are used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "contract/variant.h"

namespace xb {

class MemTable;
class TQlConnection;
class TQlRecordSet;
class TQlSimpleLoader;
struct TFieldDesc;

// Lines of the form name=value (provider-specific options), in the order added.
class TStrings {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<std::size_t>(i)); }
  // The value of the last line whose name matches `name` case-insensitively;
  // `found` tells whether there was one.
  std::string Value(const std::string& name, bool* found = nullptr) const;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The kinds of value a provider-specific option takes.
enum class TZentaOptionKind { kText, kBoolean, kInteger, kEnumeration };

// One provider-specific connection option: the name in "name=value" lines and the numbered
// property it reaches the provider's connection as.
struct TZentaOption {
  std::string name;  // e.g. "Direct"; matched case-insensitively
  TZentaOptionKind kind = TZentaOptionKind::kText;
  std::string default_value;  // as text, e.g. "False", "15", "dBaseVII"
  int prop = 0;               // property number passed to SetProp
  // kEnumeration: member names in ordinal order; a value is accepted by name (letter case
  // ignored, with or without the prefix `enum_prefix`) or as an ordinal number.
  std::vector<std::string> enum_names;
  std::string enum_prefix;  // e.g. "df" for "dfdBaseVII"
  std::string applies_to;   // the class whose SetProp takes it, e.g. "TDBFConnection"
};

// The value `text` gives option `option`, as SetProp receives it: text, a boolean (true/false,
// 1/0, yes/no), an integer, or an enumeration's ordinal (by member name, letter case ignored,
// with or without the prefix, or by number). Raises EDatabaseError 'Invalid value "%s" for
// option "%s"'.
Variant ZentaOptionValue(const TZentaOption& option, const std::string& text);

// A back end registered under a name ("DBF"). Creating the provider's connection
// object is all the components need of it, besides the option list.
struct TZentaProviderInfo {
  std::string name;                                        // e.g. "DBF"
  std::function<std::unique_ptr<TQlConnection>()> create;  // a new, unconnected connection
  std::vector<TZentaOption> connection_options;            // accepted "name=value" lines
  std::vector<TZentaOption> sql_options;                   // a command's options
  std::vector<TZentaOption> dataset_options;               // a dataset's (record set's) options
};

// The process-wide provider list. Register/Unregister are called by provider modules;
// Find returns nullptr when no provider has the name (compared case-insensitively).
class TZentaProviders {
 public:
  static void Register(const TZentaProviderInfo& info);
  static void Unregister(const std::string& name);
  static const TZentaProviderInfo* Find(const std::string& name);
};

class TZentaConnection {
 public:
  TZentaConnection();
  ~TZentaConnection();
  TZentaConnection(const TZentaConnection&) = delete;
  TZentaConnection& operator=(const TZentaConnection&) = delete;

  void SetProviderName(const std::string& name);
  const std::string& ProviderName() const;
  TStrings& SpecificOptions();
  void SetDatabase(const std::string& database);
  const std::string& Database() const;
  void SetLoginPrompt(bool value);
  bool LoginPrompt() const;
  void SetUsername(const std::string& value);
  void SetPassword(const std::string& value);

  // Connecting creates the provider's connection object (once per provider name; it is
  // kept across reconnects), passes it the specific options and the database as numbered
  // properties, and connects it. Errors propagate; the component then stays disconnected.
  // Raises EDatabaseError 'Provider "%s" is not registered' for an unknown provider name,
  // 'Unknown option "%s"' for an option the provider does not list and
  // 'Invalid value "%s" for option "%s"' for a value of the wrong kind.
  // Disconnecting closes every open query of the connection first.
  void SetConnected(bool value);
  bool Connected() const;
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }

  // Runs a statement that returns no rows; returns the rows affected.
  std::int64_t ExecSQL(const std::string& sql);

  // The listing `kind` of the provider's metadata ("Tables", "Columns", "Indexes",
  // "IndexColumns", ...; letter case ignored) under `restrictions` (lines NAME=value), owned by
  // the caller and positioned on its first row. Raises EDatabaseError "Connection is not
  // active" when disconnected, "Unsupported metadata kind" for a provider without metadata or
  // a kind it does not answer, and what the listing raises.
  std::unique_ptr<MemTable> GetMetaData(const std::string& kind,
                                        const TStrings& restrictions = TStrings());

  // A new bulk loader of the provider's class bound to the connection (TQlSimpleLoader:
  // SetTableName, AddColumn, Prepare, PutColumnData, LoadRow, Finish). Owned by the caller; it
  // must be finished or destroyed before the connection disconnects. Raises EDatabaseError
  // "Connection is not active" when disconnected and "Class is not defined" for a provider
  // without a loader.
  std::unique_ptr<TQlSimpleLoader> CreateLoader();

  // The provider's connection object while connected, else nullptr. Not owned by the caller.
  TQlConnection* InternalConnection() const;

 private:
  void AddQuery(class TZentaQuery* query);
  void RemoveQuery(class TZentaQuery* query);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class TZentaQuery;
};

// One result column of an open query, bound to the query's current row.
class TZentaField {
 public:
  const std::string& FieldName() const;
  int DataType() const;  // data-type code (contract/data_types.h)
  int Size() const;      // length of string/bytes columns, precision of numbers
  int Scale() const;
  bool IsNull() const;
  // The current row's value (Null when NULL). Raises EDatabaseError "No current record"
  // at the end of the rows.
  Variant Value() const;
  // Text as the connection delivers it (UTF-8 with UseUnicode; wide text is always given
  // as UTF-8); other values in the Variant's text form; "" for NULL.
  std::string AsString() const;

 private:
  friend class TZentaQuery;
  TZentaField(const class TZentaQuery* query, int index) : query_(query), index_(index) {}
  const TZentaQuery* query_;  // not owned; outlives the field object
  int index_;                 // 0-based column
};

class TZentaParam {
 public:
  explicit TZentaParam(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void SetValue(const Variant& v) { value_ = v; }
  const Variant& Value() const { return value_; }

 private:
  std::string name_;
  Variant value_;
};

class TZentaQuery {
 public:
  TZentaQuery();
  ~TZentaQuery();
  TZentaQuery(const TZentaQuery&) = delete;
  TZentaQuery& operator=(const TZentaQuery&) = delete;

  // The connection is not owned and must outlive the query (or be reset first).
  void SetConnection(TZentaConnection* connection);
  TZentaConnection* Connection() const;
  // Closes the query and stores the text. Values given with ParamByName are kept and bound
  // at Open / ExecSQL to the parameters of the same name (letter case ignored).
  void SetSQL(const std::string& sql);
  const std::string& SQL() const;
  TZentaParam& ParamByName(const std::string& name);  // created when missing

  // Runs the statement and positions on the first row. Rows are fetched as the caller
  // moves forward, so a result of any size streams in bounded memory.
  void Open();
  void Close();
  bool Active() const;
  // Runs a statement that returns no rows; returns the rows affected.
  std::int64_t ExecSQL();
  std::int64_t RowsAffected() const;

  bool Eof() const;
  void Next();
  int FieldCount() const;
  TZentaField Fields(int index) const;
  TZentaField FieldByName(const std::string& name) const;  // EDatabaseError when missing
  // The current row's value of field `index` where the record buffer holds it, without the
  // copy Fields(index).Value() makes: for readers that visit every cell. Valid until the
  // next move; EDatabaseError past the end.
  const Variant& FieldValue(int index) const;
  // The current row's values, one per field, as FieldValue gives them: for readers that
  // visit every cell, one look-up per row. Valid until the next move; EDatabaseError past the
  // end.
  std::span<const Variant> RowValues() const;
  // Called after every statement that a multi-statement text runs, for the CLI.
  std::function<void()> AfterExecute;

 private:
  friend class TZentaField;
  friend class TZentaConnection;
  std::unique_ptr<TQlRecordSet> MakeRecordSet();
  const TFieldDesc& FieldDesc(int index) const;
  void DetachConnection();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xb
