// .dump: the folder's tables as SQL for another database (sql_dump.h has the forms).

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include "cli/shell.h"
#include "cli/sql_dump.h"
#include "cli/value_text.h"
#include "contract/ascii_text.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/zenta.h"

namespace xb::cli {
namespace {

// Writes the asked tables, or all of them, as one SQL transaction. Dump first resolves and checks
// every name against dbf_tables, and only then starts to write. For each table it reads the field
// descriptions from dbf_fields, opens the rows, gives each column the type of the field with the
// same name, and passes both to a SQL row writer. The field list is needed because the letter,
// length and decimals come from there, while the query result supplies the data type that settles
// ambiguous letters.
struct TFieldInfo {
  std::string name;
  char letter = 0;
  int length = 0;
  int decimals = 0;
};

std::string Text(const Variant& value) {
  return RenderValue(ftString, value).text;
}

}  // namespace

void TShell::Dump(const std::vector<std::string>& tables, TSqlTarget target) {
  // The tables by their own names, in the order asked, or every readable one by name; a
  // table that cannot be read fails the dump before anything is written, so a dump never
  // loads half a folder.
  std::vector<std::string> names;
  {
    TZentaQuery query;
    query.SetConnection(connection_.get());
    if (tables.empty()) {
      query.SetSQL(
          "select name, problem from dbf_tables where name is not null order by name collate "
          "nocase");
      query.Open();
      for (; !query.Eof(); query.Next()) {
        // A non-null problem column marks a table that cannot be read; its text becomes the reason
        // in the error.
        if (!query.Fields(1).Value().IsNull())
          throw EDatabaseError("table " + Text(query.Fields(0).Value()) +
                               " cannot be read: " + Text(query.Fields(1).Value()));
        names.push_back(Text(query.Fields(0).Value()));
      }
      query.Close();
    } else {
      query.SetSQL("select name, problem from dbf_tables where name = :t collate nocase");
      for (const std::string& table : tables) {
        // One statement serves all asked names: it is bound, opened and closed once per name.
        query.ParamByName("t").SetValue(Variant(table));
        query.Open();
        if (query.Eof())
          throw EDatabaseError("no such table: " + table);
        if (!query.Fields(1).Value().IsNull())
          throw EDatabaseError("table " + table +
                               " cannot be read: " + Text(query.Fields(1).Value()));
        // Keeps the name as the folder spells it, not as typed. The field query below compares
        // table_name without "collate nocase" and so relies on this spelling.
        names.push_back(Text(query.Fields(0).Value()));
        query.Close();
      }
    }
  }

  std::ostream& out = Out();
  out << "BEGIN;\n";
  for (const std::string& table : names) {
    std::vector<TFieldInfo> fields;
    {
      TZentaQuery query;
      query.SetConnection(connection_.get());
      query.SetSQL(
          "select name, type, length, decimals from dbf_fields where table_name = :t "
          "order by position");
      query.ParamByName("t").SetValue(Variant(table));
      query.Open();
      for (; !query.Eof(); query.Next()) {
        const std::string letter = Text(query.Fields(1).Value());
        // An empty type becomes '\0', for which SqlTypeOfField returns "", so the writer falls
        // back to the type of the result column.
        fields.push_back({Text(query.Fields(0).Value()), letter.empty() ? '\0' : letter[0],
                          query.Fields(2).Value().AsInteger(),
                          query.Fields(3).Value().AsInteger()});
      }
      query.Close();
    }
    TZentaQuery query;
    query.SetConnection(connection_.get());
    // A table name cannot be bound as a parameter, so it is quoted into the text.
    query.SetSQL("select * from " + SqlIdentifier(table));
    query.Open();
    std::vector<TColumn> columns = ResultColumns(query);
    for (TColumn& column : columns) {
      for (const TFieldInfo& f : fields) {
        if (SameTextAscii(f.name, column.name))
          column.sql_type =
              SqlTypeOfField(f.letter, f.length, f.decimals, column.data_type, target);
      }
    }
    // The false keeps the writer from adding its own BEGIN and COMMIT inside the pair written here
    // around all tables.
    std::unique_ptr<TRowWriter> writer = MakeSqlWriter(out, table, target, false);
    WriteResult(query, columns, *writer);
    query.Close();
  }
  // Reached only when every table was written; an exception on the way leaves the text without a
  // COMMIT.
  out << "COMMIT;\n";
  out.flush();
}

}  // namespace xb::cli
