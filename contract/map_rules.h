#pragma once

// Data-type mapping: a user attaches rules to a connection, command or record set ("fetch
// the columns of database type D, within a length and scale range, as data type T", or
// "fetch the column named N as T"), and the record set honours them while it describes
// its fields. Each provider supplies
//   - its database types, registered in the one process-wide TDBTypeInfos registry
//     (a 16-bit code, a name, whether a length and a scale may be given);
//   - a converter manager: the fetch converters (which data types a column of a database
//     type may be fetched as, and in which internal type the value is then held) and the
//     on-demand converters (how a held value becomes the requested type and back, for
//     pairs the framework's own Variant conversions do not cover);
//   - a map-rules class whose GetConverterManager returns that manager.
//
// Registry and managers are filled once, when their provider module starts, and only read
// afterwards. The registry takes a lock so that two providers starting on different
// threads cannot corrupt it; managers are immutable after construction. A TQlMapRules
// collection is used by one thread at a time.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

// ---- Database-type registry -------------------------------------------------------------

struct TDBTypeInfo {
  std::uint16_t Code = 0;  // provider's database type code (SQLite 601.., DBF 2501..)
  std::string Name;        // e.g. "VarChar"
  bool HasLength = false;  // a rule may give a length range
  bool HasScale = false;   // a rule may give a scale range
};

class TDBTypeInfos {
 public:
  // The process-wide registry of every provider's database types.
  static TDBTypeInfos& Global();

  // Registers a type. Registering a code again replaces its entry in place (so a module
  // that starts twice leaves one entry of each type, in its first order).
  void Add(std::uint16_t code, const std::string& name, bool has_length, bool has_scale);
  // The entry of `code`, or nullptr. The entry stays valid for the process's lifetime.
  const TDBTypeInfo* Find(std::uint16_t code) const;
  // A copy of all entries in registration order.
  std::vector<TDBTypeInfo> Items() const;

 private:
  mutable std::mutex mutex_;
  std::deque<TDBTypeInfo> items_;  // deque: entries never move once added
};

// ---- Converters ---------------------------------------------------------------------------

enum TConvertStatus {
  csSuccess,
  csStringTruncated,
  csBinaryTruncated,
  csValueOutOfRange,
  csInvalidValue,
  csDataTypeMismatch,
};

// The conversion record handed to a conversion function.
struct TConvertInfo {
  const Variant& Source;  // the value to convert
  Variant& Dest;          // receives the converted value
};

// A conversion; raises (EConvertError) for a value it cannot represent.
using TConvertFunction = TConvertStatus (*)(TConvertInfo& info);

// Base of a provider's set of conversion functions (class-level functions only).
class TDataConverters {};

// "A column of database type DBType, length within [DBLengthMin, DBLengthMax] and scale
// within [DBScaleMin, DBScaleMax], may be fetched as DestDataType and is then held as
// InternalDataType." -1 in a bound: no bound.
struct TFetchConverter {
  std::uint16_t DBType = 0;
  int DBLengthMin = -1;
  int DBLengthMax = -1;
  int DBScaleMin = -1;
  int DBScaleMax = -1;
  TFieldType DestDataType = ftUnknown;      // the type a mapping rule asks for
  TFieldType InternalDataType = ftUnknown;  // the type the value is fetched and held in

  // Whether a column of this length and scale lies within the ranges; -1 (unknown)
  // lies within every range.
  bool Matches(int length, int scale) const;
};

// "A value held as SourceDataType is shown as DestDataType": Read converts held -> shown
// (fetching), Write shown -> held (writing back).
struct TOnDemandConverter {
  TFieldType SourceDataType = ftUnknown;
  TFieldType DestDataType = ftUnknown;
  TConvertFunction Read = nullptr;
  TConvertFunction Write = nullptr;
};

class TConverterManager {
 public:
  virtual ~TConverterManager() = default;
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  // Text formats the framework uses for this provider's date and time values.
  virtual std::string GetDateFormat() const { return "yyyy-mm-dd"; }
  virtual std::string GetTimeFormat() const { return "hh:nn:ss"; }
  virtual std::string GetDateTimeFormat() const { return "yyyy-mm-dd hh:nn:ss"; }
  // The provider number (SQLite 600, virtual 5000, DBF 2500).
  virtual std::uint16_t GetDBProvider() const = 0;

  // The first fetch converter, in registration order, for `db_type` and `dest` whose ranges
  // hold `length` and `scale`; nullptr when none.
  const TFetchConverter* FindFetchConverter(std::uint16_t db_type, int length, int scale,
                                            TFieldType dest) const;
  // The on-demand converter for the pair, or nullptr.
  const TOnDemandConverter* FindOnDemandConverter(TFieldType source, TFieldType dest) const;

  const std::vector<TFetchConverter>& FetchConverters() const { return fetch_converters_; }
  const std::vector<TOnDemandConverter>& OnDemandConverters() const { return on_demand_; }

 protected:
  TConverterManager() = default;

  // Registration, for the constructors of the providers' managers.
  void AddFetchConverter(std::uint16_t db_type, int length_min, int length_max, int scale_min,
                         int scale_max, TFieldType dest, TFieldType internal);
  // Any length and scale.
  void AddFetchConverter(std::uint16_t db_type, TFieldType dest, TFieldType internal);
  // Any length and scale, held as itself.
  void AddFetchConverter(std::uint16_t db_type, TFieldType dest);
  void AddOnDemandConverter(TFieldType source, TFieldType dest, TConvertFunction read,
                            TConvertFunction write);

 private:
  std::vector<TFetchConverter> fetch_converters_;  // in registration order
  std::vector<TOnDemandConverter> on_demand_;      // in registration order
};

// ---- Mapping rules --------------------------------------------------------------------------

struct TMapRule {
  std::string FieldName;     // not empty: the rule is for the column of this name
  std::uint16_t DBType = 0;  // else: for columns of this database type
  int DBLengthMin = -1;      // length range of the columns (-1: no bound)
  int DBLengthMax = -1;
  int DBScaleMin = -1;  // scale range of the columns (-1: no bound)
  int DBScaleMax = -1;
  TFieldType FieldType = ftUnknown;  // the data type to fetch as
  int FieldLength = -1;              // length of the resulting field; -1: the column's
  int FieldScale = -1;               // scale of the resulting field; -1: the column's
};

// What the rules decide for one column.
struct TFetchMapping {
  const TMapRule* Rule = nullptr;                         // the rule that matched
  const TFetchConverter* FetchConverter = nullptr;        // nullptr: none registered
  const TOnDemandConverter* OnDemandConverter = nullptr;  // nullptr: Variant conversion
  TFieldType DataType = ftUnknown;                        // the field's (shown) data type
  TFieldType InternalDataType = ftUnknown;                // the type the value is held in
  int Length = -1;                                        // the field's length
  int Scale = -1;                                         // the field's scale
};

class TQlMapRules {
 public:
  TQlMapRules() = default;
  virtual ~TQlMapRules() = default;
  TQlMapRules(const TQlMapRules&) = default;
  TQlMapRules& operator=(const TQlMapRules&) = default;

  // The provider's converter manager (one object per provider, not owned).
  virtual const TConverterManager& GetConverterManager() const = 0;

  // Adds a rule for the columns of `db_type` (-1 bounds: none). Raises EDatabaseError
  // "Unknown database type %d" for a code not in the registry, "Database type %s has no
  // length" / "Database type %s has no scale" for a range the type does not take, and
  // "Unknown data type %d" for a field type the framework does not define.
  void AddDBTypeRule(std::uint16_t db_type, int length_min, int length_max, int scale_min,
                     int scale_max, TFieldType field_type, int field_length = -1,
                     int field_scale = -1);
  void AddDBTypeRule(std::uint16_t db_type, TFieldType field_type) {
    AddDBTypeRule(db_type, -1, -1, -1, -1, field_type);
  }
  // Adds a rule for the column named `field_name` (letter case ignored when matching).
  void AddFieldNameRule(const std::string& field_name, TFieldType field_type, int field_length = -1,
                        int field_scale = -1);
  int Count() const { return static_cast<int>(rules_.size()); }
  const TMapRule& operator[](int index) const { return rules_.at(static_cast<std::size_t>(index)); }
  void Clear() { rules_.clear(); }

  // The first rule for a column named `field_name` or, when none, the first rule for its
  // database type whose ranges hold `length` and `scale` (-1: unknown, held by any range);
  // nullptr when none.
  const TMapRule* FindRule(const std::string& field_name, std::uint16_t db_type, int length,
                           int scale) const;

  // Applies the rules to one column. `natural_type` is the data type the column has
  // without rules (the provider's own description). Returns false when no rule matches.
  // With a matching rule: the field shows the rule's type; the value is held as the fetch
  // converter's internal type, or as `natural_type` when the manager has no converter for
  // the pair; OnDemandConverter converts held -> shown when the manager has one (a Julian
  // REAL column shown as date-time), else the caller converts Variants itself.
  bool DetectFetchMapping(const std::string& field_name, std::uint16_t db_type, int length,
                          int scale, TFieldType natural_type, TFetchMapping& mapping) const;

 private:
  std::vector<TMapRule> rules_;  // in the order added
};

}  // namespace xb
