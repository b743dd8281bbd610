#include "dbf/index/index_sort.h"

#include <algorithm>
#include <cstring>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/messages.h"

namespace xb {

namespace {

// Entries are written in chunks of about this size. A run is read back through the
// budget's share or at least kMinReadBytes: only past budget / kMinReadBytes runs (some
// 2000 at the default budget, tens of gigabytes of keys) does a merge take more memory
// than the budget.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kMinReadBytes = 4 * 1024;

std::int32_t RecOf(const std::uint8_t* entry, int key_length) {
  std::int32_t rec = 0;
  std::memcpy(&rec, entry + key_length, sizeof rec);
  return rec;
}

}  // namespace

// The buffer's entries in sorted order: a tag that fits the budget.
class TIndexEntrySorter::MemorySource : public TIndexEntrySource {
 public:
  explicit MemorySource(const TIndexEntrySorter& sorter) : s_(sorter) {}
  bool Next(const std::uint8_t*& key, std::int32_t& rec_no) override {
    if (at_ == s_.order_.size())
      return false;
    key = s_.EntryAt(s_.order_[at_++]);
    rec_no = RecOf(key, s_.key_length_);
    return true;
  }

 private:
  const TIndexEntrySorter& s_;
  std::size_t at_ = 0;
};

// The runs of the scratch file merged: a heap of the runs by their current entries.
class TIndexEntrySorter::MergeSource : public TIndexEntrySource {
 public:
  MergeSource(TIndexEntrySorter& sorter, std::size_t read_bytes) : s_(sorter) {
    const std::size_t per_read = std::max<std::size_t>(read_bytes / s_.entry_size_, 1);
    readers_.resize(s_.runs_.size());
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      Reader& r = readers_[i];
      r.next_offset = s_.runs_[i].offset;
      r.left = s_.runs_[i].count;
      r.per_read = per_read;
      if (Fill(r))
        heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), Greater{this});
  }

  bool Next(const std::uint8_t*& key, std::int32_t& rec_no) override {
    // The entry handed out last stays in its reader's buffer until now.
    if (has_last_) {
      has_last_ = false;
      Reader& r = readers_[last_];
      r.at += s_.entry_size_;
      if (r.at < r.data.size() || Fill(r)) {
        heap_.push_back(last_);
        std::push_heap(heap_.begin(), heap_.end(), Greater{this});
      }
    }
    if (heap_.empty())
      return false;
    std::pop_heap(heap_.begin(), heap_.end(), Greater{this});
    last_ = heap_.back();
    heap_.pop_back();
    has_last_ = true;
    key = Current(last_);
    rec_no = RecOf(key, s_.key_length_);
    return true;
  }

 private:
  struct Reader {
    std::vector<std::uint8_t> data;
    std::size_t at = 0;
    std::uint64_t next_offset = 0;
    std::uint64_t left = 0;  // entries not read yet
    std::size_t per_read = 1;
  };
  struct Greater {
    MergeSource* m;
    bool operator()(std::size_t a, std::size_t b) const {
      return m->s_.Less(m->Current(b), m->Current(a));
    }
  };

  const std::uint8_t* Current(std::size_t reader) const {
    const Reader& r = readers_[reader];
    return r.data.data() + r.at;
  }

  // The next entries of a run into its buffer; false when the run is used up.
  bool Fill(Reader& r) {
    if (r.left == 0)
      return false;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(r.left, r.per_read));
    const std::size_t bytes = count * s_.entry_size_;
    r.data.resize(bytes);
    if (s_.run_stream_->ReadAt(r.next_offset, r.data.data(), bytes) != bytes)
      throw EDatabaseError(Format(index_msg::kRunFileRead, s_.run_file_));
    r.next_offset += bytes;
    r.left -= count;
    r.at = 0;
    return true;
  }

  TIndexEntrySorter& s_;
  std::vector<Reader> readers_;
  std::vector<std::size_t> heap_;
  std::size_t last_ = 0;
  bool has_last_ = false;
};

TIndexEntrySorter::TIndexEntrySorter(TDBFIndexFile& index, int tag_no, TFileSystem& file_system,
                                     std::string run_file, std::size_t budget)
    : index_(index),
      tag_no_(tag_no),
      file_system_(file_system),
      run_file_(std::move(run_file)),
      key_length_(index.GetIndexKeyLength(tag_no)) {
  XB_ASSERT(key_length_ > 0);
  entry_size_ = static_cast<std::size_t>(key_length_) + sizeof(std::int32_t);
  capacity_ = std::max<std::size_t>(budget / (entry_size_ + sizeof(std::uint32_t)), 4);
  budget_ = std::max(budget, capacity_ * (entry_size_ + sizeof(std::uint32_t)));
}

TIndexEntrySorter::~TIndexEntrySorter() {
  RemoveRunFile();
}

void TIndexEntrySorter::RemoveRunFile() {
  if (!run_stream_)
    return;
  run_stream_.reset();
  // A scratch file that cannot be deleted is left behind rather than failing the build.
  file_system_.DeleteFile(run_file_);
}

bool TIndexEntrySorter::Less(const std::uint8_t* a, const std::uint8_t* b) const {
  const int c = index_.CompareTagKeys(tag_no_, a, b);
  if (c != 0)
    return c < 0;
  return RecOf(a, key_length_) < RecOf(b, key_length_);
}

void TIndexEntrySorter::Add(const std::uint8_t* key, std::int32_t rec_no) {
  if (order_.size() == capacity_)
    Spill();
  if (buffer_.capacity() == 0)
    buffer_.reserve(capacity_ * entry_size_);
  const std::size_t at = buffer_.size();
  buffer_.resize(at + entry_size_);
  std::memcpy(buffer_.data() + at, key, static_cast<std::size_t>(key_length_));
  std::memcpy(buffer_.data() + at + key_length_, &rec_no, sizeof rec_no);
  order_.push_back(static_cast<std::uint32_t>(order_.size()));
}

void TIndexEntrySorter::SortBuffer() {
  std::sort(order_.begin(), order_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return Less(EntryAt(a), EntryAt(b)); });
}

void TIndexEntrySorter::Spill() {
  if (order_.empty())
    return;
  SortBuffer();
  if (!run_stream_)
    run_stream_ = file_system_.OpenFile(run_file_, OpenMode::kCreate);
  Run run;
  run.offset = run_end_;
  run.count = order_.size();
  std::vector<std::uint8_t> chunk;
  chunk.reserve(std::max(kChunkBytes, entry_size_));
  auto flush = [&] {
    if (run_stream_->WriteAt(run_end_, chunk.data(), chunk.size()) != chunk.size())
      throw EDatabaseError(Format(index_msg::kRunFileWrite, run_file_));
    run_end_ += chunk.size();
    chunk.clear();
  };
  for (std::uint32_t i : order_) {
    if (chunk.size() + entry_size_ > chunk.capacity())
      flush();
    const std::uint8_t* e = EntryAt(i);
    chunk.insert(chunk.end(), e, e + entry_size_);
  }
  flush();
  runs_.push_back(run);
  buffer_.clear();
  order_.clear();
}

void TIndexEntrySorter::BuildTag() {
  if (runs_.empty()) {
    SortBuffer();
    MemorySource source(*this);
    index_.BuildTag(tag_no_, source);
  } else {
    // The last run goes to the file too, and the buffer's memory to the readers.
    Spill();
    std::vector<std::uint8_t>().swap(buffer_);
    std::vector<std::uint32_t>().swap(order_);
    MergeSource source(*this, std::max(budget_ / runs_.size(), kMinReadBytes));
    index_.BuildTag(tag_no_, source);
  }
  std::vector<std::uint8_t>().swap(buffer_);
  std::vector<std::uint32_t>().swap(order_);
  runs_.clear();
  RemoveRunFile();
}

}  // namespace xb
