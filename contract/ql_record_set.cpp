/*
 * Implements forward reading on top of a command that a provider supplies. Open prepares if
 * needed, executes, describes the fields and fetches one block; Eof then pulls in further blocks
 * when the cursor runs past the rows held. Rows pass from FetchBlock through block_ into rows_,
 * and in unidirectional mode on into spare_ for TakeRecord to reuse. By default a statement
 * prepared by Open is unprepared at the end of the rows or on Close, while one prepared by the
 * user stays until UnPrepare.
 */
#include "contract/ql_record_set.h"

#include <cctype>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/ql_command.h"

namespace xb {

namespace {}  // namespace

TQlRecordSet::TQlRecordSet() = default;

TQlRecordSet::~TQlRecordSet() = default;

void TQlRecordSet::SetConnection(TQlConnection* connection) {
  connection_ = connection;
  if (command_)
    command_->SetConnection(connection);
}

TQlCommand& TQlRecordSet::GetCommand() {
  if (!command_)
    SetCommand(CreateCommand());
  XB_ASSERT(command_ != nullptr);
  return *command_;
}

void TQlRecordSet::SetCommand(std::unique_ptr<TQlCommand> command) {
  command_ = std::move(command);
  if (command_ && connection_ != nullptr)
    command_->SetConnection(connection_);
}

void TQlRecordSet::SetSQL(const std::string& sql) {
  Close();
  // Close has already unprepared a statement that Open prepared; this catches one prepared by the
  // user, whose flag must go with the old text.
  if (prepared_)
    UnPrepare();
  fields_.clear();
  GetCommand().SetSQL(sql);
}

const std::string& TQlRecordSet::GetSQL() {
  return GetCommand().GetSQL();
}

void TQlRecordSet::Prepare() {
  if (!prepared_) {
    InternalPrepare();
    prepared_ = true;
  }
  // For a statement that Open has already prepared, only this flag changes, which is enough to
  // keep it prepared across Close.
  prepared_by_user_ = true;
}

void TQlRecordSet::UnPrepare() {
  Close();
  if (prepared_)
    InternalUnPrepare();
  prepared_ = false;
  prepared_by_user_ = false;
}

void TQlRecordSet::Open() {
  if (active_)
    return;
  try {
    InternalOpen();
    active_ = true;
  } catch (...) {
    // Close returns at once on an inactive set, so the flag is raised to make it drop partial rows
    // and unprepare what InternalOpen prepared.
    active_ = true;
    try {
      Close();
    } catch (...) {
      // The open failure is the error to report.
    }
    throw;
  }
}

void TQlRecordSet::Close() {
  if (!active_)
    return;
  active_ = false;
  rows_.clear();
  spare_.clear();
  dropped_rows_ = 0;
  current_ = 0;
  InternalClose();
}

void TQlRecordSet::Reopen() {
  Close();
  Open();
}

void TQlRecordSet::ExecSQL() {
  Close();
  // A statement prepared just for this call is unprepared again on both the normal and the failing
  // path; one already prepared stays so for the next run.
  const bool prepared_here = !prepared_;
  if (prepared_here) {
    InternalPrepare();
    prepared_ = true;
  }
  try {
    ExecCommand();
  } catch (...) {
    if (prepared_here) {
      prepared_ = false;
      InternalUnPrepare();
    }
    throw;
  }
  TQlCommand& command = GetCommand();
  if (command.GetCursorState() > csPrepared)
    command.SetCursorState(csPrepared);
  if (prepared_here) {
    prepared_ = false;
    InternalUnPrepare();
  }
}

const TFieldDesc& TQlRecordSet::GetField(int index) const {
  XB_ASSERT(index >= 0 && index < FieldCount());
  return fields_[static_cast<std::size_t>(index)];
}

int TQlRecordSet::FindField(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (SameTextAscii(fields_[i].name, name))
      return static_cast<int>(i);
  }
  return -1;
}

void TQlRecordSet::First() {
  if (dropped_rows_ > 0) {
    throw EDatabaseError("Operation not allowed on a unidirectional dataset");
  }
  current_ = 0;
}

void TQlRecordSet::Next() {
  if (Eof())
    return;
  if (unidirectional_) {
    // A block's worth of records is all FetchBlock takes back.
    if (spare_.size() < static_cast<std::size_t>(fetch_rows_))
      spare_.push_back(std::move(rows_.front()));
    // current_ stays 0 in this mode because the following row moves to the front. After 25 rows
    // are left behind, dropped_rows_ is 25 and RecNo gives 25 + 0.
    rows_.pop_front();
    ++dropped_rows_;
  } else {
    ++current_;
  }
}

bool TQlRecordSet::Eof() {
  if (!active_)
    return true;
  // After Next leaves the last of 25 held rows, current_ is 25 and equals rows_.size(), so the
  // next block is fetched here. Next does not fetch after moving, so call Eof before reading
  // values.
  while (static_cast<std::size_t>(current_) >= rows_.size()) {
    if (!FetchNextBlock())
      return true;
  }
  return false;
}

void TQlRecordSet::FetchAll() {
  if (active_)
    SetToEnd();
}

const Variant& TQlRecordSet::GetFieldValue(int index) const {
  // Fails after a Next past the last fetched row until Eof has fetched more. The reference is good
  // only until Close or, in unidirectional mode, the next move.
  XB_ASSERT(active_ && static_cast<std::size_t>(current_) < rows_.size());
  const TRecord& record = rows_[static_cast<std::size_t>(current_)];
  XB_ASSERT(index >= 0 && static_cast<std::size_t>(index) < record.size());
  return record[static_cast<std::size_t>(index)];
}

const TRecord& TQlRecordSet::CurrentRecord() const {
  XB_ASSERT(active_ && static_cast<std::size_t>(current_) < rows_.size());
  return rows_[static_cast<std::size_t>(current_)];
}

bool TQlRecordSet::GetNull(int index) const {
  return GetFieldValue(index).IsEmptyOrNull();
}

bool TQlRecordSet::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prFetchAll:
      fetch_all_ = value.AsBoolean();
      return true;
    case prExtendedFieldsInfo:
      extended_fields_info_ = value.AsBoolean();
      return true;
    default:
      return false;
  }
}

bool TQlRecordSet::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prFetchAll:
      value = Variant(fetch_all_);
      return true;
    case prExtendedFieldsInfo:
      value = Variant(extended_fields_info_);
      return true;
    default:
      return false;
  }
}

int TQlRecordSet::GetDBType(const std::string& /*type_name*/, int /*length*/, int /*scale*/) {
  return 0;
}

TFieldType TQlRecordSet::GetDataType(const std::string& /*type_name*/, int /*db_type*/,
                                     int /*length*/, int /*scale*/) {
  return ftString;
}

void TQlRecordSet::InternalPrepare() {
  GetCommand().Prepare();
}

void TQlRecordSet::InternalUnPrepare() {
  if (command_)
    command_->Unprepare();
}

void TQlRecordSet::ExecCommand() {
  GetCommand().Execute();
}

void TQlRecordSet::InternalOpen() {
  if (!prepared_) {
    InternalPrepare();
    prepared_ = true;
  }
  // Checked after preparing, so Open's failure path also unprepares the statement unless the user
  // prepared it.
  if (GetCommand().GetCommandType() == ctStatement) {
    throw EDatabaseError("SQL statement doesn't return rows");
  }
  ExecCommand();
  // Described after the first step: expression columns take the type of the first row.
  fields_.clear();
  identity_field_ = -1;
  CreateFieldDescs();
  DetectIdentityField();
  rows_.clear();
  dropped_rows_ = 0;
  current_ = 0;
  FetchNextBlock();
  if (fetch_all_)
    SetToEnd();
}

void TQlRecordSet::InternalClose() {
  if (!prepared_by_user_ && prepared_) {
    prepared_ = false;
    InternalUnPrepare();
  }
}

void TQlRecordSet::SetToEnd() {
  while (FetchNextBlock()) {
  }
}

void TQlRecordSet::DetectIdentityField() {
  identity_field_ = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].is_auto_increment) {
      identity_field_ = static_cast<int>(i);
      return;
    }
  }
}

bool TQlRecordSet::NoMoreRows() const {
  if (!command_)
    return true;
  // States up to csPrepared count as nothing to read, so Eof answers true for them without calling
  // FetchBlock.
  const TCursorState state = command_->GetCursorState();
  return state <= csPrepared || state == csFetched;
}

TRecord TQlRecordSet::TakeRecord() {
  TRecord record;
  if (!spare_.empty()) {
    record = std::move(spare_.back());
    spare_.pop_back();
  }
  record.resize(fields_.size());
  return record;
}

bool TQlRecordSet::FetchNextBlock() {
  if (NoMoreRows())
    return false;
  // Drops records left by a FetchBlock that raised, which would otherwise join this block.
  block_.clear();
  block_.reserve(static_cast<std::size_t>(fetch_rows_));
  DoBeforeFetch();
  FetchBlock(block_);
  DoAfterFetch();
  for (TRecord& record : block_)
    rows_.push_back(std::move(record));
  const bool fetched = !block_.empty();
  block_.clear();
  // Unprepares as soon as the last row is in. With 10 rows and a fetch size of 25 that can happen
  // within Open; clearing prepared_ keeps Close from doing it twice, and the rows in rows_ stay
  // readable.
  if (NoMoreRows() && prepared_ && NeedUnprepareAfterFetch()) {
    prepared_ = false;
    InternalUnPrepare();
  }
  return fetched;
}

}  // namespace xb
