#include "engine/ddl_executor.h"

#include <memory>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/dbf_table_factory.h"
#include "engine/dbf_data.h"
#include "engine/dbf_direct_connector.h"
#include "engine/messages.h"

namespace xb {

namespace {

// A table name of a statement becomes a file name of the folder: nothing that would
// reach elsewhere, and nothing Connect would refuse to register.
void CheckTableName(const std::string& name) {
  if (name.empty())
    throw EDatabaseError(engine_msg::kTableNameExpected);
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    throw EDatabaseError(Format(engine_msg::kDDLBadTableName, name, engine_msg::kNameHoldsPath));
  }
  if (AsciiLower(name).rfind("sqlite_", 0) == 0)
    throw EDatabaseError(Format(engine_msg::kDDLBadTableName, name, engine_msg::kNameOfSQLite));
  if (!TableNameProblem(name).empty())
    throw EDatabaseError(Format(engine_msg::kDDLBadTableName, name, engine_msg::kNameUnfit));
}

void CreateNewTable(TDBFDirectConnector& connector, TDBFFormat format,
                    const TDDLStatement& statement) {
  const std::string& folder = connector.Database()->Path();
  // Always with the extension: a name holding a dot would otherwise be taken for a file
  // name with an extension of its own.
  const std::string file_name = statement.TableName + ".dbf";
  {
    std::unique_ptr<TDBFDBase> table =
        CreateDBFTable(format, connector.Journal(), folder, file_name);
    table->SetProgress(connector.Progress());
    // The page the connection will write the table's text in is the one the new file
    // declares: under the option, a table declaring another page would read wrongly in
    // every other program, and here without the option.
    table->SetCodePageOption(connector.TableOptions().CodePage);
    table->CreateTable(folder, file_name, statement.Members);
  }
  connector.AttachTable(file_name);
}

// The work on a detached table's files.
void RunOnTable(TDBFDBase& table, const TDDLStatement& statement) {
  switch (statement.Kind) {
    case skDropTable:
      table.DropTable();
      return;
    case skPack:
      // PACK with neither word removes the deleted records and the memo space nobody uses
      // any more: a PACK that changed nothing would leave the user believing it had.
      if (!statement.PackMemo && !statement.PackData)
        table.PackTable(true, true);
      else
        table.PackTable(statement.PackMemo, statement.PackData);
      return;
    case skZap:
      table.ZapTable();
      return;
    case skReindex:
      table.Open();
      table.RebuildIndexFile();
      return;
    case skAlterTable:
      table.Open();
      switch (statement.AlterKind) {
        case akAdd:
          table.AlterTableAddField(statement.Members);
          return;
        case akDrop:
          table.AlterTableDropField(statement.Members);
          return;
        case akAlter:
          table.AlterTableAlterField(statement.Members);
          return;
        case akNone:
          break;
      }
      return;
    case skCreateIndex:
      table.Open();
      table.AlterTableCreateIndex(statement.Members);
      return;
    case skDropIndex:
      table.Open();
      table.AlterTableDropIndex(statement.Members);
      return;
    case skNone:
    case skCreateTable:
      break;
  }
  XB_ASSERT_MSG(false, Format("DDL statement kind %d on an existing table",
                              static_cast<int>(statement.Kind)));
}

}  // namespace

template <typename F>
int TRegisteredTables::Read(const std::string& table, F read) {
  TSQLiteVirtualTable* found = connector_ != nullptr ? connector_->FindTable(table) : nullptr;
  auto* data = found != nullptr ? dynamic_cast<TDBFData*>(&found->Data()) : nullptr;
  if (data == nullptr)
    throw EDatabaseError(Format(engine_msg::kParseTableNotFound, table));
  const bool was_open = data->Table().Active();
  data->EnsureOpen();
  int result = 0;
  try {
    result = read(data->Table());
  } catch (...) {
    if (!was_open)
      data->Table().Close();
    throw;
  }
  if (!was_open)
    data->Table().Close();
  return result;
}

int TRegisteredTables::FieldCount(const std::string& table) {
  return Read(table, [](TDBFDBase& t) { return t.GetFieldCount(); });
}

int TRegisteredTables::FieldNo(const std::string& table, const std::string& field) {
  return Read(table, [&field](TDBFDBase& t) { return t.GetFieldNo(field); });
}

void ExecuteDDL(TDBFDirectConnector& connector, TDBFFormat new_table_format,
                const TDDLStatement& statement) {
  XB_ASSERT(statement.Kind != skNone);
  CheckTableName(statement.TableName);
  if (connector.InTransaction())
    throw EDatabaseError(engine_msg::kDDLInTransaction);
  if (connector.TableOptions().ReadOnly)
    throw EDatabaseError(engine_msg::kDDLReadOnly);
  TSQLiteVirtualTable* registered = connector.FindTable(statement.TableName);
  if (statement.Kind == skCreateTable) {
    if (registered != nullptr) {
      if (statement.IfExists)
        return;
      throw EDatabaseError(Format(engine_msg::kTableExists, statement.TableName));
    }
    CreateNewTable(connector, new_table_format, statement);
    return;
  }
  if (registered == nullptr) {
    if (statement.Kind == skDropTable && statement.IfExists)
      return;
    throw EDatabaseError(Format(engine_msg::kTableNotFound, statement.TableName));
  }
  if (statement.Kind == skAlterTable && statement.AlterKind == akNone)
    throw EDatabaseError(Format(engine_msg::kAlterNothing, statement.TableName));
  auto* data = dynamic_cast<TDBFData*>(&registered->Data());
  XB_ASSERT_MSG(data != nullptr, "registered table " + statement.TableName + " is no DBF table");
  // A table that cannot be read cannot be reshaped either; say why rather than guessing
  // at its files.
  if (!data->Unreadable().empty())
    throw EDatabaseError(data->InContext(data->Unreadable()));
  const TDBFFormat format = data->GetDBFFormat(new_table_format);
  const std::string file_name = data->TableName();
  const std::string sql_name = data->SQLName();
  const std::string& folder = connector.Database()->Path();
  TFileSystem& file_system = connector.Journal();
  connector.DetachTable(sql_name);
  try {
    std::unique_ptr<TDBFDBase> table = CreateDBFTable(format, file_system, folder, file_name);
    table->SetProgress(connector.Progress());
    RunOnTable(*table, statement);
  } catch (...) {
    // The table-file operations leave the old files in place when they fail: the table
    // stays visible as it is on disk instead of vanishing until the next connect.
    try {
      if (file_system.FileExists(JoinPath(folder, file_name)))
        connector.AttachTable(file_name);
    } catch (...) {
      // The failure of the statement is the error to report.
    }
    throw;
  }
  if (statement.Kind != skDropTable)
    connector.AttachTable(file_name);
}

}  // namespace xb
