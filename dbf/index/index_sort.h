#pragma once

// TIndexEntrySorter: the entries of one tag put into the tag's stored order for a bulk
// build (TDBFIndexFile::BuildTag), in a memory budget that does not grow with the table.
//
// Entries (key, record number) are gathered in a buffer of `budget` bytes. A full buffer is
// sorted and written as one run to a scratch file beside the index file; BuildTag then
// merges the runs, reading each through a share of the same budget. Entries that fit the
// budget never touch the disk. The scratch file is deleted when the build ends, and by the
// destructor when it does not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/file_system.h"
#include "dbf/index/index_file.h"

namespace xb {

class TIndexEntrySorter {
 public:
  // The budget covers the buffered entries and their sort order; it is raised to a few
  // entries if smaller.
  TIndexEntrySorter(TDBFIndexFile& index, int tag_no, TFileSystem& file_system,
                    std::string run_file, std::size_t budget);
  ~TIndexEntrySorter();
  TIndexEntrySorter(const TIndexEntrySorter&) = delete;
  TIndexEntrySorter& operator=(const TIndexEntrySorter&) = delete;

  // Entries come in any order; one per record at most.
  void Add(const std::uint8_t* key, std::int32_t rec_no);
  // Fills the (empty) tag with every entry added, in order; the sorter is spent afterwards.
  void BuildTag();

  // Runs written to the scratch file so far.
  int RunCount() const { return static_cast<int>(runs_.size()); }

 private:
  struct Run {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;  // entries
  };
  class MemorySource;
  class MergeSource;

  void SortBuffer();
  void Spill();
  void RemoveRunFile();
  const std::uint8_t* EntryAt(std::uint32_t i) const {
    return buffer_.data() + static_cast<std::size_t>(i) * entry_size_;
  }
  bool Less(const std::uint8_t* a, const std::uint8_t* b) const;

  TDBFIndexFile& index_;
  int tag_no_;
  TFileSystem& file_system_;
  std::string run_file_;
  std::size_t budget_;
  int key_length_;
  std::size_t entry_size_;  // key, then the record number (host order)
  std::size_t capacity_;    // entries the buffer holds before a run is written
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint32_t> order_;
  std::unique_ptr<TFileStream> run_stream_;
  std::uint64_t run_end_ = 0;
  std::vector<Run> runs_;
};

}  // namespace xb
