#pragma once

// File access for table, memo and index files. Every byte of those files goes through
// TFileStream; the TFileSystem that makes the streams is handed down to the tables (a
// connection's file system), never reached as a global, so tests can swap in
// TFaultFileSystem or TMemoryFileSystem.
//
// Offsets and sizes are uint64_t. A position may lie past the end of the file: a read there
// returns 0 and a write there first fills the gap with zero bytes. Positions above INT64_MAX
// (the range of the system's own offsets) are refused with EAssertionFailed; so is a seek to
// a position before the start of the file.
//
// Letter case: the files this system reads come from a platform where file names are
// case-insensitive, so a table "task.dbf" whose memo was written as "TASK.FPT" must still find
// it. Every path-taking operation first resolves the name inside its folder (ResolveFileName)
// and then acts on the file as it is spelt on disk. Only ASCII letters are folded: names are
// 8-bit text whose other bytes have no portable case.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace xb {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

enum class OpenMode {
  kReadWrite,  // an existing file, for reading and writing
  kReadOnly,   // an existing file, for reading only
  kCreate,     // a new empty file for reading and writing; an existing one is cut to 0 bytes
};

// An open file with its own position. Not thread-safe; one owner at a time.
//
// Read and Write return how many bytes they moved and advance the position by that much.
// A short read means the end of the file was reached (or the system refused, e.g. EIO);
// a short write means the system refused (disk full, file too large). The stream never
// raises for those: the caller knows which fixed message to raise ("error: read %d",
// "Written %d bytes instead of %d").
class TFileStream {
 public:
  virtual ~TFileStream() = default;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Reads up to out.size() bytes at the current position; returns the count read.
  std::size_t Read(std::span<std::byte> out) { return DoRead(out); }
  std::size_t Read(void* buffer, std::size_t count);
  // Writes in.size() bytes at the current position; returns the count written.
  std::size_t Write(std::span<const std::byte> in) { return DoWrite(in); }
  std::size_t Write(const void* buffer, std::size_t count);

  // Seek(position) then Read/Write; the position ends after the bytes moved.
  std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count);
  std::size_t WriteAt(std::uint64_t position, const void* buffer, std::size_t count);

  // Moves the position; returns the new position from the start of the file.
  // Throws EAssertionFailed when the result would be negative or above INT64_MAX.
  std::uint64_t Seek(std::int64_t offset, SeekOrigin origin);
  std::uint64_t Position() const { return position_; }
  // Moves to an absolute position (same limits as Seek).
  void SetPosition(std::uint64_t position);

  // The current size of the file in bytes.
  virtual std::uint64_t Size() = 0;
  // Cuts or extends (with zero bytes) the file to `size` bytes; the position is kept, even
  // when it now lies past the end. Throws Exception ("Cannot set size of file "%s". %s")
  // when the system refuses: no caller has a message of its own for that.
  virtual void Truncate(std::uint64_t size) = 0;

  // Advisory lock of the bytes [offset, offset + length), which need not exist: shared or
  // exclusive. Locks belong to the stream (not to the process: two streams of one process
  // exclude each other too) and conflict with the record locks other programs take with
  // fcntl. Waits up to `wait_ms` milliseconds; false when the range stayed locked. A
  // stream of a file system without locks gets every lock at once. Closing the stream
  // releases its locks.
  virtual bool Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, int wait_ms);
  virtual void Unlock(std::uint64_t offset, std::uint64_t length);
  // Makes every byte written so far durable on the disk (fsync); false when the system
  // refuses. Callers that replace files flush the new ones before the replacing rename, so
  // a crash leaves either the old file or the complete new one.
  virtual bool Flush() { return true; }
  // Why the last Read or Write moved fewer bytes than asked, in the system's words ("File
  // too large"); empty after one that moved them all, at the end of the file, or where the
  // file system gives no reason.
  virtual std::string LastErrorText() const { return std::string(); }

  // The path the stream was opened with, as resolved on disk (for messages).
  const std::string& FileName() const { return file_name_; }

 protected:
  explicit TFileStream(std::string file_name) : file_name_(std::move(file_name)) {}

  // Implementations read/write at Position() and move it with Advance().
  virtual std::size_t DoRead(std::span<std::byte> out) = 0;
  virtual std::size_t DoWrite(std::span<const std::byte> in) = 0;
  void Advance(std::size_t count) { position_ += count; }

 private:
  std::string file_name_;       // path as opened (resolved spelling)
  std::uint64_t position_ = 0;  // next byte to read or write
};

// Outcome of DeleteFile/RenameFile. `code` is a POSIX errno value (0 on success) and `text`
// the system's description of it ("No such file or directory").
struct FileResult {
  int code = 0;      // errno of the failure, 0 when it worked
  std::string text;  // strerror(code); empty on success

  bool Ok() const { return code == 0; }
  bool NotFound() const;  // the file did not exist (ENOENT)
};

// What tells one state of a file's bytes from another without reading them: any write
// changes the size or the change time (and normally the modification time); a file put in
// its place by rename has another inode. Equal stamps of one path mean "unchanged" only as
// far as the file system's clock resolution goes (a coarse tick on Linux).
struct TFileStamp {
  std::uint64_t device = 0;      // device of the file system holding the file
  std::uint64_t inode = 0;       // the file's inode on that device
  std::uint64_t size = 0;        // bytes
  std::int64_t modified_ns = 0;  // modification time, ns since 1970 (set by writes, or utime)
  std::int64_t changed_ns = 0;   // inode change time, ns since 1970 (no program can set it)

  bool operator==(const TFileStamp&) const = default;
};

// The current time on the clock stamps are compared with, ns since 1970: a stamp whose times
// lie well before it was read can be trusted to move at the next change.
std::int64_t StampClockNowNs();

// Makes streams and answers questions about files. Implementations are not thread-safe.
//
// All paths use '/' as the delimiter. File-taking operations resolve the name
// case-insensitively first (see ResolveFileName).
class TFileSystem {
 public:
  TFileSystem() = default;
  virtual ~TFileSystem() = default;
  TFileSystem(const TFileSystem&) = delete;
  TFileSystem& operator=(const TFileSystem&) = delete;

  // Opens or creates the file. The caller owns the stream; the file system must outlive it.
  // Throws EFOpenError with "Cannot open file "%s". %s" (kReadWrite, kReadOnly) or
  // "Cannot create file "%s". %s" (kCreate): the path as given and the system's error text.
  // A directory is refused like a missing file would be ("Is a directory").
  // kCreate over an existing case variant ("TASK.FPT" for "task.fpt") truncates that file
  // instead of making a second one beside it.
  std::unique_ptr<TFileStream> OpenFile(const std::string& path, OpenMode mode);

  // True when a regular file (or a link to one) of that name exists, in any letter case.
  bool FileExists(const std::string& path);
  // True when the folder exists (exact spelling).
  bool DirectoryExists(const std::string& path);
  // Deletes the file; a failure carries the system error (NotFound() for a missing file).
  FileResult DeleteFile(const std::string& path);
  // Renames `from` (resolved) to `to` (exact spelling), replacing a file named `to`.
  FileResult RenameFile(const std::string& from, const std::string& to);
  // A second name `to` (exact spelling) for the existing file `from` (resolved): both names
  // then reach the same bytes. Fails when `to` exists.
  FileResult LinkFile(const std::string& from, const std::string& to);
  // Makes the folder (exact spelling; the folder above must exist) / removes an empty one.
  FileResult MakeDirectory(const std::string& path);
  FileResult RemoveDirectory(const std::string& path);
  // Makes the folder's entries (names created, renamed or deleted in it) durable; false
  // when the system refuses.
  bool SyncDirectory(const std::string& path);

  // The path of an existing file whose name matches the last component of `path` without
  // regard to ASCII letter case, inside the folder of `path`. An exact match wins; among
  // several case variants the first in byte order wins. When nothing matches (or the folder
  // cannot be read) `path` comes back unchanged.
  std::string ResolveFileName(const std::string& path);

  // Names (no folder) of the regular files in `folder` whose extension equals `extension`
  // (".dbf") without regard to ASCII letter case, sorted in byte order. Directories are
  // skipped even when their name matches. A folder that cannot be read gives an empty list.
  std::vector<std::string> ListFiles(const std::string& folder, const std::string& extension);
  // Names of every regular file in `folder`, sorted in byte order.
  std::vector<std::string> ListAllFiles(const std::string& folder);

  // The stamp of an existing file (name resolved as by OpenFile). False when the file is
  // not there or the file system cannot tell (the default for file systems that keep no
  // such data): callers must then assume the file may have changed.
  bool GetFileStamp(const std::string& path, TFileStamp& stamp);

 protected:
  struct DirEntry {
    std::string name;   // file name without folder
    bool is_directory;  // true for folders (after following links)
  };
  // Primitives on exact paths; the public operations above resolve names before calling them.
  virtual std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) = 0;
  virtual bool DoFileExists(const std::string& path) = 0;
  virtual bool DoDirectoryExists(const std::string& path) = 0;
  virtual FileResult DoDeleteFile(const std::string& path) = 0;
  virtual FileResult DoRenameFile(const std::string& from, const std::string& to) = 0;
  virtual FileResult DoLinkFile(const std::string& from, const std::string& to) = 0;
  virtual FileResult DoMakeDirectory(const std::string& path) = 0;
  virtual FileResult DoRemoveDirectory(const std::string& path) = 0;
  virtual bool DoSyncDirectory(const std::string& /*path*/) { return true; }
  // Entries of the folder ("." and ".." left out); false when it cannot be read.
  virtual bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) = 0;
  virtual bool DoGetFileStamp(const std::string& /*path*/, TFileStamp& /*stamp*/) { return false; }
  // The stamp of a folder, whose modification time moves whenever a name in it is created,
  // renamed or deleted. False when the file system cannot tell: every name it does not
  // find exactly is then looked for in a fresh listing.
  virtual bool DoGetFolderStamp(const std::string& /*folder*/, TFileStamp& /*stamp*/) {
    return false;
  }
  static bool FolderStampOf(TFileSystem& fs, const std::string& folder, TFileStamp& stamp) {
    return fs.DoGetFolderStamp(folder, stamp);
  }
  // Lets a wrapping file system reach the stamp of the one it wraps.
  static bool FileStampOf(TFileSystem& fs, const std::string& path, TFileStamp& stamp) {
    return fs.DoGetFileStamp(path, stamp);
  }
  static bool SyncDirectoryOf(TFileSystem& fs, const std::string& path) {
    return fs.DoSyncDirectory(path);
  }
  // Lets a wrapping file system reach the primitives of the one it wraps. The wrapper has
  // resolved the name already: resolving it again in the inner one would list the folder
  // once more for every file that is not there.
  static bool FileExistsOf(TFileSystem& fs, const std::string& path) {
    return fs.DoFileExists(path);
  }
  static bool ListDirectoryOf(TFileSystem& fs, const std::string& folder,
                              std::vector<DirEntry>& entries) {
    return fs.DoListDirectory(folder, entries);
  }

 private:
  // The files of the folder listed last, by ASCII lower-case name. Listing the folder for
  // every name not found exactly (each table's .cpg) made opening a folder of many tables
  // cost the square of its files. The names are kept only while the folder's stamp is the
  // one read before the listing and that stamp had settled (FindIgnoringCase).
  struct FolderNames {
    std::string folder;
    TFileStamp stamp;
    std::unordered_map<std::string, std::string> files;  // lower-case name -> first name
  };
  // The file of `folder` named `name` without regard to ASCII case (first in byte order),
  // into `found`; false when there is none or the folder cannot be read.
  bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string& found);
  // Drops the kept names: this file system changed the folder's entries.
  void ForgetNames();

  std::mutex names_mutex_;  // the process's file system serves every connection
  std::unique_ptr<FolderNames> names_;
};

// The process's real file system (POSIX calls, write-through: every Write reaches the system
// before it returns). Lives for the whole process.
TFileSystem& DefaultFileSystem();

// Path helpers on '/'-delimited paths.
// "a/b/task.dbf" -> "task.dbf"
std::string FileNameOf(const std::string& path);
// "a/b/task.dbf" -> "a/b" ("" for a bare name, "/" for a file in the root)
std::string FolderOf(const std::string& path);
// "a/b/task.dbf" -> ".dbf" (dot included; "" when the name has none)
std::string ExtensionOf(const std::string& path);
// Replaces the extension of the file name (adds one when it has none): ("t.dbf", ".fpt").
std::string ChangeFileExt(const std::string& path, const std::string& extension);
// `folder` + '/' + `name`, without doubling a trailing '/'; just `name` when folder is "".
std::string JoinPath(const std::string& folder, const std::string& name);
// ASCII case-insensitive equality of two names.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

// The name of a file that belongs to the table file `table_path` (memo, index): its
// extension replaced by `extension`, whose letters take the case of the table file's
// extension letter by letter (TASK.DBF -> TASK.FPT, task.dbf -> task.fpt, Task.Dbf ->
// Task.Fpt; letters past the end of the table's extension follow its last letter). With no
// extension on the table file, `extension` is used as given; an empty `extension` removes
// the extension.
std::string CompanionFileName(const std::string& table_path, const std::string& extension);

}  // namespace xb
