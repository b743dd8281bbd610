/*
 * Keeps the state a command shares with its providers: the text, the parameter values, the cursor
 * state and the batch window. SetSQL drops the prepared state, lets the virtual ParseSQL rebuild
 * the parameter list and then puts old values back by name. Execute leaves the work to
 * InternalExecute and reports the outcome to the callback, while ExecuteBatch runs that same
 * Execute inside a window of parameter rows. Each parameter stores one value per batch row, and
 * reads outside the stored rows give one shared empty value.
 */
#include "contract/ql_command.h"

#include <cctype>
#include <limits>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"

namespace xb {

namespace {

// GetItemValue returns a reference, so an index out of range needs an object that outlives the
// call.
const Variant& EmptyVariant() {
  static const Variant empty;
  return empty;
}

}  // namespace

const Variant& TParamDesc::GetItemValue(int index) const {
  if (index < 0 || index >= GetArraySize())
    return EmptyVariant();
  return values_[static_cast<std::size_t>(index)];
}

void TParamDesc::SetItemValue(int index, const Variant& value) {
  XB_ASSERT(index >= 0);
  // Writing row 2 of a one-row array grows it to 3 rows; the skipped row 1 holds an empty Variant.
  if (index >= GetArraySize())
    SetArraySize(index + 1);
  values_[static_cast<std::size_t>(index)] = value;
}

void TParamDesc::SetArraySize(int value) {
  // One value must remain because GetValue and SetValue use values_.front(), which is undefined on
  // an empty vector.
  values_.resize(static_cast<std::size_t>(value < 1 ? 1 : value));
}

bool TParamDesc::ItemNull(int index) const {
  return GetItemValue(index).IsEmptyOrNull();
}

// While no type is declared the answer can differ by row: 1 gives ftInt64 and 1.5 gives ftDouble.
// An empty or null value reaches the default branch and gives ftString.
TFieldType TParamDesc::EffectiveDataType(int index) const {
  if (data_type_ != ftUnknown)
    return data_type_;
  const Variant& value = GetItemValue(index);
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return ftInt64;
    case varUInt64:
      // Values that fit stay integers; larger ones travel as text.
      return value.AsDouble() <= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                 ? ftInt64
                 : ftUInt64;
    case varSingle:
    case varDouble:
      return ftDouble;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varArrayByte:
    case varByRef:
      return ftBlob;
    case varOleStr:
      return ftWideString;
    default:
      return ftString;
  }
}

TParamDesc& TParamDescs::operator[](int index) const {
  XB_ASSERT(index >= 0 && index < Count());
  return *items_[static_cast<std::size_t>(index)];
}

TParamDesc* TParamDescs::FindParam(const std::string& name) const {
  for (const auto& item : items_) {
    if (SameTextAscii(item->GetName(), name))
      return item.get();
  }
  return nullptr;
}

TParamDesc& TParamDescs::Add(std::unique_ptr<TParamDesc> param) {
  XB_ASSERT(param != nullptr);
  items_.push_back(std::move(param));
  return *items_.back();
}

TQlCommand::TQlCommand() = default;

TQlCommand::~TQlCommand() = default;

void TQlCommand::SetConnection(TQlConnection* connection) {
  connection_ = connection;
}

void TQlCommand::SetSQL(const std::string& sql) {
  if (GetPrepared())
    Unprepare();
  sql_ = sql;
  // Values set before the text changed survive for parameters that keep their name.
  struct Kept {
    TFieldType type;
    std::vector<Variant> values;
  };
  // The values are copied out because Clear destroys the descriptors before ParseSQL fills the
  // list again.
  std::vector<std::pair<std::string, Kept>> kept;
  for (int i = 0; i < params_.Count(); ++i) {
    TParamDesc& p = params_[i];
    Kept k{p.GetDataType(), {}};
    for (int row = 0; row < p.GetArraySize(); ++row)
      k.values.push_back(p.GetItemValue(row));
    kept.emplace_back(p.GetName(), std::move(k));
  }
  params_.Clear();
  final_sql_ = ParseSQL(sql, &params_);
  for (auto& [name, k] : kept) {
    TParamDesc* p = params_.FindParam(name);
    if (p == nullptr)
      continue;
    // A type that ParseSQL assigned itself wins over the kept one.
    if (p->GetDataType() == ftUnknown)
      p->SetDataType(k.type);
    for (std::size_t row = 0; row < k.values.size(); ++row) {
      p->SetItemValue(static_cast<int>(row), k.values[row]);
    }
  }
}

std::string TQlCommand::ParseSQL(const std::string& sql, TParamDescs* /*params*/) {
  sql_type_ = stOther;
  return sql;
}

TClassRef<TParamDesc> TQlCommand::GetParamDescClass() const {
  return MakeClassRef<TParamDesc, TParamDesc>("TParamDesc");
}

TClassRef<TQlMapRules> TQlCommand::GetMapRulesClass() const {
  return {};
}

void TQlCommand::Prepare() {
  // A cursor that is already prepared or fetching keeps its state, so a repeated Prepare changes
  // nothing.
  if (cursor_state_ == csInactive)
    cursor_state_ = csPrepared;
}

void TQlCommand::Unprepare() {
  cursor_state_ = csInactive;
}

void TQlCommand::Execute() {
  // While rows are still being fetched the call returns without executing and without calling the
  // callback.
  if (GetCursorState() > csPrepared)
    return;
  try {
    InternalExecute();
  } catch (...) {
    CallAfterExecute(false);
    throw;
  }
  CallAfterExecute(true);
}

void TQlCommand::ExecuteBatch(int iters, int offset) {
  InternalExecuteBatch(iters, offset);
}

void TQlCommand::InternalExecuteBatch(int iters, int offset) {
  XB_ASSERT(iters >= 1 && offset >= 0);
  // With iters 3 and offset 2 the window covers parameter rows 2, 3 and 4.
  batch_iters_ = iters;
  batch_offset_ = offset;
  // A statement the caller prepared stays prepared for the next batch; only one prepared here is
  // released again.
  const bool prepared_here = !GetPrepared();
  try {
    if (prepared_here)
      Prepare();
    Execute();
  } catch (...) {
    // The window must be reset on failure too, or a later plain Execute would still see the old
    // batch rows.
    batch_iters_ = 1;
    batch_offset_ = 0;
    // Prepare itself may have been what threw, so the prepared state is tested again.
    if (prepared_here && GetPrepared())
      Unprepare();
    throw;
  }
  batch_iters_ = 1;
  batch_offset_ = 0;
  if (prepared_here && GetPrepared())
    Unprepare();
}

void TQlCommand::CallAfterExecute(bool succeeded) {
  if (!internal_ && after_execute_)
    after_execute_(succeeded);
}

bool TQlCommand::SetProp(int /*prop*/, const Variant& /*value*/) {
  return false;
}

bool TQlCommand::GetProp(int /*prop*/, Variant& /*value*/) const {
  return false;
}

}  // namespace xb
