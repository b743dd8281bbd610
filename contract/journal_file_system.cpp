#include "contract/journal_file_system.h"

#include <algorithm>
#include <cstring>

#include "contract/errors.h"

namespace xb {

// Takes the page images before every write and cut; while a level is open, holds the
// writes back and reads through the held bytes.
class JournalFileStream : public TFileStream {
 public:
  JournalFileStream(std::unique_ptr<TFileStream> inner, TJournalFileSystem& owner)
      : TFileStream(inner->FileName()),
        inner_(std::move(inner)),
        owner_(owner),
        file_(owner.FileId(FileName())) {}

  std::uint64_t Size() override {
    if (const TJournalFileSystem::HeldFile* held = owner_.Held(file_))
      return held->size;
    return inner_->Size();
  }
  bool Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, int wait_ms) override {
    return inner_->Lock(offset, length, exclusive, wait_ms);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    inner_->Unlock(offset, length);
  }
  bool Flush() override {
    try {
      owner_.FlushFile(file_);
    } catch (const Exception&) {
      return false;  // the held bytes stay held; the level's rollback drops them
    }
    return inner_->Flush();
  }
  std::string LastErrorText() const override { return inner_->LastErrorText(); }
  void Truncate(std::uint64_t size) override {
    owner_.FlushFile(file_);
    if (owner_.Level() > 0)
      owner_.BeforeChange(*inner_, file_, size, 0, true);
    inner_->Truncate(size);
  }

 protected:
  std::size_t DoRead(std::span<std::byte> out) override {
    std::size_t n = 0;
    if (TJournalFileSystem::HeldFile* held = owner_.Held(file_)) {
      n = owner_.ReadHeld(*inner_, *held, Position(), out);
    } else {
      inner_->SetPosition(Position());
      n = inner_->Read(out);
    }
    Advance(n);
    return n;
  }

  std::size_t DoWrite(std::span<const std::byte> in) override {
    if (owner_.Level() > 0) {
      if (!in.empty())
        owner_.Hold(*inner_, file_, Position(), in);
      Advance(in.size());
      return in.size();
    }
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
  if (mode == OpenMode::kCreate)
    Flush();  // the file made anew must not get the old one's held bytes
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
  Flush();  // the held bytes belong to the level below
  level_starts_.push_back(entries_.size());
  return Level();
}

void TJournalFileSystem::Release(int level) {
  if (level < 1 || level > Level())
    return;
  // Below the outermost level the held bytes simply pass to the level below, which takes
  // their images when they are written.
  if (level == 1)
    Flush();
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
  // The held bytes belong to the innermost level, which is among those rolled back.
  held_.clear();
  held_bytes_ = 0;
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

void TJournalFileSystem::Hold(TFileStream& stream, std::uint32_t file, std::uint64_t position,
                              std::span<const std::byte> in) {
  auto [it, added] = held_.try_emplace(file);
  HeldFile& held = it->second;
  if (added) {
    held.disk_size = stream.Size();
    held.size = held.disk_size;
  }
  const std::uint64_t end = position + in.size();
  std::uint64_t at = position;
  while (at < end) {
    const std::uint64_t page = at / kCachePage;
    const std::uint64_t page_start = page * kCachePage;
    std::unique_ptr<std::uint8_t[]>& bytes = held.pages[page];
    if (!bytes) {
      bytes = std::make_unique<std::uint8_t[]>(kCachePage);  // zeroed: past the end
      held_bytes_ += kCachePage;
      const std::uint64_t on_disk = std::min(held.disk_size, page_start + kCachePage);
      // A page the write covers whole needs none of the file's bytes.
      const bool covered = at == page_start && end >= page_start + kCachePage;
      if (on_disk > page_start && !covered) {
        const std::size_t want = static_cast<std::size_t>(on_disk - page_start);
        const std::size_t got = stream.ReadAt(page_start, bytes.get(), want);
        if (got != want) {
          held.pages.erase(page);
          held_bytes_ -= kCachePage;
          throw EDatabaseError("Cannot read \"" + stream.FileName() + "\" to change it: read " +
                               std::to_string(got) + " of " + std::to_string(want) + " bytes");
        }
      }
    }
    const std::uint64_t stop = std::min(end, page_start + kCachePage);
    std::memcpy(bytes.get() + (at - page_start), in.data() + (at - position),
                static_cast<std::size_t>(stop - at));
    at = stop;
  }
  held.size = std::max(held.size, end);
  if (held_bytes_ > kMaxHeld)
    Flush();
}

std::size_t TJournalFileSystem::ReadHeld(TFileStream& stream, HeldFile& held,
                                         std::uint64_t position, std::span<std::byte> out) {
  if (position >= held.size)
    return 0;
  const std::uint64_t end = std::min<std::uint64_t>(held.size, position + out.size());
  std::uint64_t at = position;
  while (at < end) {
    const std::uint64_t page = at / kCachePage;
    const std::uint64_t page_start = page * kCachePage;
    std::uint64_t stop = std::min(end, page_start + kCachePage);
    std::byte* to = out.data() + (at - position);
    const auto found = held.pages.find(page);
    if (found != held.pages.end()) {
      std::memcpy(to, found->second.get() + (at - page_start), static_cast<std::size_t>(stop - at));
    } else {
      // Pages not held, up to the next held one, come from the file in one read; what
      // lies past its end (a gap a held write left) reads as zeros.
      while (stop < end && held.pages.count(stop / kCachePage) == 0)
        stop = std::min(end, stop + kCachePage);
      const std::size_t want = static_cast<std::size_t>(stop - at);
      const std::size_t from_disk =
          at < held.disk_size ? static_cast<std::size_t>(std::min(stop, held.disk_size) - at) : 0;
      const std::size_t got = from_disk > 0 ? stream.ReadAt(at, to, from_disk) : 0;
      if (got != from_disk)
        return static_cast<std::size_t>(at - position) + got;  // the file refused: a short read
      std::memset(to + got, 0, want - got);
    }
    at = stop;
  }
  return static_cast<std::size_t>(end - position);
}

void TJournalFileSystem::Flush() {
  while (!held_.empty())
    FlushFile(held_.begin()->first);
}

void TJournalFileSystem::FlushFile(std::uint32_t file) {
  HeldFile* held = Held(file);
  if (held == nullptr)
    return;
  std::vector<std::uint64_t> pages;
  pages.reserve(held->pages.size());
  for (const auto& [page, bytes] : held->pages)
    pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  const std::string& path = file_names_[file];
  std::unique_ptr<TFileStream> stream = inner_.OpenFile(path, OpenMode::kReadWrite);
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < pages.size();) {
    // A run of consecutive pages goes in one write, cut at the file's size; a long run in
    // writes of kMaxRun pages, so that writing does not take as much memory again.
    constexpr std::size_t kMaxRun = 256;
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1 && j - i < kMaxRun)
      ++j;
    const std::uint64_t start = pages[i] * kCachePage;
    const std::uint64_t stop = std::min(held->size, (pages[j - 1] + 1) * kCachePage);
    run.resize(static_cast<std::size_t>(stop - start));
    for (std::size_t k = i; k < j; ++k) {
      const std::uint64_t from = (pages[k] - pages[i]) * kCachePage;
      std::memcpy(run.data() + from, held->pages[pages[k]].get(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(kCachePage, run.size() - from)));
    }
    if (Level() > 0)
      BeforeChange(*stream, file, start, run.size(), false);
    const std::size_t written = stream->WriteAt(start, run.data(), run.size());
    if (written != run.size()) {
      // The wording of a short write wherever it is found, with the system's reason.
      const std::string reason = stream->LastErrorText();
      throw EDatabaseError("Written " + std::to_string(written) + " bytes instead of " +
                           std::to_string(run.size()) + " (" + path +
                           (reason.empty() ? "" : ": " + reason) + ")");
    }
    // Written pages are the file's own now; a failure further on keeps only the rest held.
    for (std::size_t k = i; k < j; ++k)
      held->pages.erase(pages[k]);
    held_bytes_ -= (j - i) * kCachePage;
    held->disk_size = std::max(held->disk_size, stop);
    i = j;
  }
  // A size beyond the last held page (a write that ended in a page now gone) is on disk
  // already: every page up to it was written.
  held_.erase(file);
}

}  // namespace xb
