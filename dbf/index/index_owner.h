#pragma once

// What an index file asks of the table that owns it. The table room implements this
// interface; the index room never includes table headers, which keeps the two
// libraries in a straight line although a table owns its index and an index reads
// its table's fields.

#include <cstdint>
#include <string>
#include <vector>

namespace xb {

// The seven dialects, in this order everywhere (options, version tables, class choice).
enum TDBFFormat {
  dfdBaseIII,
  dfdBaseIV,
  dfdBaseV,
  dfdBaseVII,
  dfFoxPro2,
  dfVisualFoxPro,
  dfHiPerSix,
};

class TDBFIndexOwner {
 public:
  virtual ~TDBFIndexOwner() = default;

  // The table's dialect; decides key types (MDX version 2 or 3, CDX).
  virtual TDBFFormat GetDBFFormat() const = 0;
  // Number of fields, not counting a Visual FoxPro _NullFlags system field.
  virtual int GetIndexOwnerFieldCount() const = 0;
  // 0-based field number of a field name, case-insensitive; -1 when there is none.
  virtual int GetIndexOwnerFieldNo(const std::string& name) const = 0;
  // Name, type character, length and decimal count of a 0-based field.
  virtual std::string GetIndexOwnerFieldName(int field_no) const = 0;
  virtual char GetIndexOwnerFieldType(int field_no) const = 0;
  virtual int GetIndexOwnerFieldLength(int field_no) const = 0;
  virtual int GetIndexOwnerFieldDecimals(int field_no) const = 0;
  // Number of records in the table file (deleted ones included).
  virtual std::int64_t GetIndexOwnerRecordCount() = 0;

  // Added by the index room (H7). Table room: please override.
  // The field is a Visual FoxPro nullable field (its CDX keys carry a marker byte, so the
  // key length is one more). The default (false) is right for every dialect but Visual
  // FoxPro.
  virtual bool GetIndexOwnerFieldNullable(int /*field_no*/) const { return false; }
  // The table was opened read-only: its index file is opened read-only too.
  virtual bool GetIndexOwnerReadOnly() const { return false; }
  // The tag is out of step with the records (an index another program left behind): the
  // index file then calls the tag not valid, so no search trusts it. Asked only when a tag
  // could otherwise serve a search, so an owner may check lazily. Default: false (an index
  // file without a table to compare with).
  virtual bool GetIndexOwnerTagStale(int /*tag_no*/) { return false; }
  // The iconv name of the table's code page, for UPPER() and LOWER() in key expressions;
  // "" for ASCII only.
  virtual std::string GetIndexOwnerCodePage() const { return std::string(); }
};

}  // namespace xb
