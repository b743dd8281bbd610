#include "dbf/table/dbf_hipersix.h"

#include <algorithm>

#include "contract/assert.h"
#include "contract/format.h"
#include "dbf/memo/dbf_hipersix_memo.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/messages.h"

namespace xb {

using namespace dbf_bytes;

TDBFHiPerSix::TDBFHiPerSix(TFileSystem& file_system, const std::string& path,
                           const std::string& table_name)
    : TDBFDBase(file_system, path, table_name) {
  format_ = dfHiPerSix;
}

void TDBFHiPerSix::WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t size) {
  std::span<std::uint8_t> field = FieldBytes(field_no);
  XB_ASSERT_MSG(field.size() == 10, Format("memo field %s of length %d", GetFieldName(field_no),
                                           static_cast<int>(field.size())));
  if (size > 0) {
    StoreLE16(field.data(), 1);
    StoreLE32(field.data() + 2, static_cast<std::uint32_t>(size));
    StoreLE32(field.data() + 6, static_cast<std::uint32_t>(block_no));
  } else if (block_no > 0) {
    // An assigned empty memo occupies no block: type 1, length 0, block 0.
    std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(0));
    StoreLE16(field.data(), 1);
  } else {
    std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
  }
}

void TDBFHiPerSix::SetHasMemo(bool value) {
  has_memo_ = value;
  // The version bytes real files of this dialect carry: 0xE5 with a memo file, and the
  // plain 0x03 without one (0xED, 0x65 would read as other dialects everywhere).
  header_[0] = value ? 0xE5 : 0x03;
}

void TDBFHiPerSix::OpenIndexFile() {
  // Other writers keep a structural .CDX beside these tables and flag it in the header.
  // This dialect never opens it, so changed records would leave it out of step for every
  // program that does: the table stays readable and refuses changes while the file is there.
  if ((header_[28] & 0x01) == 0 || !write_problem_.empty())
    return;
  const std::string index_name = CompanionFileName(file_name_, ".CDX");
  if (file_system_.FileExists(index_name))
    write_problem_ = Format(table_msg::kIndexNotKept, file_system_.ResolveFileName(index_name));
}

TDBFMemoClass TDBFHiPerSix::GetMemoClass() const {
  return MakeClassRef<TDBFHiPerSixMemo, TDBFMemoFile>("TDBFHiPerSixMemo");
}

TDBFIndexClass TDBFHiPerSix::GetIndexClass() const {
  return {"TDBFIndexFile", nullptr};
}

std::string TDBFHiPerSix::GetMemoExt() const {
  return ".SMT";
}

std::string TDBFHiPerSix::GetIndexExt() const {
  return "";
}

bool TDBFHiPerSix::GetFieldNull(int field_no) {
  if (GetFieldType(field_no) == 'M')
    return LoadLE16(FieldBytes(field_no).data()) != 1;
  return BaseGetFieldNull(field_no);
}

Variant TDBFHiPerSix::GetFieldValue(int field_no) {
  if (GetFieldType(field_no) != 'M')
    return BaseGetFieldValue(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  XB_ASSERT_MSG(field.size() == 10, Format("memo field %s of length %d", GetFieldName(field_no),
                                           static_cast<int>(field.size())));
  if (LoadLE16(field.data()) != 1)
    return Variant();
  const std::uint32_t length = LoadLE32(field.data() + 2);
  const std::int32_t block = static_cast<std::int32_t>(LoadLE32(field.data() + 6));
  if (block >= 1)
    return ReadMemo(field_no, block, static_cast<std::int64_t>(length));
  if (length == 0)
    return Variant(std::make_shared<TBlob>(false));
  return Variant();
}

}  // namespace xb
