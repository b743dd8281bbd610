// TDBFData's ordered scans: an ORDER BY of one character field answered by walking the
// field's tag, so that ORDER BY ... LIMIT n reads about n records instead of all of them.
//
// SQLite trusts the order it is told it gets, so the walk must give SQLite's order for every
// row. SQLite orders a character field's values (the bytes without trailing blanks and NUL
// bytes, decoded to UTF-8) by their bytes, a shorter prefix first, NULL (a blank field)
// first. A tag orders the field's bytes padded with blanks. Call a key printable when all
// its bytes lie in 0x20..0x7E; in a code page that reads ASCII as itself such a key is its
// value's UTF-8 followed by blanks. Then, for a printable key k and any key p of the tag:
//   (a) k < p in the tag gives value(k) < value(p) in SQLite. At the first differing byte
//       either both values go on with a byte that keeps the order (p's byte is above k's
//       printable one, so it is no blank or NUL that could end p's value, and a byte of
//       0x80 or more decodes to UTF-8 starting at 0xC2 or more), or k's value has ended
//       (its pad blank) and p's goes on with a byte above the blank: p's value is longer.
//   (b) p < k in the tag gives value(p) <= value(k), unless p is k's value followed by
//       bytes below the blank ("ab" + "\x01" sorts below "ab" + " " but is greater for
//       SQLite). Such a p lies directly below the run of k's entries and is not printable.
// So ascending, entries are handed on as the walk meets them while their keys are
// printable; the first one that is not starts the sorted rest: every row left in the walk
// is read and sorted here, and by (a) all of them follow what was handed on. Descending, a
// printable key's run is handed on only when the entry right below the run (the next key
// of the walk) is printable too; otherwise the run and everything after it are sorted here.
// Blank keys (NULL) need no rule of their own: they are the lowest printable keys.
//
// A key that is not what the record gives (a tag out of step that the freshness proof did
// not catch) stops the statement rather than hand on a wrong order.

#include <algorithm>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/dbf_values.h"
#include "engine/dbf_data.h"
#include "engine/index_scan.h"
#include "engine/messages.h"

namespace xb {

namespace {

bool PrintableKey(std::span<const std::uint8_t> key) {
  return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

}  // namespace

int TDBFData::OrderTag(int field) {
  if (field < 0 || field >= table_->GetFieldCount() ||
      static_cast<std::size_t>(field) >= field_descs_.size())
    return -1;
  TDBFIndexFile* index = table_->IndexFile();
  if (index == nullptr || (table_->IndexKind() != 1 && table_->IndexKind() != 2))
    return -1;
  // Character fields read as text whose NULL is a blank field (a null flag would put NULL and
  // the empty text under one blank key), in a code page that reads ASCII as itself.
  if (table_->GetFieldType(field) != 'C' || !IsTextField(field) ||
      KindOf(field_descs_[static_cast<std::size_t>(field)].DataType) != FieldKind::kText ||
      table_->GetFieldNullable(field) || !AsciiTransparent())
    return -1;
  for (int k = 0; k < index->GetIndexCount(); ++k) {
    // The key must be the whole field, for every live record (a unique tag keeps one
    // record per key), ascending, and maintained exactly; the freshness proof (within
    // GetIndexIsValid) comes last as it reads the file.
    const TIndexFilterKind filter = index->GetIndexFilterKind(k);
    const TDBFExpressionValue e = index->GetIndexExpression(k);
    if (!e.Key || e.Key->PlainField() != field || (filter != ifkNone && filter != ifkNotDeleted) ||
        index->GetIndexIsUnique(k) || index->GetIndexIsDescending(k) ||
        index->GetIndexNullable(k) || index->GetIndexKeyType(k) != 'C' ||
        index->GetIndexKeyLength(k) != table_->FieldLength(field) ||
        !index->GetIndexIsEvaluable(k) || !index->GetIndexIsValid(k))
      continue;
    return k;
  }
  return -1;
}

bool TDBFData::CanOrderBy(int field_index, bool /*descending*/, bool limited,
                          const TVirtualConstraints& templates) {
  if (!unreadable_.empty() || !table_->Active())
    return false;
  TDBFIndexFile* index = table_->IndexFile();
  // Reading every record in tag order costs about twice what reading them in file order
  // and sorting does (each record is a read of its own): the walk pays when a LIMIT may
  // end it early, or when the field's constraints narrow it to the range the searches
  // would read in that order anyway.
  bool narrowed = false;
  for (const TVirtualConstraint& t : templates) {
    // A rowid names its rows directly, and a constraint that a tag of another field may
    // answer reads a short list of candidates that SQLite sorts cheaply, where the walk
    // would test every record.
    if (t.FieldIndex == kRowidFieldIndex)
      return false;
    if (index == nullptr || t.Operation > kOpLessEqual)
      continue;
    if (t.FieldIndex == field_index) {
      narrowed = true;
      continue;
    }
    for (int k = 0; k < index->GetIndexCount(); ++k) {
      const TDBFExpressionValue e = index->GetIndexExpression(k);
      int kind = 0;
      if (e.Key && e.Key->LeadingField(kind) == t.FieldIndex)
        return false;
    }
  }
  return (limited || narrowed) && OrderTag(field_index) >= 0;
}

std::int64_t TDBFData::OpenOrdered(const TVirtualConstraints& constraints, int field_index,
                                   bool descending) {
  StartScan(constraints);
  std::unique_ptr<OrderedScan>& slot = ordered_[&constraints];
  slot = std::make_unique<OrderedScan>();
  OrderedScan& scan = *slot;
  scan.Field = field_index;
  scan.Descending = descending;
  scan.Generation = generation_;
  scan.Tag = OrderTag(field_index);
  if (scan.Tag < 0) {
    // The tag went out of use since the statement was planned: the order is still owed.
    SortRest(scan, constraints);
    return GetNextRecord(constraints) ? GetBookmark() : -1;
  }
  // Constraints on the field narrow the walk to the ranges of keys that the searches by
  // the tag would read (in the walk's direction); the rows in them are tested as usual.
  std::vector<const TVirtualConstraint*> group;
  std::vector<TBytes> keys;
  const int key_length = table_->IndexFile()->GetIndexKeyLength(scan.Tag);
  for (const TVirtualConstraint& c : constraints) {
    if (c.FieldIndex != field_index || UsableTag(c) < 0)
      continue;
    TBytes key = SearchKey(c.Value, field_index, scan.Tag);
    if (static_cast<int>(key.size()) != key_length)
      continue;
    group.push_back(&c);
    keys.push_back(std::move(key));
  }
  bool restricts = false;
  if (!group.empty())
    GroupRanges(group, scan.Tag, keys, restricts, scan.Ranges);
  if (!restricts)
    scan.Ranges.assign(1, KeyRange());
  if (descending)
    std::reverse(scan.Ranges.begin(), scan.Ranges.end());
  StartRange(scan, 0);
  ++ordered_scan_count_;
  return GetNextRecord(constraints) ? GetBookmark() : -1;
}

bool TDBFData::StartRange(OrderedScan& scan, std::size_t range_no) {
  TDBFIndexFile& index = *table_->IndexFile();
  scan.Leaf.clear();
  scan.LeafPos = 0;
  scan.PathDone = true;
  scan.Path.Reset();
  for (; range_no < scan.Ranges.size(); ++range_no) {
    scan.RangeNo = range_no;
    const KeyRange& range = scan.Ranges[range_no];
    bool found = false;
    if (!scan.Descending) {
      scan.Path.Reset(range.HasLow ? index.FindFirstEntry(scan.Tag, range.Low.data(), found)
                                   : index.GetLeftmostEntry(scan.Tag));
    } else if (!range.HasHigh) {
      scan.Path.Reset(index.GetRightmostEntry(scan.Tag));
    } else {
      // From the last entry not above High: the last one equal to it, or the one before the
      // first entry above it.
      TDBFPath above(index.FindFirstEntry(scan.Tag, range.High.data(), found));
      if (above && found) {
        scan.Path.Reset(index.GetEqualRightEntry(above.get(), scan.Tag, found, range.High.data()));
      } else if (above && index.DecEntryNo(above.get(), scan.Tag)) {
        scan.Path = std::move(above);
      }
    }
    if (scan.Path) {
      scan.PathDone = false;
      return true;
    }
  }
  return false;
}

const TIndexNodeEntry* TDBFData::PeekEntry(OrderedScan& scan) {
  TDBFIndexFile& index = *table_->IndexFile();
  const char key_type = index.GetIndexKeyType(scan.Tag);
  const int key_length = index.GetIndexKeyLength(scan.Tag);
  for (;;) {
    while (scan.LeafPos >= scan.Leaf.size()) {
      if (scan.PathDone) {
        if (!StartRange(scan, scan.RangeNo + 1))
          return nullptr;
        continue;
      }
      scan.LeafPos = 0;
      scan.PathDone =
          !index.TakeLeafEntries(scan.Path.get(), scan.Tag, !scan.Descending, scan.Leaf);
    }
    const TIndexNodeEntry& e = scan.Leaf[scan.LeafPos];
    const KeyRange& range = scan.Ranges[scan.RangeNo];
    const bool past = scan.Descending
                          ? range.HasLow && index.Compare(e.Key.data(), range.Low.data(), key_type,
                                                          key_length) < 0
                          : range.HasHigh && index.Compare(e.Key.data(), range.High.data(),
                                                           key_type, key_length) > 0;
    if (!past)
      return &e;
    if (!StartRange(scan, scan.RangeNo + 1))
      return nullptr;
  }
}

bool TDBFData::BelowRunPrintable(const OrderedScan& scan, std::span<const std::uint8_t> key) {
  TDBFIndexFile& index = *table_->IndexFile();
  bool found = false;
  TDBFPath first(index.FindFirstEntry(scan.Tag, key.data(), found));
  if (!first || !found)
    return false;  // the run should be there: without it, sort
  if (!index.DecEntryNo(first.get(), scan.Tag))
    return true;  // the run starts the tag
  TIndexNodeEntry below;
  return index.GetPathEntry(first.get(), scan.Tag, below) && PrintableKey(below.Key);
}

bool TDBFData::ReadOrderedRecord(const OrderedScan& scan, std::int32_t rec_no) {
  if (rec_no < 1 || rec_no > table_->GetRecordCount()) {
    if (scan.Tag < 0)
      return false;
    throw EDatabaseError(InContext(Format(engine_msg::kOrderTagOutOfStep,
                                          table_->IndexFile()->GetIndexName(scan.Tag), rec_no)));
  }
  table_->SetRecNo(rec_no - 1);
  ReadCurrent();
  ++ordered_records_read_;
  return buffer_rec_ == rec_no - 1 && !table_->GetRecordDeleted();
}

void TDBFData::CheckOrderedKey(const OrderedScan& scan, std::span<const std::uint8_t> key,
                               bool printable) {
  bool same = false;
  if (printable) {
    // The key of a printable value is its bytes padded with blanks (ASCII is the same in
    // the table's code page), whatever pads the field.
    const std::size_t offset = static_cast<std::size_t>(table_->GetFieldOffset(scan.Field));
    const std::size_t length = static_cast<std::size_t>(table_->FieldLength(scan.Field));
    const std::span<const std::uint8_t> record = table_->RecordBuffer();
    if (offset + length <= record.size() && length == key.size()) {
      const std::string_view value = dbf_values::TrimmedRightView(record.subspan(offset, length));
      same = std::equal(value.begin(), value.end(), key.begin(),
                        [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }) &&
             std::all_of(key.begin() + static_cast<std::ptrdiff_t>(value.size()), key.end(),
                         [](std::uint8_t b) { return b == ' '; });
    }
  } else {
    TBytes own;
    same = table_->TagKeyOfBuffer(scan.Tag, own) &&
           std::equal(own.begin(), own.end(), key.begin(), key.end());
  }
  if (!same) {
    throw EDatabaseError(InContext(Format(engine_msg::kOrderTagOutOfStep,
                                          table_->IndexFile()->GetIndexName(scan.Tag),
                                          static_cast<int>(table_->RecNo() + 1))));
  }
}

void TDBFData::SortRest(OrderedScan& scan, const TVirtualConstraints& constraints) {
  scan.Sorting = true;
  std::vector<OrderedRow>& rows = scan.Rows;
  auto add = [&](std::int32_t rec_no, const TIndexKey* key) {
    if (!ReadOrderedRecord(scan, rec_no))
      return;
    if (key != nullptr)
      CheckOrderedKey(scan, *key, PrintableKey(*key));
    if (!RowPasses(constraints))
      return;
    OrderedRow row;
    row.RecNo = rec_no;
    // The value SQLite gets: the direct form where there is one, else the decoded one.
    const TVirtualFieldText text = GetFieldText(scan.Field);
    if (text.Type == TVirtualFieldText::kNull) {
      row.Null = true;
    } else if (text.Type == TVirtualFieldText::kText) {
      row.Text.assign(text.Text);
    } else {
      XB_ASSERT_MSG(text.Type == TVirtualFieldText::kNone, "character field read as a number");
      row.Null = GetFieldNull(scan.Field);
      if (!row.Null) {
        Variant value = GetFieldValue(scan.Field);
        row.Null = value.IsNull();
        if (!row.Null)
          row.Text = Utf8Text(value);
        FreeFieldValue(value);
      }
    }
    rows.push_back(std::move(row));
  };
  if (scan.Tag < 0) {
    for (std::int32_t rec_no = 1; rec_no <= table_->GetRecordCount(); ++rec_no)
      add(rec_no, nullptr);
  } else {
    for (const TIndexNodeEntry* e = PeekEntry(scan); e != nullptr; e = PeekEntry(scan)) {
      ++scan.LeafPos;
      add(e->RecNo, &e->Key);
    }
  }
  // SQLite's ascending order of a character field's values: NULL first, then by the bytes
  // (char_traits<char> compares them as unsigned, as memcmp does). Equal values keep the
  // walk's order.
  auto before = [](const OrderedRow& a, const OrderedRow& b) {
    if (a.Null || b.Null)
      return a.Null && !b.Null;
    return a.Text < b.Text;
  };
  if (scan.Descending) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const OrderedRow& a, const OrderedRow& b) { return before(b, a); });
  } else {
    std::stable_sort(rows.begin(), rows.end(), before);
  }
  scan.RowPos = 0;
}

bool TDBFData::OrderedNext(OrderedScan& scan, const TVirtualConstraints& constraints) {
  if (scan.Generation != generation_)
    throw EDatabaseError(InContext(engine_msg::kOrderedScanChanged));
  while (!scan.Sorting) {
    const TIndexNodeEntry* e = PeekEntry(scan);
    if (e == nullptr)
      return false;
    const bool printable = PrintableKey(e->Key);
    if (!printable ||
        (scan.Descending && e->Key != scan.RunKey && !BelowRunPrintable(scan, e->Key))) {
      SortRest(scan, constraints);
      break;
    }
    if (scan.Descending && e->Key != scan.RunKey)
      scan.RunKey = e->Key;
    ++scan.LeafPos;
    // The entry stays in Leaf until the next PeekEntry.
    if (!ReadOrderedRecord(scan, e->RecNo))
      continue;
    CheckOrderedKey(scan, e->Key, true);
    if (RowPasses(constraints))
      return true;
  }
  while (scan.RowPos < scan.Rows.size()) {
    // Read before: live and passing; read again for the values SQLite asks for.
    if (ReadOrderedRecord(scan, scan.Rows[scan.RowPos++].RecNo))
      return true;
  }
  scan.Rows.clear();
  scan.Rows.shrink_to_fit();
  return false;
}

}  // namespace xb
