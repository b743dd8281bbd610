#include "contract/file_system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contract/ascii_text.h"
#include "contract/errors.h"

namespace xb {

namespace {

constexpr std::uint64_t kMaxPosition =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string SystemErrorText(int code) {
  return std::strerror(code);
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

// A file descriptor of the real file system. Reads and writes go straight to the system at
// the stream's own position (pread/pwrite), so nothing is cached in user space.
class PosixFileStream : public TFileStream {
 public:
  PosixFileStream(std::string file_name, int fd) : TFileStream(std::move(file_name)), fd_(fd) {}
  ~PosixFileStream() override { ::close(fd_); }

  // Asked often (before every memo read, by the journal once per level): seeking to the end
  // costs the system less than fstat, and the descriptor's own offset is used by nothing
  // here, as every read and write names its position.
  std::uint64_t Size() override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }

  std::string LastErrorText() const override {
    return last_errno_ == 0 ? std::string() : SystemErrorText(last_errno_);
  }

  bool Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, int wait_ms) override {
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    // Polled rather than F_OFD_SETLKW: a wait must end after wait_ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0)
        return true;
      if (errno != EAGAIN && errno != EACCES && errno != EINTR)
        return false;
      if (std::chrono::steady_clock::now() >= until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    ::fcntl(fd_, F_OFD_SETLK, &lock);
  }

  bool Flush() override {
    int rc;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  void Truncate(std::uint64_t size) override {
    if (size > kMaxPosition)
      throw EAssertionFailed("Truncate beyond the largest file offset: " + FileName());
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
      throw Exception("Cannot set size of file \"" + FileName() + "\". " + SystemErrorText(errno));
  }

 protected:
  std::size_t DoRead(std::span<std::byte> out) override {
    last_errno_ = 0;
    std::size_t done = 0;
    while (done < out.size()) {
      std::uint64_t at = Position() + done;
      if (at >= kMaxPosition)
        break;
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        last_errno_ = errno;
      if (n <= 0)
        break;  // end of file, or the system refused
      done += static_cast<std::size_t>(n);
    }
    Advance(done);
    return done;
  }

  std::size_t DoWrite(std::span<const std::byte> in) override {
    last_errno_ = 0;
    std::size_t done = 0;
    while (done < in.size()) {
      std::uint64_t at = Position() + done;
      if (at >= kMaxPosition)
        break;
      ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        last_errno_ = errno;
      if (n <= 0)
        break;  // disk full, file too large, I/O error
      done += static_cast<std::size_t>(n);
    }
    Advance(done);
    return done;
  }

 private:
  int fd_;              // owned; closed by the destructor
  int last_errno_ = 0;  // errno that cut the last read or write short; 0 when none did
};

// The stamp of `path` when it is of the file type `kind` (S_IFREG, S_IFDIR).
bool StampOf(const std::string& path, mode_t kind, TFileStamp& stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != kind)
    return false;
  constexpr std::int64_t kNs = 1000000000;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
  return true;
}

class PosixFileSystem : public TFileSystem {
 protected:
  std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) override {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer. It changes nothing
    // for regular files, the only kind opened.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kReadOnly:
        flags |= O_RDONLY;
        break;
      case OpenMode::kCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      struct stat st;
      const bool known = ::fstat(fd, &st) == 0;
      if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        error = EISDIR;
      } else if (known && !S_ISREG(st.st_mode)) {
        // A FIFO, socket or device has no bytes to seek in; reading one would wait.
        ::close(fd);
        throw EFOpenError("Cannot open file \"" + path + "\". It is not a regular file");
      } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      }
    }
    if (fd < 0) {
      const char* what =
          mode == OpenMode::kCreate ? "Cannot create file \"" : "Cannot open file \"";
      throw EFOpenError(what + path + "\". " + SystemErrorText(error));
    }
    return std::make_unique<PosixFileStream>(path, fd);
  }

  bool DoGetFileStamp(const std::string& path, TFileStamp& stamp) override {
    return StampOf(path, S_IFREG, stamp);
  }
  bool DoGetFolderStamp(const std::string& folder, TFileStamp& stamp) override {
    return StampOf(folder.empty() ? "." : folder, S_IFDIR, stamp);
  }
  bool DoFileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool DoDirectoryExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  FileResult DoDeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) == 0)
      return {};
    int error = errno;
    return {error, SystemErrorText(error)};
  }

  FileResult DoRenameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0)
      return {};
    int error = errno;
    return {error, SystemErrorText(error)};
  }

  FileResult DoLinkFile(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) == 0)
      return {};
    int error = errno;
    return {error, SystemErrorText(error)};
  }

  FileResult DoMakeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) == 0)
      return {};
    int error = errno;
    return {error, SystemErrorText(error)};
  }

  FileResult DoRemoveDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) == 0)
      return {};
    int error = errno;
    return {error, SystemErrorText(error)};
  }

  bool DoSyncDirectory(const std::string& path) override {
    const std::string dir = path.empty() ? "." : path;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return false;
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
  }

  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override {
    const std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
      return false;
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      // The entry's type comes with it on most file systems; a link is followed so that a
      // link to a folder counts as a folder, as it does for open(). A stat per entry made
      // each listing of a folder of many tables cost as many system calls.
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::stat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back({std::move(name), is_dir});
    }
    ::closedir(d);
    return true;
  }
};

}  // namespace

bool TFileStream::Lock(std::uint64_t /*offset*/, std::uint64_t /*length*/, bool /*exclusive*/,
                       int /*wait_ms*/) {
  return true;
}

void TFileStream::Unlock(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  return DoRead(std::span<std::byte>(static_cast<std::byte*>(buffer), count));
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  return DoWrite(std::span<const std::byte>(static_cast<const std::byte*>(buffer), count));
}

std::size_t TFileStream::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
  SetPosition(position);
  return Read(buffer, count);
}

std::size_t TFileStream::WriteAt(std::uint64_t position, const void* buffer, std::size_t count) {
  SetPosition(position);
  return Write(buffer, count);
}

std::uint64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::uint64_t base = 0;
  switch (origin) {
    case SeekOrigin::kBegin:
      base = 0;
      break;
    case SeekOrigin::kCurrent:
      base = position_;
      break;
    case SeekOrigin::kEnd:
      base = Size();
      break;
  }
  std::uint64_t target;
  if (offset < 0) {
    // -(INT64_MIN) does not fit an int64_t; build the magnitude in unsigned arithmetic.
    std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base)
      throw EAssertionFailed("Seek before the start of file " + file_name_);
    target = base - back;
  } else {
    target = base + static_cast<std::uint64_t>(offset);
    if (target < base || target > kMaxPosition)
      throw EAssertionFailed("Seek beyond the largest file offset: " + file_name_);
  }
  position_ = target;
  return position_;
}

void TFileStream::SetPosition(std::uint64_t position) {
  if (position > kMaxPosition)
    throw EAssertionFailed("Seek beyond the largest file offset: " + file_name_);
  position_ = position;
}

bool FileResult::NotFound() const {
  return code == ENOENT;
}

std::unique_ptr<TFileStream> TFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  std::unique_ptr<TFileStream> stream = DoOpenFile(ResolveFileName(path), mode);
  if (mode == OpenMode::kCreate)
    ForgetNames();
  return stream;
}

bool TFileSystem::FileExists(const std::string& path) {
  return DoFileExists(ResolveFileName(path));
}

bool TFileSystem::GetFileStamp(const std::string& path, TFileStamp& stamp) {
  return DoGetFileStamp(ResolveFileName(path), stamp);
}

bool TFileSystem::DirectoryExists(const std::string& path) {
  return DoDirectoryExists(path);
}

FileResult TFileSystem::DeleteFile(const std::string& path) {
  FileResult result = DoDeleteFile(ResolveFileName(path));
  ForgetNames();
  return result;
}

FileResult TFileSystem::RenameFile(const std::string& from, const std::string& to) {
  FileResult result = DoRenameFile(ResolveFileName(from), to);
  ForgetNames();
  return result;
}

FileResult TFileSystem::LinkFile(const std::string& from, const std::string& to) {
  FileResult result = DoLinkFile(ResolveFileName(from), to);
  ForgetNames();
  return result;
}

FileResult TFileSystem::MakeDirectory(const std::string& path) {
  FileResult result = DoMakeDirectory(path);
  ForgetNames();
  return result;
}

FileResult TFileSystem::RemoveDirectory(const std::string& path) {
  FileResult result = DoRemoveDirectory(path);
  ForgetNames();
  return result;
}

bool TFileSystem::SyncDirectory(const std::string& path) {
  return DoSyncDirectory(path);
}

std::string TFileSystem::ResolveFileName(const std::string& path) {
  if (path.empty() || DoFileExists(path))
    return path;
  const std::string name = FileNameOf(path);
  if (name.empty())
    return path;
  const std::string folder = FolderOf(path);
  std::string found;
  return FindIgnoringCase(folder, name, found) ? JoinPath(folder, found) : path;
}

bool TFileSystem::FindIgnoringCase(const std::string& folder, const std::string& name,
                                   std::string& found) {
  // Read before the listing: a name that changes while the folder is listed moves the
  // stamp away from the one kept with the listing.
  TFileStamp stamp;
  const bool stamped = DoGetFolderStamp(folder, stamp);
  std::lock_guard<std::mutex> lock(names_mutex_);
  std::unique_ptr<FolderNames> listed;  // a fresh listing that is not kept
  if (!stamped || names_ == nullptr || names_->folder != folder || names_->stamp != stamp) {
    names_.reset();
    std::vector<DirEntry> entries;
    if (!DoListDirectory(folder, entries))
      return false;
    listed = std::make_unique<FolderNames>();
    for (DirEntry& e : entries) {
      if (e.is_directory)
        continue;
      auto [it, added] = listed->files.emplace(AsciiLower(e.name), e.name);
      if (!added && e.name < it->second)
        it->second = std::move(e.name);
    }
    // A stamp holds times of a coarse clock (or of another machine's, on a network share,
    // or of the two-second ticks of old disk formats): a name changed within the same tick
    // as the last change before the stamp would leave the stamp as it was. Names are kept
    // only once that change lies well in the past, so that every later one moves the stamp.
    constexpr std::int64_t kSettledNs = 3'000'000'000;
    if (stamped &&
        StampClockNowNs() - std::max(stamp.modified_ns, stamp.changed_ns) >= kSettledNs) {
      listed->folder = folder;
      listed->stamp = stamp;
      names_ = std::move(listed);
    }
  }
  const FolderNames& names = listed != nullptr ? *listed : *names_;
  const auto it = names.files.find(AsciiLower(name));
  if (it == names.files.end())
    return false;
  found = it->second;
  return true;
}

void TFileSystem::ForgetNames() {
  std::lock_guard<std::mutex> lock(names_mutex_);
  names_.reset();
}

std::vector<std::string> TFileSystem::ListFiles(const std::string& folder,
                                                const std::string& extension) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (!DoListDirectory(folder, entries))
    return names;
  for (DirEntry& e : entries) {
    if (e.is_directory)
      continue;
    if (SameNameIgnoringCase(ExtensionOf(e.name), extension))
      names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TFileSystem::ListAllFiles(const std::string& folder) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (!DoListDirectory(folder, entries))
    return names;
  for (DirEntry& e : entries)
    if (!e.is_directory)
      names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}

TFileSystem& DefaultFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

std::string FileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return "";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string ExtensionOf(const std::string& path) {
  std::string name = FileNameOf(path);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  std::size_t name_start = path.rfind('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start)
    return path + extension;
  return path.substr(0, dot) + extension;
}

std::int64_t StampClockNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  if (folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

std::string CompanionFileName(const std::string& table_path, const std::string& extension) {
  const std::string table_ext = ExtensionOf(table_path);
  std::string ext = extension;
  // The case pattern comes from the letters of the table's extension, dot excluded.
  std::string pattern;
  for (char c : table_ext)
    if (IsUpper(c) || IsLower(c))
      pattern.push_back(c);
  if (!pattern.empty()) {
    std::size_t letter_idx = 0;
    for (char& c : ext) {
      if (!IsUpper(c) && !IsLower(c))
        continue;
      char model = pattern[std::min(letter_idx, pattern.size() - 1)];
      c = IsUpper(model) ? AsciiUpper(c) : AsciiLower(c);
      ++letter_idx;
    }
  }
  return ChangeFileExt(table_path, ext);
}

}  // namespace xb
