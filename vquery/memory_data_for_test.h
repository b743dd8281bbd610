#pragma once

// A row source held in memory, for the virtual layer's tests only. Rows carry one Variant per
// field (Null for NULL) and a deleted flag; bookmarks are 1-based row numbers. Faults can be
// switched on per operation to check that a source's exception reaches SQL as an error.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "vquery/virtual_data.h"

namespace xb::testing {

class MemoryData : public TVirtualData {
 public:
  struct Row {
    std::vector<Variant> values;  // one per field; Null for NULL
    bool deleted = false;
  };

  explicit MemoryData(TVirtualFieldDescs fields, int* destroyed = nullptr)
      : fields_(std::move(fields)), destroyed_(destroyed) {}
  ~MemoryData() override {
    if (destroyed_ != nullptr)
      ++*destroyed_;
  }

  // A row from values given in field order (Variant::Null() for NULL).
  void Add(std::vector<Variant> values) { rows.push_back(Row{std::move(values), false}); }

  // ---- TVirtualData ----
  void InternalNext() override {
    ++next_calls;
    Fault("next");
    do {
      ++pos_;
    } while (pos_ < Size() && rows[Index()].deleted);
  }
  bool InternalEOF() override { return pos_ >= Size(); }
  void InternalFirst() override { pos_ = -1; }
  bool InternalCompareFieldValue(int field, TVirtualOperation op, const Variant& value) override {
    Fault("compare");
    const Variant& stored = rows[Index()].values[static_cast<std::size_t>(field)];
    if (stored.IsNull())
      return false;  // NULL satisfies no comparison
    int relation = 0;
    const TFieldType t = GetFieldType(field);
    if (IsTextType(t)) {
      // Bytes, as SQLite's BINARY collation.
      relation = stored.AsAnsiString().compare(value.AsAnsiString());
    } else if (value.VarType() == varInt64 && stored.VarType() == varInt64) {
      const std::int64_t a = stored.AsInt64();
      const std::int64_t b = value.AsInt64();
      relation = a < b ? -1 : (a > b ? 1 : 0);
    } else {
      const double a = t == ftBoolean ? (stored.AsBoolean() ? 1 : 0) : stored.AsDouble();
      const double b =
          value.VarType() == varBoolean ? (value.AsBoolean() ? 1 : 0) : value.AsDouble();
      relation = a < b ? -1 : (a > b ? 1 : 0);
    }
    return RelationMeets(relation, op);
  }
  bool Active() const override { return active; }
  void DescribeFields(TVirtualTypeList& type_list) override {
    TVirtualData::DescribeFields(type_list);
    Fault("describe");
    field_descs_ = fields_;
  }
  std::int64_t Open(const TVirtualConstraints& constraints) override {
    ++open_calls;
    Fault("open");
    last_constraints = constraints;
    return TVirtualData::Open(constraints);
  }
  void Close() override {
    ++close_calls;
    if (close_counter != nullptr)
      ++*close_counter;
  }
  std::int64_t GetBookmark() override { return pos_ + 1; }
  void GotoBookmark(std::int64_t bookmark) override {
    if (bookmark < 1 || bookmark > Size())
      throw EDatabaseError("no row " + std::to_string(bookmark));
    pos_ = static_cast<int>(bookmark - 1);
  }
  bool BookmarkExists(std::int64_t bookmark) override {
    return bookmark >= 1 && bookmark <= Size() &&
           !rows[static_cast<std::size_t>(bookmark - 1)].deleted;
  }
  std::int32_t GetRecordCount() override { return Size(); }
  bool GetFieldNull(int index) override {
    return rows[Index()].values[static_cast<std::size_t>(index)].IsNull();
  }
  Variant GetFieldValue(int index) override {
    Fault("column");
    return rows[Index()].values[static_cast<std::size_t>(index)];
  }
  void EditRecord(const TVirtualValues& values) override {
    Fault("update");
    std::vector<Variant> stored = Store(values);
    for (std::size_t i = 0; i < values.size() && i < rows[Index()].values.size(); ++i) {
      if (values[i].NoChange)
        stored[i] = rows[Index()].values[i];
    }
    rows[Index()].values = std::move(stored);
  }
  void InsertRecord(const TVirtualValues& values) override {
    Fault("insert");
    last_insert = values;
    rows.push_back(Row{Store(values), false});
    pos_ = Size() - 1;
  }
  void DeleteRecord() override {
    Fault("delete");
    rows[Index()].deleted = true;
  }
  bool InTransaction() override { return in_transaction; }
  void StartTransaction() override { transactions.push_back("start"); }
  void CommitTransaction() override { transactions.push_back("commit"); }
  void RollbackTransaction() override { transactions.push_back("rollback"); }
  void BeforeFetch(bool reopening) override {
    fetches.push_back(reopening ? "before(reopen)" : "before");
  }
  void AfterFetch() override { fetches.push_back("after"); }

  std::vector<Row> rows;                  // the table
  bool active = true;                     // Active()
  bool in_transaction = false;            // InTransaction()
  std::set<std::string> faults;           // operations that raise "<op> failed"
  TVirtualConstraints last_constraints;   // of the last Open
  TVirtualValues last_insert;             // values of the last InsertRecord
  std::vector<std::string> transactions;  // calls of the transaction hooks
  std::vector<std::string> fetches;       // calls of the fetch hooks
  int open_calls = 0;
  int next_calls = 0;
  int close_calls = 0;
  int* close_counter = nullptr;  // also counts Close calls; outlives the source

 private:
  int Size() const { return static_cast<int>(rows.size()); }
  std::size_t Index() const {
    if (pos_ < 0 || pos_ >= Size())
      throw EAssertionFailed("memory source is not on a row");
    return static_cast<std::size_t>(pos_);
  }
  void Fault(const std::string& op) const {
    if (faults.count(op) != 0)
      throw EDatabaseError(op + " failed in the source");
  }
  std::vector<Variant> Store(const TVirtualValues& values) const {
    std::vector<Variant> stored;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].ValueType == kVirtualNull) {
        stored.push_back(Variant::Null());
        continue;
      }
      Variant v = ValueToVariant(static_cast<int>(i), values[i]);
      stored.push_back(v.IsEmpty() ? Variant::Null() : v);
    }
    return stored;
  }

  TVirtualFieldDescs fields_;  // what DescribeFields declares
  int* destroyed_;             // counts destructions; may be null
  int pos_ = -1;               // 0-based current row; -1 before the first
};

// A field description.
inline TVirtualFieldDesc Field(const std::string& name, TFieldType type, int length = 0,
                               int scale = 0, bool key = false) {
  TVirtualFieldDesc f;
  f.Name = name;
  f.DataType = type;
  f.Length = static_cast<std::uint16_t>(length);
  f.Scale = static_cast<std::uint16_t>(scale);
  f.IsKey = key;
  return f;
}

}  // namespace xb::testing
