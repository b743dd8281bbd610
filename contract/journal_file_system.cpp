#include "contract/journal_file_system.h"

#include <algorithm>

#include "contract/errors.h"

namespace xb {

// Passes reads through; takes the page images before every write and cut.
class JournalFileStream : public TFileStream {
 public:
  JournalFileStream(std::unique_ptr<TFileStream> inner, TJournalFileSystem& owner)
      : TFileStream(inner->FileName()),
        inner_(std::move(inner)),
        owner_(owner),
        file_(owner.FileId(FileName())) {}

  std::uint64_t Size() override { return inner_->Size(); }
  bool Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, int wait_ms) override {
    return inner_->Lock(offset, length, exclusive, wait_ms);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    inner_->Unlock(offset, length);
  }
  bool Flush() override { return inner_->Flush(); }
  std::string LastErrorText() const override { return inner_->LastErrorText(); }
  void Truncate(std::uint64_t size) override {
    if (owner_.Level() > 0)
      owner_.BeforeChange(*inner_, file_, size, 0, true);
    inner_->Truncate(size);
  }

 protected:
  std::size_t DoRead(std::span<std::byte> out) override {
    inner_->SetPosition(Position());
    const std::size_t n = inner_->Read(out);
    Advance(n);
    return n;
  }

  std::size_t DoWrite(std::span<const std::byte> in) override {
    if (owner_.Level() > 0 && !in.empty())
      owner_.BeforeChange(*inner_, file_, Position(), in.size(), false);
    inner_->SetPosition(Position());
    const std::size_t n = inner_->Write(in);
    Advance(n);
    return n;
  }

 private:
  std::unique_ptr<TFileStream> inner_;  // owned
  TJournalFileSystem& owner_;           // not owned; outlives the stream
  std::uint32_t file_;                  // the owner's number for the file
};

std::unique_ptr<TFileStream> TJournalFileSystem::DoOpenFile(const std::string& path,
                                                            OpenMode mode) {
  return std::make_unique<JournalFileStream>(inner_.OpenFile(path, mode), *this);
}

std::uint32_t TJournalFileSystem::FileId(const std::string& path) {
  const auto [it, added] =
      file_ids_.try_emplace(path, static_cast<std::uint32_t>(file_names_.size()));
  if (added)
    file_names_.push_back(path);
  return it->second;
}

int TJournalFileSystem::Begin() {
  level_starts_.push_back(entries_.size());
  return Level();
}

void TJournalFileSystem::Release(int level) {
  if (level < 1 || level > Level())
    return;
  level_starts_.resize(static_cast<std::size_t>(level - 1));
  if (level_starts_.empty()) {
    entries_.clear();
    last_image_.clear();
  }
}

void TJournalFileSystem::RollbackTo(int level) {
  if (level < 1 || level > Level())
    return;
  const std::size_t start = level_starts_[static_cast<std::size_t>(level - 1)];
  // One stream per file for the whole replay, opened on the wrapped file system so the
  // replay itself takes no images.
  std::unordered_map<std::uint32_t, std::unique_ptr<TFileStream>> files;
  for (std::size_t i = entries_.size(); i > start; --i) {
    const Entry& e = entries_[i - 1];
    const std::string& path = file_names_[e.file];
    std::unique_ptr<TFileStream>& file = files[e.file];
    if (!file)
      file = inner_.OpenFile(path, OpenMode::kReadWrite);
    if (e.page == kSizeImage) {
      if (file->Size() != e.size)
        file->Truncate(e.size);
      continue;
    }
    if (!e.bytes.empty()) {
      const std::size_t written = file->WriteAt(e.page * kPageSize, e.bytes.data(), e.bytes.size());
      if (written != e.bytes.size()) {
        throw EDatabaseError("Cannot restore \"" + path + "\": written " + std::to_string(written) +
                             " of " + std::to_string(e.bytes.size()) + " bytes");
      }
    }
  }
  entries_.resize(start);
  for (auto it = last_image_.begin(); it != last_image_.end();) {
    if (it->second >= start)
      it = last_image_.erase(it);
    else
      ++it;
  }
  level_starts_.resize(static_cast<std::size_t>(level - 1));
}

const TJournalFileSystem::Entry* TJournalFileSystem::LevelImage(const PageKey& key) const {
  const auto found = last_image_.find(key);
  if (found == last_image_.end() || found->second < level_starts_.back())
    return nullptr;
  return &entries_[found->second];
}

void TJournalFileSystem::BeforeChange(TFileStream& stream, std::uint32_t file,
                                      std::uint64_t position, std::uint64_t count,
                                      bool truncating) {
  // The size at the level's first change of the file: bytes at or past it were written
  // by this level and go with the cut to it, so they need no images.
  std::uint64_t old_size = 0;
  if (const Entry* size_image = LevelImage({file, kSizeImage})) {
    old_size = size_image->size;
  } else {
    old_size = stream.Size();
    last_image_[{file, kSizeImage}] = entries_.size();
    entries_.push_back(Entry{file, kSizeImage, old_size, {}});
  }
  // A write changes its pages; a cut loses every byte past the new end.
  const std::uint64_t from = position;
  const std::uint64_t to = std::min(truncating ? old_size : position + count, old_size);
  if (from >= to)
    return;
  for (std::uint64_t page = from / kPageSize; page <= (to - 1) / kPageSize; ++page)
    Capture(stream, file, page, old_size);
}

void TJournalFileSystem::Capture(TFileStream& stream, std::uint32_t file, std::uint64_t page,
                                 std::uint64_t old_size) {
  const PageKey key{file, page};
  if (LevelImage(key))
    return;  // this level already holds the page as it was before the level
  Entry entry{file, page, old_size, {}};
  const std::uint64_t begin = page * kPageSize;
  // Past the old size the page holds the level's own bytes (the cut removes them). A file
  // made anew in the level (created over, renamed onto) may be shorter than that size: what
  // it lacks was never there to restore.
  const std::uint64_t end = std::min({begin + kPageSize, old_size, stream.Size()});
  entry.bytes.resize(static_cast<std::size_t>(std::max(end, begin) - begin));
  const std::uint64_t keep = stream.Position();
  const std::size_t got = stream.ReadAt(begin, entry.bytes.data(), entry.bytes.size());
  stream.SetPosition(keep);
  if (got != entry.bytes.size()) {
    // Without the old bytes the change could not be undone: refuse it.
    throw EDatabaseError("Cannot keep the old bytes of \"" + stream.FileName() +
                         "\" for rollback: read " + std::to_string(got) + " of " +
                         std::to_string(entry.bytes.size()) + " bytes");
  }
  last_image_[key] = entries_.size();
  entries_.push_back(std::move(entry));
}

}  // namespace xb
