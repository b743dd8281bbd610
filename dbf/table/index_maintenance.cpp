// Index maintenance of TDBFDBase: whether the tags may be changed and may answer searches
// (stale tags another program left behind), the keys of a record for each tag, and the
// entries a record change adds, replaces or removes; REINDEX.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "contract/assert.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/file_system.h"
#include "contract/format.h"
#include "dbf/index/index_sort.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/index_count_memory.h"
#include "dbf/table/messages.h"

namespace xb {

namespace {

// The least sort memory a tag of a REINDEX gets, however many tags share the budget
// (capped by the budget itself, so a small budget set for a test stays small).
constexpr std::size_t kMinTagSortBudget = 64 * 1024;

// Tags are told apart by name without regard to ASCII letter case.
std::string UpperTagName(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Records SampledStaleReason checks, spread evenly from the first to the last record.
constexpr int kRecordSamples = 16;
// Records tried from a sample towards the middle when it is no member of the tag.
constexpr int kSampleTries = 64;

// Keeps the current record and its bytes: stale-tag checks run in the middle of scans.
class RecordKept {
 public:
  RecordKept(std::int64_t& rec_no, TBytes& buffer)
      : rec_no_(rec_no), buffer_(buffer), saved_rec_no_(rec_no), saved_buffer_(buffer) {}
  ~RecordKept() {
    rec_no_ = saved_rec_no_;
    buffer_ = std::move(saved_buffer_);
  }
  RecordKept(const RecordKept&) = delete;
  RecordKept& operator=(const RecordKept&) = delete;

 private:
  std::int64_t& rec_no_;       // the table's current record, restored
  TBytes& buffer_;             // the table's record buffer, restored
  std::int64_t saved_rec_no_;  // as it was
  TBytes saved_buffer_;        // as it was
};

}  // namespace

void TDBFDBase::CheckIndexesMaintainable(bool stale_too) {
  if (index_kind_ == 0 || !index_file_)
    return;
  if (stale_too && !counts_rechecked_) {
    // Answers found for a search may be older than another program's change since: before
    // the first change of ours the files must still be in the state they were counted in.
    const index_counts::TCountFiles counted = count_files_;
    const bool was_stamped = count_stamped_;
    StampCountFiles();
    if (!was_stamped || !count_stamped_ || !(counted.table_stamp == count_files_.table_stamp) ||
        !(counted.index_stamp == count_files_.index_stamp)) {
      tag_stale_.clear();
      tag_sampled_.clear();
      live_records_ = -1;
    }
    counts_rechecked_ = true;
  }
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    std::string reason;
    if (!index_file_->GetIndexIsEvaluable(tag)) {
      reason = index_file_->GetIndexNotEvaluableReason(tag);
    } else if (stale_too) {
      reason = TagStaleReason(tag);
    }
    if (!reason.empty()) {
      throw EDatabaseError(Format(table_msg::kIndexNotMaintainable, file_name_,
                                  index_file_->GetIndexName(tag), index_file_->FileName(), reason));
    }
  }
  if (stale_too) {
    // The change that follows keeps every tag in step; one that failed part-way may not
    // have, and nothing learnt in this open is remembered for others then.
    if (change_pending_)
      counts_unsure_ = true;
    changed_records_ = true;
    change_pending_ = true;
    live_records_ = -1;
    count_stamped_ = false;  // our writes move the stamps: nothing to recall under the old
  }
}

void TDBFDBase::StampCountFiles() {
  count_files_.table = file_name_;
  count_files_.index = index_file_->FileName();
  count_stamped_ = file_system_.GetFileStamp(count_files_.table, count_files_.table_stamp) &&
                   file_system_.GetFileStamp(count_files_.index, count_files_.index_stamp);
  // A file written within the clock tick of its stamp can be written again in that tick
  // without a new stamp. Two seconds cover coarse kernel ticks and two-second file systems.
  constexpr std::int64_t kSettleNs = 2'000'000'000;
  const std::int64_t now = StampClockNowNs();
  count_settled_ = count_stamped_ && now - count_files_.table_stamp.modified_ns >= kSettleNs &&
                   now - count_files_.index_stamp.modified_ns >= kSettleNs;
}

bool TDBFDBase::GetIndexOwnerTagStale(int tag_no) {
  return index_file_ && index_kind_ != 0 && !SampledStaleReason(tag_no).empty();
}

std::string TDBFDBase::TagStaleReason(int tag_no) {
  if (index_kind_ == 0 || !index_file_)
    return std::string();
  const std::string name = UpperTagName(index_file_->GetIndexName(tag_no));
  auto known = tag_stale_.find(name);
  if (known != tag_stale_.end())
    return known->second;
  if (!count_stamped_)
    StampCountFiles();
  std::string reason;
  if (count_stamped_ && index_counts::Recall(count_files_, name, reason)) {
    tag_stale_[name] = reason;
    return reason;
  }
  const TIndexFilterKind filter = index_file_->GetIndexFilterKind(tag_no);
  // Other filters, and unique tags (one entry per distinct key), give no expected count.
  if ((filter == ifkNone || filter == ifkNotDeleted) && !index_file_->GetIndexIsUnique(tag_no)) {
    std::int64_t expected = GetRecordCount();
    if (filter == ifkNotDeleted) {
      if (live_records_ < 0) {
        // Searches ask in the middle of scans: the current record and its bytes stay.
        const std::int64_t saved_rec_no = rec_no_;
        const TBytes saved_buffer = record_buffer_;
        std::int64_t live = 0;
        try {
          for (rec_no_ = 0; rec_no_ < GetRecordCount(); ++rec_no_) {
            ReadRecord();
            if (rec_no_ < GetRecordCount() && !GetRecordDeleted())
              ++live;
          }
        } catch (...) {
          rec_no_ = saved_rec_no;
          record_buffer_ = saved_buffer;
          throw;
        }
        rec_no_ = saved_rec_no;
        record_buffer_ = saved_buffer;
        live_records_ = live;
      }
      expected = live_records_;
    }
    const int keys = index_file_->CountTagEntries(tag_no);
    if (keys != expected)
      reason = Format(table_msg::kIndexStale, keys, expected);
  }
  if (reason.empty())
    reason = EndKeyReason(tag_no, false);
  tag_stale_[name] = reason;
  if (count_stamped_ && count_settled_)
    index_counts::Remember(count_files_, name, reason);
  return reason;
}

std::string TDBFDBase::EndKeyReason(int tag_no, bool last) {
  if (!index_file_->GetIndexIsEvaluable(tag_no))
    return std::string();
  TDBFPath end(last ? index_file_->GetRightmostEntry(tag_no)
                    : index_file_->GetLeftmostEntry(tag_no));
  TIndexNodeEntry entry;
  if (!end || !index_file_->GetPathEntry(end.get(), tag_no, entry))
    return std::string();
  if (entry.RecNo < 1 || entry.RecNo > GetRecordCount())
    return Format(table_msg::kIndexEntryBeyond, entry.RecNo, GetRecordCount());
  RecordKept kept(rec_no_, record_buffer_);
  TBytes key;
  rec_no_ = entry.RecNo - 1;
  ReadRecord();
  const bool member = TagKeyOfBuffer(tag_no, key);
  if (member && key.size() == entry.Key.size() &&
      index_file_->CompareTagKeys(tag_no, key.data(), entry.Key.data()) == 0)
    return std::string();
  return Format(last ? table_msg::kIndexLastKeyRule : table_msg::kIndexKeyRule, entry.RecNo);
}

std::string TDBFDBase::SampledStaleReason(int tag_no) {
  const std::string name = UpperTagName(index_file_->GetIndexName(tag_no));
  auto counted = tag_stale_.find(name);
  if (counted != tag_stale_.end())
    return counted->second;
  auto sampled = tag_sampled_.find(name);
  if (sampled != tag_sampled_.end())
    return sampled->second;
  if (!count_stamped_)
    StampCountFiles();
  std::string reason;
  if (count_stamped_ && index_counts::Recall(count_files_, name, reason))
    return reason;
  // Without a key expression the table can compute, only the entry count tells.
  if (!index_file_->GetIndexIsEvaluable(tag_no))
    return TagStaleReason(tag_no);
  reason = EndKeyReason(tag_no, false);
  if (reason.empty())
    reason = EndKeyReason(tag_no, true);
  // Records appended behind the index's back lack entries at the end of the table; a table
  // packed behind its back moves records to numbers their entries do not name. Either shows
  // at the last member record, and the other samples catch changes in the middle.
  const std::int64_t count = GetRecordCount();
  // Tags name records in 31 bits: past that the full count decides.
  if (count > std::numeric_limits<std::int32_t>::max())
    return TagStaleReason(tag_no);
  RecordKept kept(rec_no_, record_buffer_);
  const bool unique = index_file_->GetIndexIsUnique(tag_no);
  TBytes key;
  // A sample that is no member (deleted, filtered out) gives way to one of its neighbours:
  // towards the middle, so the first and last members are the ones checked.
  auto check_near = [&](int start, int step) {
    for (int tries = 0, rec = start; tries < kSampleTries && rec >= 0 && rec < count;
         ++tries, rec += step) {  // count fits an int: checked above
      rec_no_ = rec;
      ReadRecord();
      if (rec_no_ >= GetRecordCount())
        return std::string();  // the table ended early (ReadRecord corrected the count)
      if (!TagKeyOfBuffer(tag_no, key))
        continue;
      bool found = index_file_->HasEntry(tag_no, rec + 1, key.data());
      // A unique tag keeps a key once, for whichever record had it first.
      if (!found && unique)
        TDBFPath path(index_file_->FindFirstEntry(tag_no, key.data(), found));
      return found ? std::string() : Format(table_msg::kIndexRecordMissing, rec + 1);
    }
    return std::string();
  };
  for (int sample = 0; reason.empty() && sample < kRecordSamples && count > 0; ++sample) {
    const std::int64_t at = (count - 1) * sample / (kRecordSamples - 1);
    reason = check_near(static_cast<int>(at), sample == kRecordSamples - 1 ? -1 : 1);
  }
  tag_sampled_[name] = reason;
  return reason;
}

void TDBFDBase::RememberCountsAfterChanges() {
  std::map<std::string, std::string> reasons;
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    const std::string name = UpperTagName(index_file_->GetIndexName(tag));
    auto known = tag_stale_.find(name);
    if (known == tag_stale_.end())
      return;  // a tag added since the counts: unknown
    reasons[name] = known->second;
  }
  index_counts::TCountFiles files;
  files.table = file_name_;
  files.index = index_file_->FileName();
  if (file_system_.GetFileStamp(files.table, files.table_stamp) &&
      file_system_.GetFileStamp(files.index, files.index_stamp)) {
    index_counts::RememberAll(files, reasons);
  }
}

TVirtualValue TDBFDBase::StoredValue(int field_no) {
  // A null value keys as null (a null marker in tags that have one), a blank date as no
  // date rather than the date 1899-12-30 it reads as.
  if (GetFieldNull(field_no) ||
      (GetFieldType(field_no) == 'D' && dbf_values::Trimmed(FieldBytes(field_no)).empty())) {
    return TVirtualValue{kVirtualNull, Variant::Null()};
  }
  Variant value = GetFieldValue(field_no);
  return TVirtualValue{GetVirtualValueType(value), std::move(value)};
}

dbf_keys::KeyRequest TDBFDBase::IndexKeyRequest(int tag_no) const {
  XB_ASSERT_MSG(index_file_ != nullptr, Format("table %s has no index file", file_name_));
  dbf_keys::KeyRequest r;
  r.key_type = index_file_->GetIndexKeyType(tag_no);
  r.key_length = index_file_->GetIndexKeyLength(tag_no);
  r.nullable = index_file_->GetIndexNullable(tag_no);
  r.expression = index_file_->GetIndexExpression(tag_no);
  // The evaluator already applied every function of an expression tag: the key builders
  // take its value as it is.
  if (r.expression.Key && r.expression.Key->PlainField() < 0)
    r.expression = TDBFExpressionValue();
  r.tag_name = index_file_->GetIndexName(tag_no);
  return r;
}

void TDBFDBase::ReindexTable() {
  if (!Active() && !Open())
    throw EDatabaseError(Format(table_msg::kCannotOpen, file_name_));
  if (index_kind_ == 0 || !index_file_)
    return;
  CheckWritable();
  CheckIndexesMaintainable(/*stale_too=*/false);
  const std::int64_t saved = rec_no_;
  // Until the rebuild completes the tags are in no known state.
  changed_records_ = false;
  tag_stale_.clear();
  tag_sampled_.clear();
  count_stamped_ = false;
  counts_rechecked_ = false;
  index_file_->ZapIndex();
  // Each tag is built bottom-up from its entries in key order, node by node, instead of
  // one tree insert per record: the entries are sorted in a fixed budget (runs beyond it
  // go to scratch files beside the index file, removed afterwards, also on failure).
  const int tags = index_file_->GetIndexCount();
  const std::size_t share =
      std::max(reindex_sort_budget_ / static_cast<std::size_t>(std::max(tags, 1)),
               std::min(kMinTagSortBudget, reindex_sort_budget_));
  std::vector<std::unique_ptr<TIndexEntrySorter>> sorters;
  for (int tag = 0; tag < tags; ++tag) {
    sorters.push_back(std::make_unique<TIndexEntrySorter>(
        *index_file_, tag, file_system_, index_file_->FileName() + ".run" + std::to_string(tag + 1),
        share));
  }
  std::vector<TBytes> keys(static_cast<std::size_t>(tags));
  std::vector<bool> member(static_cast<std::size_t>(tags), false);
  for (rec_no_ = 0; rec_no_ < GetRecordCount(); ++rec_no_) {
    ReadRecord();
    if (rec_no_ >= GetRecordCount())
      break;
    for (std::size_t tag = 0; tag < keys.size(); ++tag)
      member[tag] = TagKeyOfBuffer(static_cast<int>(tag), keys[tag]);
    for (std::size_t tag = 0; tag < keys.size(); ++tag) {
      if (member[tag])
        sorters[tag]->Add(keys[tag].data(), TagRecNo());
    }
  }
  for (std::unique_ptr<TIndexEntrySorter>& sorter : sorters) {
    sorter->BuildTag();
    sorter.reset();
  }
  rec_no_ = saved;
  tag_stale_.clear();
  tag_sampled_.clear();
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag)
    tag_stale_[UpperTagName(index_file_->GetIndexName(tag))] = std::string();
  live_records_ = -1;
  counts_rechecked_ = true;
  changed_records_ = true;
  change_pending_ = false;
}

TKeyValue TDBFDBase::KeyFieldValue(int field_no) {
  TKeyValue v;
  const char type = GetFieldType(field_no);
  switch (type) {
    case 'C':
    case 'V':
      v.Type = 'C';
      break;
    case 'D':
      v.Type = 'D';
      break;
    case 'L':
      v.Type = 'L';
      break;
    case 'T':
    case '@':
      v.Type = 'T';
      break;
    default:
      v.Type = 'N';
      break;
  }
  if (GetFieldNull(field_no)) {
    v.Null = true;
    return v;
  }
  const std::span<const std::uint8_t> bytes = std::as_const(*this).FieldBytes(field_no);
  const std::string raw(bytes.begin(), bytes.end());
  switch (type) {
    case 'C':
      v.Text = raw;
      return v;
    case 'V': {
      Variant value = GetFieldValue(field_no);
      v.Text = value.IsEmptyOrNull() ? std::string() : value.AsAnsiString();
      return v;
    }
    case 'N':
    case 'F': {
      const std::string text = dbf_values::Trimmed(bytes);
      v.Number = text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
      v.Decimals = GetIndexOwnerFieldDecimals(field_no);
      return v;
    }
    case 'D': {
      const std::string digits = dbf_values::Trimmed(bytes);
      int y = 0, m = 0, d = 0;
      v.BlankDate =
          !(digits.size() == 8 && std::sscanf(digits.c_str(), "%4d%2d%2d", &y, &m, &d) == 3 &&
            TryEncodeDate(y, m, d, v.Date));
      return v;
    }
    case 'L':
      v.Logical = !raw.empty() && std::strchr("TtYy", raw[0]) != nullptr && raw[0] != 0;
      return v;
    default:
      break;
  }
  Variant value = GetFieldValue(field_no);
  if (value.IsEmptyOrNull())
    return v;
  if (v.Type == 'T') {
    v.Date = value.AsDateTime();
    v.BlankDate = false;
  } else {
    v.Number = value.AsDouble();
    v.Decimals = type == 'Y' ? 4 : GetIndexOwnerFieldDecimals(field_no);
  }
  return v;
}

namespace {

// The value an evaluated key expression hands to the key builders.
TVirtualValue KeyInput(const TKeyValue& v) {
  if (v.Null)
    return TVirtualValue{kVirtualNull, Variant::Null()};
  switch (v.Type) {
    case 'C':
      return TVirtualValue{kVirtualText, Variant(v.Text)};
    case 'N':
      return TVirtualValue{kVirtualFloat, Variant(v.Number)};
    case 'L':
      return TVirtualValue{kVirtualInteger, Variant(v.Logical)};
    default:
      if (v.BlankDate)
        return TVirtualValue{kVirtualNull, Variant::Null()};
      return TVirtualValue{kVirtualFloat, Variant::FromDateTime(v.Date)};
  }
}

}  // namespace

bool TDBFDBase::TagKeyOfBuffer(int tag, TBytes& key) {
  const TDBFExpressionValue e = index_file_->GetIndexExpression(tag);
  if (!e.Key)
    return false;
  if (e.Filter && !e.Filter->IsTrue(*this))
    return false;
  const int field_no = e.Key->PlainField();
  if (field_no >= 0)
    key = GetIndexKeyData(StoredValue(field_no), field_no, tag);
  else
    key = GetIndexKeyData(KeyInput(e.Key->Evaluate(*this)), -1, tag);
  return !key.empty();
}

void TDBFDBase::PromoteUniqueKey(int tag, int rec_no, const TBytes& key) {
  const std::int64_t saved = rec_no_;
  const TBytes buffer = record_buffer_;
  int heir = 0;
  TBytes other;
  try {
    for (rec_no_ = 0; rec_no_ < GetRecordCount() && heir == 0; ++rec_no_) {
      if (rec_no_ + 1 == rec_no)
        continue;
      ReadRecord();
      if (TagKeyOfBuffer(tag, other) && other == key)
        heir = TagRecNo();
    }
  } catch (...) {
    rec_no_ = saved;
    record_buffer_ = buffer;
    throw;
  }
  rec_no_ = saved;
  record_buffer_ = buffer;
  if (heir > 0)
    index_file_->Add(tag, heir, key.data());
}

void TDBFDBase::AddIndexEntries() {
  if (index_kind_ == 0 || !index_file_)
    return;
  // Every key first: a value no tag can key then fails before any tag changed.
  const int count = index_file_->GetIndexCount();
  std::vector<TBytes> keys(static_cast<std::size_t>(count));
  std::vector<bool> member(static_cast<std::size_t>(count), false);
  for (int tag = 0; tag < count; ++tag)
    member[static_cast<std::size_t>(tag)] =
        TagKeyOfBuffer(tag, keys[static_cast<std::size_t>(tag)]);
  for (int tag = 0; tag < count; ++tag) {
    if (member[static_cast<std::size_t>(tag)])
      index_file_->Add(tag, TagRecNo(), keys[static_cast<std::size_t>(tag)].data());
  }
}

void TDBFDBase::CheckIndexEntriesOfBuffer() {
  if (index_kind_ == 0 || !index_file_)
    return;
  // A tag without the entry of the record as stored means another program changed the
  // record without its index (the entry count still matching): a change would leave the
  // old key behind, so it stops before anything is written.
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    TBytes key;
    if (!TagKeyOfBuffer(tag, key) || index_file_->HasEntry(tag, TagRecNo(), key.data()))
      continue;
    // A unique tag holds a key once, for another record with it.
    bool found = false;
    if (index_file_->GetIndexIsUnique(tag)) {
      TDBFPath path(index_file_->FindFirstEntry(tag, key.data(), found));
    }
    if (!found) {
      throw EDatabaseError(
          Format(table_msg::kIndexOutOfStep, index_file_->GetIndexName(tag), file_name_));
    }
  }
}

void TDBFDBase::ReplaceIndexEntries(const TBytes& before) {
  if (index_kind_ == 0 || !index_file_)
    return;
  // Keys are built from the stored bytes on both sides, so the entry removed is exactly the
  // one an earlier change added. All keys are built before any tag changes.
  const TBytes after = record_buffer_;
  const int count = index_file_->GetIndexCount();
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<TBytes> old_keys(n);
  std::vector<TBytes> new_keys(n);
  std::vector<bool> old_member(n, false);
  std::vector<bool> new_member(n, false);
  record_buffer_ = before;
  try {
    for (std::size_t tag = 0; tag < n; ++tag)
      old_member[tag] = TagKeyOfBuffer(static_cast<int>(tag), old_keys[tag]);
  } catch (...) {
    record_buffer_ = after;
    throw;
  }
  record_buffer_ = after;
  for (std::size_t tag = 0; tag < n; ++tag)
    new_member[tag] = TagKeyOfBuffer(static_cast<int>(tag), new_keys[tag]);
  for (std::size_t tag = 0; tag < n; ++tag) {
    if (new_member[tag] && old_member[tag] && new_keys[tag] == old_keys[tag])
      continue;
    const int t = static_cast<int>(tag);
    bool promote = false;
    if (old_member[tag]) {
      // Only the record that owns a unique key has its entry; losing it hands the key on.
      promote = index_file_->GetIndexIsUnique(t) &&
                index_file_->HasEntry(t, TagRecNo(), old_keys[tag].data());
      index_file_->Delete(t, TagRecNo(), old_keys[tag].data());
    }
    if (new_member[tag])
      index_file_->Add(t, TagRecNo(), new_keys[tag].data());
    if (promote)
      PromoteUniqueKey(t, TagRecNo(), old_keys[tag]);
  }
}

}  // namespace xb
