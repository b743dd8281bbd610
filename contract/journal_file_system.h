#pragma once

// A file system that keeps the before-images of every byte written through it while a
// transaction level is open, so that a failed statement, a ROLLBACK or a ROLLBACK TO a
// savepoint puts table, memo and index files back exactly as they were.
//
// Levels nest: Begin opens one (the first is the transaction, later ones savepoints or
// statements); Release folds a level into the one below it, and releasing the outermost
// forgets everything; RollbackTo restores every byte and file size written since that
// level began and closes it. Files are imaged in 512-byte pages, each page once per level
// (the first write to it), plus each file's size at its first change in the level:
// replaying those images backwards gives the files' old bytes back whatever order the
// writes came in. That size is also all a later change in the level needs to know about
// the file (bytes past it are the level's own), so the file is asked for its size once
// per level, not once per write.
//
//   journal.Begin();              // level 1
//   stream->WriteAt(...);         // page images taken first
//   journal.RollbackTo(1);        // the bytes are back; the level is closed
//
// Without an open level every call passes straight through. Restoring writes through the
// wrapped file system; objects that cache what they read from the files (record counts,
// free-block pointers, tree nodes) must read them again afterwards.
//
// Not thread-safe, like the file systems it wraps.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract/file_system.h"

namespace xb {

class TJournalFileSystem : public TFileSystem {
 public:
  // `inner` is not owned and must outlive this object and every stream it opened.
  explicit TJournalFileSystem(TFileSystem& inner) : inner_(inner) {}

  // Opens a level; returns its number (1 for the outermost).
  int Begin();
  // Folds `level` and every level above it into the level below; releasing level 1 ends
  // the transaction and forgets the images. A level that is not open does nothing.
  void Release(int level);
  // Restores what was written since `level` began, then closes it and the levels above.
  // Raises the file system's errors when a file cannot be put back (the images stay, so
  // a later call can try again).
  void RollbackTo(int level);
  // Open levels (0: none).
  int Level() const { return static_cast<int>(level_starts_.size()); }
  // Images held (for tests and for deciding whether a rollback changed anything).
  std::size_t ImageCount() const { return entries_.size(); }

 protected:
  std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) override;
  bool DoFileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DoDirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  FileResult DoDeleteFile(const std::string& path) override { return inner_.DeleteFile(path); }
  FileResult DoRenameFile(const std::string& from, const std::string& to) override {
    return inner_.RenameFile(from, to);
  }
  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override {
    return ListDirectoryOf(inner_, folder, entries);
  }
  FileResult DoLinkFile(const std::string& from, const std::string& to) override {
    return inner_.LinkFile(from, to);
  }
  FileResult DoMakeDirectory(const std::string& path) override {
    return inner_.MakeDirectory(path);
  }
  FileResult DoRemoveDirectory(const std::string& path) override {
    return inner_.RemoveDirectory(path);
  }
  bool DoSyncDirectory(const std::string& path) override { return SyncDirectoryOf(inner_, path); }
  bool DoGetFileStamp(const std::string& path, TFileStamp& stamp) override {
    return FileStampOf(inner_, path, stamp);
  }

 private:
  friend class JournalFileStream;

  static constexpr std::uint64_t kPageSize = 512;
  // Marks the size image of a file among its page images.
  static constexpr std::uint64_t kSizeImage = UINT64_MAX;

  struct Entry {
    std::uint32_t file;               // index into file_names_
    std::uint64_t page;               // page number, or kSizeImage
    std::uint64_t size;               // kSizeImage: the file's size before the level changed it
    std::vector<std::uint8_t> bytes;  // page image (shorter at the end of the file)
  };

  // A page (or kSizeImage) of one file, as the images are looked up.
  struct PageKey {
    std::uint32_t file;
    std::uint64_t page;
    bool operator==(const PageKey&) const = default;
  };
  struct PageKeyHash {
    std::size_t operator()(const PageKey& k) const {
      return std::hash<std::uint64_t>()(k.page * 0x9E3779B97F4A7C15ull ^ k.file);
    }
  };

  // The number that stands for the file `path` (as opened) in the images.
  std::uint32_t FileId(const std::string& path);
  // Takes the images a write of `count` bytes at `position` (or a cut to `position` when
  // `truncating`) of `stream`'s file (`file`) needs before it happens.
  void BeforeChange(TFileStream& stream, std::uint32_t file, std::uint64_t position,
                    std::uint64_t count, bool truncating);
  // Images `page` of the file as it was at the level's first change, when the file was
  // `old_size` bytes long, unless this level has it.
  void Capture(TFileStream& stream, std::uint32_t file, std::uint64_t page, std::uint64_t old_size);
  // The entry this level holds for the page, or none.
  const Entry* LevelImage(const PageKey& key) const;

  TFileSystem& inner_;                                       // not owned
  std::vector<Entry> entries_;                               // in the order taken
  std::vector<std::size_t> level_starts_;                    // first entry of each level
  std::vector<std::string> file_names_;                      // by file number: paths as opened
  std::unordered_map<std::string, std::uint32_t> file_ids_;  // path -> number
  std::unordered_map<PageKey, std::size_t, PageKeyHash> last_image_;  // page -> entry
};

}  // namespace xb
