// TDBFData's index lists: the tag that may answer a constraint, the key ranges of each
// field's constraints, and the candidate records of a scan in tag order.

#include "engine/index_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "engine/dbf_data.h"
#include "engine/messages.h"

namespace xb {

namespace {

bool IsPlainAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

std::string ValueText(const TVirtualValue& value) {
  return Utf8Text(value.Value);
}

}  // namespace

TDBFData::TSearchKind TDBFData::SearchKind(int tag_no) {
  const TDBFExpressionValue e = table_->IndexFile()->GetIndexExpression(tag_no);
  if (!e.Key)
    return kSearchNone;
  int kind = 0;
  if (e.Key->LeadingField(kind) < 0)
    return kSearchNone;
  switch (kind) {
    case 0:
    case 2:  // TRIM(field) keys are the field's own: padded back with blanks
      return kSearchPlain;
    case 1:
      return kSearchUpper;
    default:
      return kSearchPrefix;
  }
}

TBytes TDBFData::SearchKey(const TVirtualValue& value, int field_no, int tag_no) {
  if (SearchKind(tag_no) != kSearchUpper || value.ValueType != kVirtualText)
    return table_->GetIndexKeyData(value, field_no, tag_no);
  // UsableTag takes only printable ASCII text for a text field: its upper case is plain.
  TVirtualValue upper;
  upper.ValueType = kVirtualText;
  upper.Value = Variant(AsciiUpper(ValueText(value)));
  return table_->GetIndexKeyData(upper, field_no, tag_no);
}

int TDBFData::UsableTag(const TVirtualConstraint& c) {
  if (c.FieldIndex < 0 || c.FieldIndex >= table_->GetFieldCount())
    return -1;
  if (c.Operation > kOpLessEqual)
    return -1;  // <> and the pattern operators: no list
  if (!table_->VirtualContainsValue(c.Value))
    return -1;
  TDBFIndexFile* index = table_->IndexFile();
  // The key must be the field's own value, for every record (a unique tag keeps one record
  // per key; a filter other than "not deleted" leaves records out). Descending MDX tags are
  // not searched (their walks run the other way); CDX tags keep their keys ascending
  // whatever their flag says. Tags are found by their key expression, whatever their name
  // (CREATE INDEX byname ON t (NAME)); one named like the field is looked at first.
  auto order_kept = [&](int k) {
    const TIndexFilterKind filter = index->GetIndexFilterKind(k);
    return (filter == ifkNone || filter == ifkNotDeleted) && !index->GetIndexIsUnique(k) &&
           !index->GetIndexIsDescending(k);
  };
  auto usable = [&](int k) {
    if (k < 0 || !index->GetIndexIsValid(k))
      return false;
    const TDBFExpressionValue e = index->GetIndexExpression(k);
    if (!e.Key || e.Key->PlainField() != c.FieldIndex)
      return false;
    return order_kept(k);
  };
  // A tag of UPPER(field), TRIM(field) or field+... narrows a search on the field too:
  // its keys are a function of the field that keeps equal values together (see
  // SearchKind). Plain tags come first.
  auto usable_derived = [&](int k) {
    if (!index->GetIndexIsEvaluable(k) || index->GetIndexIsStale(k) || index->GetIndexNullable(k) ||
        index->GetIndexKeyType(k) != 'C' || SearchKind(k) == kSearchNone)
      return false;
    int kind = 0;
    return index->GetIndexExpression(k).Key->LeadingField(kind) == c.FieldIndex && order_kept(k);
  };
  int tag = index->GetIndexNo(table_->GetFieldName(c.FieldIndex));
  if (!usable(tag)) {
    tag = -1;
    for (int k = 0; k < index->GetIndexCount() && tag < 0; ++k)
      if (usable(k))
        tag = k;
    for (int k = 0; k < index->GetIndexCount() && tag < 0; ++k)
      if (usable_derived(k))
        tag = k;
  }
  if (tag < 0)
    return -1;
  if (static_cast<std::size_t>(c.FieldIndex) >= field_descs_.size())
    return -1;
  const TVirtualFieldDesc& desc = field_descs_[static_cast<std::size_t>(c.FieldIndex)];
  const char type = table_->GetFieldType(c.FieldIndex);
  switch (KindOf(desc.DataType)) {
    case FieldKind::kText: {
      // Tag order is the order of the stored bytes padded with blanks; SQLite orders the
      // decoded text without its trailing blanks. The two agree for a value of printable
      // ASCII without trailing blanks (see FillList for fields holding control bytes), and
      // the value's key bytes are then the same in every single-byte code page.
      if (type != 'C' || c.Value.ValueType != kVirtualText)
        return -1;
      const std::string text = ValueText(c.Value);
      if (!IsPlainAscii(text) || (!text.empty() && text.back() == ' '))
        return -1;
      return tag;
    }
    case FieldKind::kNumber: {
      // A text value may or may not become a number under SQLite's affinity rules.
      if (c.Value.ValueType != kVirtualInteger && c.Value.ValueType != kVirtualFloat)
        return -1;
      const double v = c.Value.Value.AsDouble();
      if (!std::isfinite(v) || std::fabs(v) >= 1e15)
        return -1;
      if (type == 'I' && (v < -2147483648.0 || v > 2147483647.0))
        return -1;
      if (std::strchr("NFIBY+O", type) == nullptr || type == 0)
        return -1;
      return tag;
    }
    case FieldKind::kOther:
      return -1;
  }
  return -1;
}

// Appends the record numbers of the entries of tag `tag_no` whose keys lie in `range`, in
// tag order. Only the entries in the range are visited.
void TDBFData::FillRange(int tag_no, const KeyRange& range, std::vector<int>& list) {
  TDBFIndexFile& index = *table_->IndexFile();
  bool found_low = false;
  TDBFPath from(range.HasLow ? index.FindFirstEntry(tag_no, range.Low.data(), found_low)
                             : index.GetLeftmostEntry(tag_no));
  if (!from)
    return;
  TDBFPath to;
  if (!range.HasHigh) {
    // The first entry not below Low may lie past the last one: then it is in the last leaf,
    // where the fill finds nothing after it.
    to.Reset(index.GetRightmostEntry(tag_no));
  } else {
    bool found_high = false;
    TDBFPath above(index.FindFirstEntry(tag_no, range.High.data(), found_high));
    if (!above)
      return;
    if (found_high) {
      to.Reset(index.GetEqualRightEntry(above.get(), tag_no, found_high, range.High.data()));
    } else {
      // No entry equals High: the range ends just before the first entry above it, and is
      // empty when that is also the first entry not below Low (the walk must never start
      // after its end, or it would run on to the end of the tag).
      const PDBFLinkedListEntry a = LinkedListLeaf(above.get());
      const PDBFLinkedListEntry f = LinkedListLeaf(from.get());
      if (range.HasLow && a->BlockNo == f->BlockNo && a->EntryNo == f->EntryNo)
        return;
      if (!index.DecEntryNo(above.get(), tag_no))
        return;  // nothing below High
      to = std::move(above);
    }
  }
  if (to)
    index.FillListByEntries(from.get(), to.get(), list, tag_no);
}

void TDBFData::FillGroupList(const std::vector<const TVirtualConstraint*>& group, int tag_no,
                             const std::vector<TBytes>& keys, bool& restricts,
                             std::vector<int>& list) {
  std::vector<KeyRange> ranges;
  GroupRanges(group, tag_no, keys, restricts, ranges);
  if (restricts) {
    for (const KeyRange& range : ranges)
      FillRange(tag_no, range, list);
  }
}

void TDBFData::GroupRanges(const std::vector<const TVirtualConstraint*>& group, int tag_no,
                           const std::vector<TBytes>& keys, bool& restricts,
                           std::vector<KeyRange>& ranges) {
  TDBFIndexFile& index = *table_->IndexFile();
  const int field = group.front()->FieldIndex;
  const bool text = table_->GetFieldType(field) == 'C';
  const char key_type = index.GetIndexKeyType(tag_no);
  const int key_len = index.GetIndexKeyLength(tag_no);
  auto compare = [&](const TBytes& a, const TBytes& b) {
    return index.Compare(a.data(), b.data(), key_type, key_len);
  };
  auto raise_low = [&](KeyRange& r, const TBytes& k) {
    if (!r.HasLow || compare(k, r.Low) > 0) {
      r.HasLow = true;
      r.Low = k;
    }
  };
  auto lower_high = [&](KeyRange& r, const TBytes& k) {
    if (!r.HasHigh || compare(k, r.High) < 0) {
      r.HasHigh = true;
      r.High = k;
    }
  };
  auto empty = [&](const KeyRange& r) {
    return r.HasLow && r.HasHigh && compare(r.Low, r.High) > 0;
  };
  // A compound key field+...: the field is the first bytes of the key, and a bound on the
  // field takes every key that starts with them (the rest filled lowest or highest).
  const TSearchKind search = SearchKind(tag_no);
  const std::size_t prefix = search == kSearchPrefix
                                 ? static_cast<std::size_t>(table_->FieldLength(field))
                                 : static_cast<std::size_t>(key_len);
  auto fill_rest = [&](TBytes k, std::uint8_t with) {
    for (std::size_t b = prefix; b < k.size(); ++b)
      k[b] = with;
    return k;
  };
  // Each constraint alone takes a range that holds every row SQLite may keep for it (bounds
  // inclusive: number keys may round, and the extra rows are tested again); the rows that
  // pass all of them lie in the intersection.
  KeyRange all;    // every constraint of the group
  KeyRange equal;  // the equality constraints only
  bool order = false;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const TBytes& key = keys[i];
    switch (group[i]->Operation) {
      case kOpEqual:
        raise_low(all, fill_rest(key, 0));
        lower_high(all, fill_rest(key, 0xFF));
        raise_low(equal, fill_rest(key, 0));
        lower_high(equal, fill_rest(key, 0xFF));
        break;
      case kOpGreater:
      case kOpGreaterEqual: {
        // UPPER() keys do not keep the field's byte order: only equality narrows.
        if (search == kSearchUpper)
          break;
        // A field holding a byte below the blank after the value ("ab\x01") is greater
        // than the value for SQLite but sorts below its blank-padded key: start the range
        // at the value padded with zero bytes instead.
        TBytes low = key;
        if (text) {
          for (std::size_t k = low.size(); k > 0 && low[k - 1] == ' '; --k)
            low[k - 1] = 0;
        }
        raise_low(all, fill_rest(low, 0));
        order = true;
        break;
      }
      case kOpLess:
      case kOpLessEqual:
        if (search == kSearchUpper)
          break;
        lower_high(all, fill_rest(key, 0xFF));
        order = true;
        break;
      default:
        throw EDatabaseError(
            Format(engine_msg::kUnknownOperation, static_cast<int>(group[i]->Operation)));
    }
  }
  restricts = true;
  if (!text || !order) {
    if (!empty(all))
      ranges.push_back(all);
    return;
  }
  // Fields that read as numbers may compare as numbers with a join value (see
  // InternalCompareFieldValue): an order test also takes every key that starts like a
  // number, i.e. every key up to ":" (within the equality constraints' range).
  TVirtualValue colon;
  colon.ValueType = kVirtualText;
  colon.Value = Variant(":");
  const TBytes number_end = fill_rest(table_->GetIndexKeyData(colon, field, tag_no), 0xFF);
  if (static_cast<int>(number_end.size()) != key_len) {
    // Without that bound no range can be trusted: the tag does not narrow this field.
    restricts = false;
    return;
  }
  KeyRange numbers = equal;
  lower_high(numbers, number_end);
  const bool skip_all = empty(all);
  const bool skip_numbers = empty(numbers);
  if (skip_all && skip_numbers)
    return;
  if (skip_all || skip_numbers) {
    ranges.push_back(skip_all ? numbers : all);
    return;
  }
  // a <= b for bounds where a missing low is the lowest and a missing high the highest.
  auto low_le_high = [&](const KeyRange& a, const KeyRange& b) {
    return !a.HasLow || !b.HasHigh || compare(a.Low, b.High) <= 0;
  };
  if (low_le_high(all, numbers) && low_le_high(numbers, all)) {
    // Overlapping: one walk over both, so no record comes twice.
    KeyRange both;
    if (all.HasLow && numbers.HasLow) {
      both.HasLow = true;
      both.Low = compare(all.Low, numbers.Low) <= 0 ? all.Low : numbers.Low;
    }
    if (all.HasHigh && numbers.HasHigh) {
      both.HasHigh = true;
      both.High = compare(all.High, numbers.High) >= 0 ? all.High : numbers.High;
    }
    ranges.push_back(std::move(both));
    return;
  }
  // Disjoint: the lower range first, keeping tag order.
  const bool numbers_first = !numbers.HasLow || (all.HasLow && compare(numbers.Low, all.Low) < 0);
  ranges.push_back(numbers_first ? numbers : all);
  ranges.push_back(numbers_first ? all : numbers);
}

TDBFData::ScanState& TDBFData::PrepareSearchLists(const TVirtualConstraints& constraints) {
  ScanState& s = scans_[&constraints];
  s = ScanState();
  // The usable constraints grouped by field (all of a field's constraints use the tag named
  // like it), in the order of each field's first constraint.
  struct Group {
    int First = -1;                                // index of the group's first constraint
    int Tag = -1;                                  // the tag answering the field
    std::vector<const TVirtualConstraint*> Items;  // the field's usable constraints
    std::vector<TBytes> Keys;                      // their values' key bytes
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const TVirtualConstraint& c = constraints[i];
    const int tag = UsableTag(c);
    if (tag < 0)
      continue;
    // Without key bytes for the value (a key type the table cannot build) the range could
    // only be empty, which would drop every row: the constraint restricts nothing then.
    TBytes key = SearchKey(c.Value, c.FieldIndex, tag);
    if (key.empty() || static_cast<int>(key.size()) != table_->IndexFile()->GetIndexKeyLength(tag))
      continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
      return x.Items.front()->FieldIndex == c.FieldIndex;
    });
    if (g == groups.end()) {
      groups.push_back(Group{static_cast<int>(i), tag, {}, {}});
      g = groups.end() - 1;
    }
    g->Items.push_back(&c);
    g->Keys.push_back(std::move(key));
  }
  const std::int64_t record_count = table_->GetRecordCount();
  std::vector<std::vector<int>> others;  // the other groups' lists, sorted
  for (Group& g : groups) {
    std::vector<int> list;
    bool restricts = false;
    FillGroupList(g.Items, g.Tag, g.Keys, restricts, list);
    if (!restricts)
      continue;
    s.HasSearchList = true;
    if (s.PrimaryList < 0) {
      // The primary list in tag order, each record once (a damaged tag may repeat one).
      s.PrimaryList = g.First;
      KeepFirstOfEach(list, record_count, s.Candidates);
    } else {
      std::sort(list.begin(), list.end());
      others.push_back(std::move(list));
    }
  }
  if (s.PrimaryList < 0)
    return s;
  ++index_scan_count_;
  // Keep the candidates every other restricting list holds as well.
  if (!others.empty()) {
    auto everywhere = [&](int rec) {
      return std::all_of(others.begin(), others.end(), [rec](const std::vector<int>& o) {
        return std::binary_search(o.begin(), o.end(), rec);
      });
    };
    s.Candidates.erase(std::remove_if(s.Candidates.begin(), s.Candidates.end(),
                                      [&](int rec) { return !everywhere(rec); }),
                       s.Candidates.end());
  }
  s.Candidates.shrink_to_fit();
  return s;
}

// A short list (a lookup) marks what it took in a sorted copy of itself: a mark per record
// of the table would clear a bitmap of the whole table (125 KB for a million records) for
// every lookup of one key.
void KeepFirstOfEach(const std::vector<int>& list, std::int64_t record_count,
                     std::vector<int>& out) {
  const std::size_t n = list.size();
  const auto records = static_cast<std::size_t>(std::max<std::int64_t>(record_count, 0));
  auto valid = [&](int rec) { return rec >= 1 && rec <= record_count; };
  if (n < records / 64) {
    std::vector<int> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> taken(n, false);
    for (const int rec : list) {
      if (!valid(rec))
        continue;
      const auto at = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), rec) -
                                               sorted.begin());
      if (taken[at])
        continue;
      taken[at] = true;
      out.push_back(rec);
    }
    return;
  }
  std::vector<bool> seen(records + 1, false);
  for (const int rec : list) {
    if (!valid(rec) || seen[static_cast<std::size_t>(rec)])
      continue;
    seen[static_cast<std::size_t>(rec)] = true;
    out.push_back(rec);
  }
}

}  // namespace xb
