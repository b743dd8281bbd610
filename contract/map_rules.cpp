/*
 * Decides how a database column becomes a field of another type. Rules, added by field name or by
 * database type with length and scale ranges, are checked when added and kept in order.
 * DetectFetchMapping finds the rule for a column, then asks the converter manager for a fetch
 * converter and, where the fetched type still differs from the wanted one, an on-demand converter.
 * The type registry must know a database type before a rule can name it.
 */
#include "contract/map_rules.h"

#include "contract/errors.h"
#include "contract/format.h"

namespace xb {
namespace {

// A negative bound leaves that side open, and both bounds are inclusive: with min 5 and max -1, 5
// and 900 pass but 4 does not. Zero is a real value, not an unknown one.
bool InRange(int value, int min, int max) {
  if (value < 0)
    return true;  // unknown: held by every range
  return (min < 0 || value >= min) && (max < 0 || value <= max);
}

// Folds only ASCII a to z; other bytes must be equal as they stand, whatever the locale.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 'a' + 'A');
    if (x != y)
      return false;
  }
  return true;
}

}  // namespace

// Built on the first call, which C++ makes safe between threads, and shared by the whole process.
TDBTypeInfos& TDBTypeInfos::Global() {
  static TDBTypeInfos registry;
  return registry;
}

void TDBTypeInfos::Add(std::uint16_t code, const std::string& name, bool has_length,
                       bool has_scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A code already registered is overwritten in place, so each code has one entry and Find can
  // stop at its first match.
  for (TDBTypeInfo& item : items_) {
    if (item.Code == code) {
      item.Name = name;
      item.HasLength = has_length;
      item.HasScale = has_scale;
      return;
    }
  }
  items_.push_back(TDBTypeInfo{code, name, has_length, has_scale});
}

const TDBTypeInfo* TDBTypeInfos::Find(std::uint16_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const TDBTypeInfo& item : items_) {
    if (item.Code == code)
      return &item;
  }
  return nullptr;
}

std::vector<TDBTypeInfo> TDBTypeInfos::Items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<TDBTypeInfo>(items_.begin(), items_.end());
}

bool TFetchConverter::Matches(int length, int scale) const {
  return InRange(length, DBLengthMin, DBLengthMax) && InRange(scale, DBScaleMin, DBScaleMax);
}

// The first converter registered wins when ranges overlap, so a narrow range has to be added
// before a wider one for the same types.
const TFetchConverter* TConverterManager::FindFetchConverter(std::uint16_t db_type, int length,
                                                             int scale, TFieldType dest) const {
  for (const TFetchConverter& c : fetch_converters_) {
    if (c.DBType == db_type && c.DestDataType == dest && c.Matches(length, scale))
      return &c;
  }
  return nullptr;
}

const TOnDemandConverter* TConverterManager::FindOnDemandConverter(TFieldType source,
                                                                   TFieldType dest) const {
  for (const TOnDemandConverter& c : on_demand_) {
    if (c.SourceDataType == source && c.DestDataType == dest)
      return &c;
  }
  return nullptr;
}

void TConverterManager::AddFetchConverter(std::uint16_t db_type, int length_min, int length_max,
                                          int scale_min, int scale_max, TFieldType dest,
                                          TFieldType internal) {
  fetch_converters_.push_back(
      TFetchConverter{db_type, length_min, length_max, scale_min, scale_max, dest, internal});
}

// The four -1 bounds accept every length and scale.
void TConverterManager::AddFetchConverter(std::uint16_t db_type, TFieldType dest,
                                          TFieldType internal) {
  AddFetchConverter(db_type, -1, -1, -1, -1, dest, internal);
}

// Fetching straight into dest makes the internal type equal to it, so DetectFetchMapping looks for
// no on-demand converter.
void TConverterManager::AddFetchConverter(std::uint16_t db_type, TFieldType dest) {
  AddFetchConverter(db_type, -1, -1, -1, -1, dest, dest);
}

void TConverterManager::AddOnDemandConverter(TFieldType source, TFieldType dest,
                                             TConvertFunction read, TConvertFunction write) {
  on_demand_.push_back(TOnDemandConverter{source, dest, read, write});
}

void TQlMapRules::AddDBTypeRule(std::uint16_t db_type, int length_min, int length_max,
                                int scale_min, int scale_max, TFieldType field_type,
                                int field_length, int field_scale) {
  // Every check comes before the push_back, so a rule that raises leaves the list unchanged.
  const TDBTypeInfo* info = TDBTypeInfos::Global().Find(db_type);
  if (info == nullptr)
    throw EDatabaseError(Format("Unknown database type %d", int{db_type}));
  // A bound of 0 already counts as a limit; only negative bounds on both sides let a type without
  // lengths through.
  if ((length_min >= 0 || length_max >= 0) && !info->HasLength) {
    throw EDatabaseError(Format("Database type %s has no length", info->Name));
  }
  if ((scale_min >= 0 || scale_max >= 0) && !info->HasScale) {
    throw EDatabaseError(Format("Database type %s has no scale", info->Name));
  }
  if (!IsKnownDataType(field_type)) {
    throw EDatabaseError(Format("Unknown data type %d", int{field_type}));
  }
  TMapRule rule;
  rule.DBType = db_type;
  rule.DBLengthMin = length_min;
  rule.DBLengthMax = length_max;
  rule.DBScaleMin = scale_min;
  rule.DBScaleMax = scale_max;
  rule.FieldType = field_type;
  rule.FieldLength = field_length;
  rule.FieldScale = field_scale;
  rules_.push_back(std::move(rule));
}

void TQlMapRules::AddFieldNameRule(const std::string& field_name, TFieldType field_type,
                                   int field_length, int field_scale) {
  if (!IsKnownDataType(field_type)) {
    throw EDatabaseError(Format("Unknown data type %d", int{field_type}));
  }
  TMapRule rule;
  rule.FieldName = field_name;
  rule.FieldType = field_type;
  rule.FieldLength = field_length;
  rule.FieldScale = field_scale;
  rules_.push_back(std::move(rule));
}

// Two passes make a name rule beat a type rule even when it was added later; within a pass the
// earliest rule wins. An empty FieldName marks a type rule, and name rules ignore type, length and
// scale.
const TMapRule* TQlMapRules::FindRule(const std::string& field_name, std::uint16_t db_type,
                                      int length, int scale) const {
  for (const TMapRule& rule : rules_) {
    if (!rule.FieldName.empty() && SameNameNoCase(rule.FieldName, field_name))
      return &rule;
  }
  for (const TMapRule& rule : rules_) {
    if (rule.FieldName.empty() && rule.DBType == db_type &&
        InRange(length, rule.DBLengthMin, rule.DBLengthMax) &&
        InRange(scale, rule.DBScaleMin, rule.DBScaleMax)) {
      return &rule;
    }
  }
  return nullptr;
}

// On false, mapping is left untouched. On true it holds a pointer to a rule owned by this object,
// so it must not be used after the rules are gone.
bool TQlMapRules::DetectFetchMapping(const std::string& field_name, std::uint16_t db_type,
                                     int length, int scale, TFieldType natural_type,
                                     TFetchMapping& mapping) const {
  const TMapRule* rule = FindRule(field_name, db_type, length, scale);
  if (rule == nullptr)
    return false;
  const TConverterManager& manager = GetConverterManager();
  mapping = TFetchMapping();
  mapping.Rule = rule;
  mapping.DataType = rule->FieldType;
  mapping.FetchConverter = manager.FindFetchConverter(db_type, length, scale, rule->FieldType);
  // Without a fetch converter the column is fetched as its natural type, and the conversion is
  // left to the on-demand step.
  mapping.InternalDataType =
      mapping.FetchConverter != nullptr ? mapping.FetchConverter->InternalDataType : natural_type;
  // When no on-demand converter is registered for the pair, the pointer is null and the call still
  // returns true.
  if (mapping.InternalDataType != mapping.DataType) {
    mapping.OnDemandConverter =
        manager.FindOnDemandConverter(mapping.InternalDataType, mapping.DataType);
  }
  // A negative rule length or scale means take the column's own: rule length -1 on a column of 20
  // gives 20, while rule length 0 gives 0.
  mapping.Length = rule->FieldLength >= 0 ? rule->FieldLength : length;
  mapping.Scale = rule->FieldScale >= 0 ? rule->FieldScale : scale;
  return true;
}

}  // namespace xb
