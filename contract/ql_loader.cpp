/*
 * Loads rows by running one prepared INSERT again and again. DoPrepare builds the statement from
 * the table name and columns and sizes the row buffer; PutColumnData fills that buffer, and
 * DoLoadRow moves it into the command's parameters and executes.
 */
#include "contract/ql_loader.h"

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/ql_command.h"
#include "contract/ql_connection.h"

namespace xb {

TQlSimpleLoader::TQlSimpleLoader() = default;

TQlSimpleLoader::~TQlSimpleLoader() = default;

void TQlSimpleLoader::AddColumn(const std::string& name, TFieldType data_type) {
  columns_.push_back(TQlLoaderColumn{name, data_type});
}

void TQlSimpleLoader::PutColumnData(int col, const Variant& value) {
  // The buffer gets its size in DoPrepare, so no column index is valid before that, and columns
  // added later need another Prepare.
  XB_ASSERT(col >= 0 && static_cast<std::size_t>(col) < row_.size());
  row_[static_cast<std::size_t>(col)] = value;
}

void TQlSimpleLoader::Finish() {
  if (command_) {
    command_->Unprepare();
    command_.reset();
  }
}

bool TQlSimpleLoader::SetProp(int /*prop*/, const Variant& /*value*/) {
  return false;
}

bool TQlSimpleLoader::GetProp(int /*prop*/, Variant& /*value*/) const {
  return false;
}

std::unique_ptr<TQlCommand> TQlSimpleLoader::CreateCommand() {
  if (connection_ == nullptr)
    throw EDatabaseError("Connection is not defined");
  return connection_->GetCommandClass().Create();
}

void TQlSimpleLoader::DoPrepare() {
  if (connection_ == nullptr)
    throw EDatabaseError("Connection is not defined");
  if (table_name_.empty())
    throw EDatabaseError("Table name is not defined");
  if (columns_.empty())
    throw EDatabaseError("No columns to load");
  // Releases the command of an earlier Prepare, so the loader can be prepared again.
  Finish();
  command_ = CreateCommand();
  command_->SetConnection(connection_);
  std::string names;
  std::string markers;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) {
      names += ", ";
      markers += ", ";
    }
    names += columns_[i].name;
    // Two columns id and name give "(id, name) VALUES (:P1, :P2)".
    markers += ":P" + std::to_string(i + 1);
  }
  command_->SetSQL("INSERT INTO " + table_name_ + " (" + names + ") VALUES (" + markers + ")");
  // Types and values are bound by position, so the provider's ParseSQL must yield exactly one
  // parameter per column.
  XB_ASSERT(command_->Params().Count() == static_cast<int>(columns_.size()));
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    command_->Params()[static_cast<int>(i)].SetDataType(columns_[i].data_type);
  }
  command_->Prepare();
  row_.assign(columns_.size(), Variant());
  loaded_rows_ = 0;
}

void TQlSimpleLoader::DoLoadRow() {
  if (!command_)
    throw EDatabaseError("Loader is not prepared");
  for (std::size_t i = 0; i < row_.size(); ++i) {
    command_->Params()[static_cast<int>(i)].SetValue(row_[i]);
  }
  command_->Execute();
  // Counted only when Execute returns; if it throws, the count and the buffered row stay as they
  // were.
  ++loaded_rows_;
  // Clearing the buffer keeps a column that is not set for the next row from repeating this row's
  // value.
  for (Variant& value : row_)
    value = Variant();
}

}  // namespace xb
