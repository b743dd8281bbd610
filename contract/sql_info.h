#pragma once

// The framework's SQL-info object: what a provider's identifier rules are (quote
// characters, which names need quotes, how an object name splits into catalog, schema and
// name) and which tables a SELECT statement reads (ParseTablesInfo). A provider derives
// its own (the SQLite client quotes with [ ], the virtual query layer with double quotes)
// and chooses the lexer class its statements are read with.
//
// Also here: the table list a command or record set keeps of the tables of its statement.
//
// Objects of this file are used by one thread at a time; const member functions of
// TSQLInfo keep no state and may run concurrently.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contract/sql_parser.h"

namespace xb {

// How a server folds unquoted identifiers.
enum TIdentCase { icUpper = 0, icLower = 1, icMixed = 2 };

// One table of a statement.
class TQlTableInfo {
 public:
  virtual ~TQlTableInfo() = default;

  std::string TableName;      // name as the statement's identifier rules normalise it
  std::string TableAlias;     // alias, normalised; empty when none
  std::string TableNameFull;  // qualified name (schema/database + "." + name), or the name
};

// The tables of a statement, in order of first appearance. Owns its entries.
class TQlTablesInfo {
 public:
  using TFactory = std::function<std::unique_ptr<TQlTableInfo>()>;

  // `case_sensitive`: whether names and aliases compare with letter case. `factory` makes
  // the entries (a provider's subclass of TQlTableInfo); default: plain TQlTableInfo.
  explicit TQlTablesInfo(bool case_sensitive = false, TFactory factory = nullptr);

  int Count() const { return static_cast<int>(items_.size()); }
  // Requires 0 <= index < Count().
  TQlTableInfo& operator[](int index) const;
  // Appends an entry with this name and alias (TableNameFull := name) and returns it.
  TQlTableInfo& Add(const std::string& name, const std::string& alias);
  // Index of the first entry whose name equals `name`, or -1.
  int FindByName(const std::string& name) const;
  // Index of the first entry with this name and alias, or -1.
  int FindByNameAndAlias(const std::string& name, const std::string& alias) const;
  void Clear() { items_.clear(); }
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value) { case_sensitive_ = value; }

 private:
  bool Same(const std::string& a, const std::string& b) const;

  bool case_sensitive_;                               // name comparison mode
  TFactory factory_;                                  // makes entries; may be empty
  std::vector<std::unique_ptr<TQlTableInfo>> items_;  // owned entries
};

// An object name split into its parts; each part as written (quotes kept), empty when
// absent.
struct TSQLObjectName {
  std::string Catalog;  // first of three parts (or of more: the leading parts, '.'-joined)
  std::string Schema;   // middle of three parts, first of two
  std::string Name;     // last part
};

class TSQLInfo {
 public:
  // Makes a lexer over a text: the provider's parser class.
  using TParserFactory = std::function<std::unique_ptr<TSQLParser>(std::string_view text)>;

  // `parser_factory` empty: the framework's TSQLParser with the general keywords.
  explicit TSQLInfo(TParserFactory parser_factory = nullptr);
  virtual ~TSQLInfo() = default;
  TSQLInfo(const TSQLInfo&) = delete;
  TSQLInfo& operator=(const TSQLInfo&) = delete;

  // A lexer of the configured class over `text`.
  std::unique_ptr<TSQLParser> CreateParser(std::string_view text) const;

  // The characters Quote puts around a name. Default: the double quote on both sides.
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  // How unquoted names are folded. Default: icUpper.
  virtual TIdentCase IdentCase() const { return icUpper; }
  // Whether a parameter name may be quoted (:"my param"). Default: true.
  virtual bool ParamQuoteAllowed() const { return true; }
  // Whether FROM lists may write "ONLY name" and "name AS alias". Defaults: false, true.
  virtual bool OnlyAllowed() const { return false; }
  virtual bool AliasWithAsAllowed() const { return true; }

  // True when `name` is longer than one character, starts with LeftQuote and ends with
  // RightQuote.
  virtual bool IsQuoted(std::string_view name) const;
  // Whether `name` must be quoted to be read back as itself: an empty name never does;
  // otherwise unless its first character is a letter and every further one a letter,
  // digit, '_' or '$', and it is no keyword of the configured lexer.
  virtual bool QuotesNeeded(std::string_view name) const;
  // LeftQuote + name + RightQuote. A RightQuote inside the name is doubled (when it is
  // ']', which cannot be doubled, the name is put in double quotes instead), so the
  // result always reads back as exactly `name`.
  std::string Quote(std::string_view name) const;
  std::string QuoteIfNeed(std::string_view name) const;
  // Removes the quotes of a quoted name (IsQuoted) and undoes doubled closing quotes;
  // any other name comes back unchanged.
  std::string Unquote(std::string_view name) const;
  // QuoteIfNeed(Unquote(name)): the one spelling under which a name is stored and found.
  std::string NormalizeName(std::string_view name) const;

  // Splits "catalog.schema.name" at the dots outside quoted parts ("a"".b", [x.y], `p.q`).
  // One part is the name, two are schema and name, three catalog, schema and name; with
  // more, the leading parts form the catalog.
  virtual TSQLObjectName SplitObjectName(std::string_view name) const;

  // Fills `tables` (cleared first) with the tables that the SELECTs of `sql` read: for
  // every FROM that follows a SELECT, the names of its list (joined lists, lists in
  // parentheses and sub-selects in FROM, ON and WHERE included), each with its alias. A
  // name followed by '(' (a table-valued function) is not a table. Names are normalised
  // part by part (NormalizeName); TableName and TableNameFull both get the dotted name. A
  // (name, alias) pair already listed is not added again.
  virtual void ParseTablesInfo(std::string_view sql, TQlTablesInfo& tables) const;

 private:
  void ScanQuery(TSQLParser& parser, bool nested, TQlTablesInfo& tables, bool& select_seen) const;
  void ParseFromList(TSQLParser& parser, bool in_brackets, TQlTablesInfo& tables,
                     bool& select_seen) const;
  void SkipToNextTable(TSQLParser& parser, bool in_brackets, TQlTablesInfo& tables,
                       bool& select_seen) const;
  std::string NormalizeObjectName(std::string_view name) const;

  TParserFactory parser_factory_;  // may be empty: TSQLParser with the general keywords
};

}  // namespace xb
