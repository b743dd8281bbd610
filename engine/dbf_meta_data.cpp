/*
 * Answers each listing by walking the registered row sources in memory and reading table files
 * only where columns or tags are wanted. A listing first resolves the connector, which throws when
 * there is no usable connection, then prepares its filters, creates the result fields and adds
 * each match through InitRecord, SetFieldValue and AppendRecord before TakeData hands the result
 * over. SetFieldValue addresses fields by number, so the numbers used here must agree with the
 * order in which the matching Create...Fields call lays them out.
 */
#include "engine/dbf_meta_data.h"

#include <exception>
#include <vector>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "engine/dbf_direct_command.h"
#include "engine/dbf_direct_connector.h"
#include "engine/messages.h"
#include "engine/table_structure.h"

namespace xb {

namespace {

// A restriction as the listings compare it: trimmed and lower-cased; "" does not filter.
std::string Filter(const TStrings& restrictions, const char* name) {
  return AsciiLower(TrimBlanks(restrictions.Value(name)));
}

// Only the name is folded here, so the filter must come from Filter: "Task" passed raw would match
// nothing, while Filter turns " Task " into "task", which matches TASK.
bool Passes(const std::string& filter, const std::string& name) {
  return filter.empty() || AsciiLower(name) == filter;
}

// The registered row sources of the connection, in registration order.
std::vector<TDBFData*> Tables(TDBFDirectConnector& connector) {
  // Row sources of another kind fail the cast and are left out. The pointers are borrowed from the
  // connection's registry and must not be deleted or kept past it.
  std::vector<TDBFData*> out;
  TSQLiteVirtualTables& tables = connector.GetInternalConnection()->GetTables();
  for (int t = 0; t < tables.Count(); ++t) {
    if (auto* data = dynamic_cast<TDBFData*>(&tables[t].Data()))
      out.push_back(data);
  }
  return out;
}

}  // namespace

TDBFMetaData::TDBFMetaData() = default;
TDBFMetaData::~TDBFMetaData() = default;

std::unique_ptr<TQlRecordSet> TDBFMetaData::CreateRecordSet() {
  return std::make_unique<TDBFDirectRecordSet>();
}

// The order of the tests matters: a null connection gives a null host and so a null connector, and
// the first condition then ends the test before the connection is dereferenced.
TDBFDirectConnector& TDBFMetaData::Connector() const {
  TQlConnection* connection = GetConnection();
  auto* host = dynamic_cast<DirectConnectionHost*>(connection);
  auto* connector =
      host != nullptr ? dynamic_cast<TDBFDirectConnector*>(host->DirectConnector()) : nullptr;
  if (connector == nullptr || !connection->GetConnected() || connector->Database() == nullptr)
    throw EDatabaseError(engine_msg::kNotDirectConnection);
  return *connector;
}

std::unique_ptr<MemTable> TDBFMetaData::GetTables(const TStrings& restrictions) {
  TDBFDirectConnector& connector = Connector();
  const std::string table_name = Filter(restrictions, "TABLE_NAME");
  CreateTablesFields();
  for (TDBFData* data : Tables(connector)) {
    if (!Passes(table_name, data->SQLName()))
      continue;
    InitRecord();
    SetFieldValue(1, connector.Database()->Path());
    SetFieldValue(3, data->SQLName());
    SetFieldValue(4, "TABLE");
    AppendRecord();
  }
  return TakeData();
}

std::unique_ptr<MemTable> TDBFMetaData::GetColumns(const TStrings& restrictions) {
  TDBFDirectConnector& connector = Connector();
  const std::string table_name = Filter(restrictions, "TABLE_NAME");
  const std::string column_name = Filter(restrictions, "COLUMN_NAME");
  TQlVirtualConnection& connection = *connector.GetInternalConnection();
  CreateColumnsFields();
  for (TDBFData* data : Tables(connector)) {
    if (!Passes(table_name, data->SQLName()))
      continue;
    // The scope lives for one turn of the loop, so it also ends when the table is skipped below,
    // before the next table is described.
    TableFileScope scope(*data);
    // Describing opens the file; one that cannot be read becomes an unreadable table, which
    // has no columns to list.
    data->DescribeFields(connection.TypeList());
    if (!data->Unreadable().empty())
      continue;
    const TVirtualFieldDescs& fields = data->FieldDescs();
    // The position is the descriptor's index plus one, not a count of the rows listed: the third
    // column stays 3 even when COLUMN_NAME leaves it as the single row.
    for (std::size_t j = 0; j < fields.size(); ++j) {
      const TVirtualFieldDesc& field = fields[j];
      if (field.Hidden || !Passes(column_name, field.Name))
        continue;
      InitRecord();
      SetFieldValue(1, connector.Database()->Path());
      SetFieldValue(3, data->SQLName());
      SetFieldValue(4, field.Name);
      SetFieldValue(5, static_cast<int>(j) + 1);
      SetFieldValue(6, data->GetFieldDataTypeName(field));
      // Length 8 with scale 2 sets precision 8 and scale 2. Length 12 with scale 0 sets the length
      // field to 12. When both are 0, none of the three is set.
      if (field.Scale != 0) {
        SetFieldValue(8, static_cast<int>(field.Length));
        SetFieldValue(9, static_cast<int>(field.Scale));
      } else if (field.Length != 0) {
        SetFieldValue(7, static_cast<int>(field.Length));
      }
      SetFieldValue(10, field.Required ? 0 : 1);
      if (!field.DefaultValue.IsEmptyOrNull())
        SetFieldValue(11, field.DefaultValue);
      AppendRecord();
    }
  }
  return TakeData();
}

std::unique_ptr<MemTable> TDBFMetaData::GetIndexes(const TStrings& restrictions) {
  return ListTags(restrictions, false);
}

std::unique_ptr<MemTable> TDBFMetaData::GetIndexColumns(const TStrings& restrictions) {
  return ListTags(restrictions, true);
}

std::unique_ptr<MemTable> TDBFMetaData::ListTags(const TStrings& restrictions, bool columns) {
  TDBFDirectConnector& connector = Connector();
  const std::string table_name = Filter(restrictions, "TABLE_NAME");
  const std::string index_name = Filter(restrictions, "INDEX_NAME");
  if (columns)
    CreateIndexColumnsFields();
  else
    CreateIndexesFields();
  for (TDBFData* data : Tables(connector)) {
    if (!Passes(table_name, data->SQLName()))
      continue;
    TDBFTableStructure structure;
    if (!TryReadTableStructure(*data, structure))
      continue;  // a table that cannot be read has no tags to list; Tables still names it
    for (const TDBFTagStructure& tag : structure.Tags) {
      if (!Passes(index_name, tag.Name))
        continue;
      InitRecord();
      SetFieldValue(1, connector.Database()->Path());
      SetFieldValue(3, data->SQLName());
      SetFieldValue(4, connector.Database()->Path());
      SetFieldValue(6, tag.Name);
      if (!columns) {
        SetFieldValue(7, tag.Unique ? 1 : 0);
      } else {
        // FieldNo counts from zero and is negative when the key is not a plain field. FieldNo 2
        // names the third field and reports position 3; a key such as UPPER(NAME) takes the other
        // branch and leaves field 8 unset.
        if (tag.FieldNo >= 0) {
          // The structure leaves out only the null flags, which come last: field numbers
          // of the table are positions in it.
          SetFieldValue(7, structure.Fields.at(static_cast<std::size_t>(tag.FieldNo)).Name);
          SetFieldValue(8, tag.FieldNo + 1);
        } else {
          SetFieldValue(7, tag.Expression);
        }
        SetFieldValue(9, tag.Descending ? "DESC" : "ASC");
      }
      AppendRecord();
    }
  }
  return TakeData();
}

std::unique_ptr<MemTable> TDBFMetaData::GetConstraints(const TStrings& /*restrictions*/) {
  // Raised before the connection is looked at, so it comes even when the connection is closed.
  throw EDatabaseError(engine_msg::kNoConstraints);
}

}  // namespace xb
