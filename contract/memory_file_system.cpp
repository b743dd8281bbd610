/*
 * Keeps files as byte vectors in a map keyed by path, and folders as a set of paths. Opening a
 * file gives a stream that shares ownership of the vector, so deleting or renaming changes the map
 * while open streams go on using the same bytes. Paths pass through Normal before they are looked
 * up or stored. Opening reports failure by raising EFOpenError, while delete, rename, link and the
 * folder operations return an errno code with its text.
 */
#include "contract/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "contract/errors.h"

namespace xb {

namespace {

// Strips one trailing slash, so "/db/" and "/db" give the same key; the size check keeps "/" from
// becoming empty.
std::string Normal(const std::string& path) {
  if (path.size() > 1 && path.back() == '/')
    return path.substr(0, path.size() - 1);
  return path;
}

FileResult Failure(int code) {
  return {code, std::strerror(code)};
}

// The base class holds the position, so each stream has its own, while the bytes are common: a
// write through one stream is seen by others open on the same contents.
class MemoryFileStream : public TFileStream {
 public:
  MemoryFileStream(std::string file_name, std::shared_ptr<std::vector<std::byte>> contents,
                   bool writable)
      : TFileStream(std::move(file_name)), contents_(std::move(contents)), writable_(writable) {}

  std::uint64_t Size() override { return contents_->size(); }

  void Truncate(std::uint64_t size) override {
    // A read-only stream raises here, whereas DoWrite reports the refusal by returning 0.
    if (!writable_)
      throw Exception("Cannot set size of file \"" + FileName() + "\". " + std::strerror(EINVAL));
    // Growing adds zero bytes. The position is not moved, so after a cut it may lie beyond the
    // end, where DoRead returns 0.
    contents_->resize(static_cast<std::size_t>(size));
  }

 protected:
  std::size_t DoRead(std::span<std::byte> out) override {
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (Position() >= contents_->size())
      return 0;
    std::size_t at = static_cast<std::size_t>(Position());
    std::size_t n = std::min(out.size(), contents_->size() - at);
    std::copy_n(contents_->begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
    Advance(n);
    return n;
  }

  std::size_t DoWrite(std::span<const std::byte> in) override {
    if (!writable_)
      return 0;
    std::size_t at = static_cast<std::size_t>(Position());
    // Writing past the end fills the gap with zeros: 4 bytes written at position 6 of an empty
    // file make it 10 bytes long, the first 6 of them zero.
    if (contents_->size() < at + in.size())
      contents_->resize(at + in.size());
    std::copy(in.begin(), in.end(), contents_->begin() + static_cast<std::ptrdiff_t>(at));
    Advance(in.size());
    return in.size();
  }

 private:
  std::shared_ptr<std::vector<std::byte>> contents_;  // shared with the file system
  bool writable_;                                     // false for kReadOnly
};

}  // namespace

// Unlike DoMakeDirectory, does not check that the parent folder exists or that the path is unused.
void TMemoryFileSystem::CreateDirectory(const std::string& path) {
  directories_.insert(Normal(path));
}

std::unique_ptr<TFileStream> TMemoryFileSystem::DoOpenFile(const std::string& path, OpenMode mode) {
  const std::string key = Normal(path);
  int error = 0;
  auto it = files_.find(key);
  // Folders are tested first, so opening one fails with EISDIR in every mode, kCreate included.
  if (directories_.count(key) > 0) {
    error = EISDIR;
  } else if (mode == OpenMode::kCreate) {
    if (!DoDirectoryExists(FolderOf(key))) {
      error = ENOENT;
    } else if (it == files_.end()) {
      it = files_.emplace(key, std::make_shared<Contents>()).first;
    } else {
      // Emptied in place rather than replaced, so streams already open on the file see it become
      // empty too.
      it->second->clear();
    }
  } else if (it == files_.end()) {
    error = ENOENT;
  }
  if (error != 0) {
    const char* what = mode == OpenMode::kCreate ? "Cannot create file \"" : "Cannot open file \"";
    throw EFOpenError(what + path + "\". " + std::strerror(error));
  }
  // With no error set, the iterator refers to an entry that was found or has just been added.
  return std::make_unique<MemoryFileStream>(path, it->second, mode != OpenMode::kReadOnly);
}

bool TMemoryFileSystem::DoFileExists(const std::string& path) {
  return files_.count(Normal(path)) > 0;
}

bool TMemoryFileSystem::DoDirectoryExists(const std::string& path) {
  const std::string key = Normal(path);
  return key.empty() || key == "/" || directories_.count(key) > 0;
}

FileResult TMemoryFileSystem::DoDeleteFile(const std::string& path) {
  const std::string key = Normal(path);
  if (directories_.count(key) > 0)
    return Failure(EISDIR);
  // Drops the map's share only; the bytes are freed when no stream or linked name holds them.
  if (files_.erase(key) == 0)
    return Failure(ENOENT);
  return {};
}

FileResult TMemoryFileSystem::DoRenameFile(const std::string& from, const std::string& to) {
  const std::string source = Normal(from);
  const std::string target = Normal(to);
  // Only files are looked up as the source, so a folder here gives ENOENT.
  auto it = files_.find(source);
  if (it == files_.end())
    return Failure(ENOENT);
  if (!DoDirectoryExists(FolderOf(target)))
    return Failure(ENOENT);
  if (directories_.count(target) > 0)
    return Failure(EISDIR);
  if (source == target)
    return {};
  // Takes a share before the erase, which destroys the map's own and could otherwise free the
  // bytes.
  auto contents = it->second;
  files_.erase(it);
  // An existing target file is replaced; streams open on it keep its old contents.
  files_[target] = std::move(contents);
  return {};
}

FileResult TMemoryFileSystem::DoLinkFile(const std::string& from, const std::string& to) {
  const std::string source = Normal(from);
  const std::string target = Normal(to);
  auto it = files_.find(source);
  if (it == files_.end() || !DoDirectoryExists(FolderOf(target)))
    return Failure(ENOENT);
  if (files_.count(target) > 0 || directories_.count(target) > 0)
    return Failure(EEXIST);
  // Both names now share one vector, like a hard link: a write through either shows in both, and
  // deleting one leaves the other.
  files_[target] = it->second;
  return {};
}

FileResult TMemoryFileSystem::DoMakeDirectory(const std::string& path) {
  const std::string key = Normal(path);
  // DoDirectoryExists also accepts "" and "/", so making either gives EEXIST.
  if (files_.count(key) > 0 || DoDirectoryExists(key))
    return Failure(EEXIST);
  if (!DoDirectoryExists(FolderOf(key)))
    return Failure(ENOENT);
  directories_.insert(key);
  return {};
}

FileResult TMemoryFileSystem::DoRemoveDirectory(const std::string& path) {
  const std::string key = Normal(path);
  if (directories_.count(key) == 0)
    return Failure(ENOENT);
  for (const auto& [name, contents] : files_)
    if (FolderOf(name) == key)
      return Failure(ENOTEMPTY);
  // A folder must not count as its own child, hence the comparison with key.
  for (const std::string& dir : directories_)
    if (dir != key && FolderOf(dir) == key)
      return Failure(ENOTEMPTY);
  directories_.erase(key);
  return {};
}

bool TMemoryFileSystem::DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) {
  const std::string key = Normal(folder);
  if (!DoDirectoryExists(key))
    return false;
  // Entries are appended without clearing the vector: files first, then folders, each group in
  // path order.
  for (const auto& [path, contents] : files_)
    if (FolderOf(path) == key)
      entries.push_back({FileNameOf(path), false});
  for (const std::string& dir : directories_)
    if (dir != key && FolderOf(dir) == key)
      entries.push_back({FileNameOf(dir), true});
  return true;
}

}  // namespace xb
