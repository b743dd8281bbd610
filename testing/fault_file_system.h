#pragma once

// A file system for tests that passes everything to another one and injects the failures a
// disk can produce: reads and writes that stop short at a given byte or on a given call, and
// opens, deletes and renames the system refuses.
//
// Usage:
//   TFaultFileSystem fs(DefaultFileSystem());
//   fs.ShortReadAfter(100);                 // reads deliver 100 more bytes, then nothing
//   fs.FailWriteCall(3, /*persistent=*/false);  // the 3rd write from now writes nothing
//   fs.Refuse(FaultOp::kOpen, "task.fpt");  // any-case match of the file name
//
// Counting is shared by every stream opened through this file system, and only streams whose
// file name matches the filter (SetFileFilter) are affected and counted.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/file_system.h"

namespace xb {

enum class FaultOp { kOpen, kDelete, kRename, kFlush, kLink };

class TFaultFileSystem : public TFileSystem {
 public:
  // `inner` is not owned and must outlive this object; this object must outlive every stream
  // it opened.
  explicit TFaultFileSystem(TFileSystem& inner) : inner_(inner) {}

  // Only streams whose file name (no folder, any letter case) equals `file_name` get read and
  // write faults and are counted; "" (the default) means every stream.
  void SetFileFilter(std::string file_name) { filter_ = std::move(file_name); }

  // From now on reads deliver at most `bytes` bytes in total; the read that crosses the limit
  // returns the bytes up to it and later reads return 0. The limit stays until Clear().
  void ShortReadAfter(std::uint64_t bytes);
  // The same for writes: the bytes up to the limit really reach the inner file.
  void ShortWriteAfter(std::uint64_t bytes);
  // The `nth` read call from now (1 = the next one) moves no bytes; with `persistent` every
  // call after it fails too.
  void FailReadCall(int nth, bool persistent);
  void FailWriteCall(int nth, bool persistent);

  // Refuses the operation on files named `file_name` (no folder, any letter case) with the
  // system error `error_code`: open raises EFOpenError with the real message form, delete and
  // rename (matched on the source name) return the error.
  void Refuse(FaultOp op, std::string file_name, int error_code = EACCES);

  // The `nth` call from now (1 = the next one) of a delete, rename, flush or link fails with
  // EIO (flush: returns false), whatever the file; calls are counted per operation.
  void FailCall(FaultOp op, int nth);
  // Calls of `op` (delete, rename, flush, link) seen since the last Clear().
  int Calls(FaultOp op) const { return op_calls_[static_cast<int>(op)]; }

  // Removes every fault and resets the counters.
  void Clear();

  // Read and write calls seen on matching streams since the last Clear().
  int ReadCalls() const { return read_calls_; }
  int WriteCalls() const { return write_calls_; }

 protected:
  std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) override;
  bool DoFileExists(const std::string& path) override { return FileExistsOf(inner_, path); }
  bool DoGetFolderStamp(const std::string& folder, TFileStamp& stamp) override {
    return FolderStampOf(inner_, folder, stamp);
  }
  bool DoDirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  FileResult DoDeleteFile(const std::string& path) override;
  FileResult DoRenameFile(const std::string& from, const std::string& to) override;
  FileResult DoLinkFile(const std::string& from, const std::string& to) override;
  FileResult DoMakeDirectory(const std::string& path) override {
    return inner_.MakeDirectory(path);
  }
  FileResult DoRemoveDirectory(const std::string& path) override {
    return inner_.RemoveDirectory(path);
  }
  bool DoSyncDirectory(const std::string& path) override;
  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override;
  bool DoGetFileStamp(const std::string& path, TFileStamp& stamp) override {
    return FileStampOf(inner_, path, stamp);
  }

 private:
  friend class FaultFileStream;

  struct Budget {
    bool limited = false;     // a byte limit is set
    std::uint64_t left = 0;   // bytes still allowed when limited
    int fail_call = 0;        // call number that fails (0: none)
    bool persistent = false;  // calls after fail_call fail too
  };
  struct Refusal {
    FaultOp op;             // which operation
    std::string file_name;  // matched without regard to case
    int error_code;         // errno handed back
  };

  // How many of `wanted` bytes the next read/write may move; counts the call.
  std::size_t Allow(Budget& budget, int& calls, std::size_t wanted);
  void Consume(Budget& budget, std::size_t moved);
  const Refusal* FindRefusal(FaultOp op, const std::string& path) const;
  bool Matches(const std::string& path) const;
  // Counts a call of `op`; true when it is the one set to fail.
  bool CallFails(FaultOp op);

  TFileSystem& inner_;             // not owned
  std::string filter_;             // file name the read/write faults apply to ("" = all)
  Budget read_;                    // read faults
  Budget write_;                   // write faults
  int read_calls_ = 0;             // read calls seen on matching streams
  int write_calls_ = 0;            // write calls seen on matching streams
  std::vector<Refusal> refusals_;  // refused opens, deletes and renames
  static constexpr int kOps = 5;   // FaultOp values
  int op_calls_[kOps] = {};        // calls seen per operation
  int op_fail_at_[kOps] = {};      // call number that fails per operation (0: none)
};

}  // namespace xb
