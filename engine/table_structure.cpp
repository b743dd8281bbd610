#include "engine/table_structure.h"

#include <new>

#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/file_system.h"
#include "dbf/index/cdx_file.h"

namespace xb {

namespace {

// Only these dialects write index files when tags are created.
bool DialectCreatesTags(TDBFFormat format) {
  return format != dfdBaseIII && format != dfHiPerSix;
}

std::vector<TDBFTagStructure> TagsOf(TDBFDBase& table) {
  std::vector<TDBFTagStructure> tags;
  TDBFIndexFile* index = table.IndexFile();
  if (index == nullptr)
    return tags;
  const int count = index->GetIndexCount();
  for (int k = 0; k < count; ++k) {
    TDBFTagStructure tag;
    // Tag names and expressions are bytes of the table's code page like its field names.
    tag.Name = Utf16ToUtf8(table.DecodeText(TrimBlanks(index->GetIndexName(k))));
    tag.Expression = Utf16ToUtf8(table.DecodeText(TrimBlanks(index->GetIndexKeyExpression(k))));
    tag.Filter = Utf16ToUtf8(table.DecodeText(TrimBlanks(index->GetIndexFilterExpression(k))));
    tag.Unique = index->GetIndexIsUnique(k);
    // A CDX tag keeps its keys ascending whatever its flag says, so the stored order
    // (GetIndexIsDescending) is not what was declared.
    auto* cdx = dynamic_cast<TCDXFile*>(index);
    tag.Descending =
        cdx != nullptr ? cdx->GetIndexIsDescendingFlag(k) : index->GetIndexIsDescending(k);
    const TDBFExpressionValue expression = index->GetIndexExpression(k);
    if (expression.Kind == ekField && expression.Complete && expression.FieldNo >= 0 &&
        expression.FieldNo < table.GetFieldCount())
      tag.FieldNo = expression.FieldNo;
    tag.Creatable = tag.FieldNo >= 0 && tag.Filter.empty() && !tag.Unique && !tag.Descending &&
                    DialectCreatesTags(table.GetDBFFormat()) &&
                    table.IsAllowedIndexType(table.GetFieldType(tag.FieldNo));
    tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace

TableFileScope::~TableFileScope() {
  if (was_open_ || !data_.Table().Active())
    return;
  try {
    data_.Close();
  } catch (...) {
    // Closing only releases the files; nothing can be reported from a destructor.
  }
}

bool TryReadTableStructure(TDBFData& data, TDBFTableStructure& structure) {
  try {
    structure = ReadTableStructure(data);
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

TDBFTableStructure ReadTableStructure(TDBFData& data) {
  TableFileScope scope(data);
  scope.Open();
  TDBFDBase& table = data.Table();
  TDBFTableStructure out;
  out.TableName = data.SQLName();
  out.Format = table.GetDBFFormat();
  const int count = table.GetFieldCount();
  for (int i = 0; i < count; ++i) {
    const std::uint8_t flags = table.GetFieldFlags(i);
    // The null flags are the table's own bookkeeping, made by creation on its own.
    if (table.IsNullMaskFeild(i) || table.GetFieldType(i) == '0')
      continue;
    TDBFFieldStructure field;
    field.Name = Utf16ToUtf8(table.DecodeText(table.GetFieldName(i)));
    field.Type = table.GetFieldType(i);
    field.Length = table.FieldLength(i);
    // A FoxPro character field longer than 255 bytes keeps the high byte of its length in
    // the decimals byte.
    field.Decimals = field.Type == 'C' ? 0 : table.GetFieldNumDecimal(i);
    field.Flags = out.Format == dfVisualFoxPro ? flags : 0;
    field.Creatable = table.IsAllowedFieldType(field.Type);
    out.Fields.push_back(std::move(field));
  }
  out.Tags = TagsOf(table);
  if (table.MemoFile() != nullptr) {
    out.MemoFile = FileNameOf(table.MemoFile()->FileName());
  } else if (table.HasMemo()) {
    out.MemoFile = FileNameOf(CompanionFileName(table.FileName(), table.GetMemoExt()));
    out.MemoMissing = true;
  }
  if (table.IndexFile() != nullptr) {
    out.IndexFile = FileNameOf(table.IndexFile()->FileName());
  } else if ((table.Header()[28] & 0x01) != 0 && !table.GetIndexExt().empty()) {
    out.IndexFile = FileNameOf(CompanionFileName(table.FileName(), table.GetIndexExt()));
    out.IndexMissing = true;
  }
  out.CodePage = table.CodePage() + " (" + table.CodePageSource() + ")";
  return out;
}

std::vector<TDBFTagStructure> ReadTableTags(TDBFData& data) {
  TableFileScope scope(data);
  scope.Open();
  return TagsOf(data.Table());
}

}  // namespace xb
