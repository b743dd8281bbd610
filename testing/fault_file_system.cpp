/*
 * Opened files are wrapped in a stream that asks Allow how many bytes a read or write may move,
 * does the transfer on the inner stream, then reports the result to Consume. Budgets and call
 * counters sit in the file system and not in the stream, so a fault set after a file was opened
 * still reaches it. Deletes, renames and links look for a refusal by name first, then for a
 * failure by call number, and reach the inner file system only when neither applies.
 */
#include "testing/fault_file_system.h"

#include <algorithm>
#include <cstring>

#include "contract/errors.h"

namespace xb {

// Wraps a stream of the inner file system and asks its file system how much each call may move.
class FaultFileStream : public TFileStream {
 public:
  // The base is built before inner_, so the name is read while the parameter still holds the
  // stream.
  FaultFileStream(std::unique_ptr<TFileStream> inner, TFaultFileSystem& owner)
      : TFileStream(inner->FileName()), inner_(std::move(inner)), owner_(owner) {}

  std::uint64_t Size() override { return inner_->Size(); }
  bool Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, int wait_ms) override {
    return inner_->Lock(offset, length, exclusive, wait_ms);
  }
  void Unlock(std::uint64_t offset, std::uint64_t length) override {
    inner_->Unlock(offset, length);
  }
  void Truncate(std::uint64_t size) override { inner_->Truncate(size); }
  std::string LastErrorText() const override { return inner_->LastErrorText(); }
  bool Flush() override {
    // The file filter is not consulted here: a flush of any stream counts, and a failed one never
    // reaches the inner stream.
    if (owner_.CallFails(FaultOp::kFlush))
      return false;
    return inner_->Flush();
  }

 protected:
  std::size_t DoRead(std::span<std::byte> out) override {
    std::size_t allowed = out.size();
    // With 100 bytes left, two reads of 60 are allowed 60 and then 40, and a third is allowed 0.
    if (owner_.Matches(FileName()))
      allowed = owner_.Allow(owner_.read_, owner_.read_calls_, out.size());
    // This wrapper keeps its own position, so the inner stream is moved to it before each
    // transfer.
    inner_->SetPosition(Position());
    std::size_t n = inner_->Read(out.first(allowed));
    // Charges the bytes really moved, not those allowed, so a read cut short by the end of the
    // file keeps the rest of the budget.
    if (owner_.Matches(FileName()))
      owner_.Consume(owner_.read_, n);
    Advance(n);
    return n;
  }

  std::size_t DoWrite(std::span<const std::byte> in) override {
    std::size_t allowed = in.size();
    if (owner_.Matches(FileName()))
      allowed = owner_.Allow(owner_.write_, owner_.write_calls_, in.size());
    inner_->SetPosition(Position());
    std::size_t n = inner_->Write(in.first(allowed));
    if (owner_.Matches(FileName()))
      owner_.Consume(owner_.write_, n);
    Advance(n);
    return n;
  }

 private:
  std::unique_ptr<TFileStream> inner_;  // owned
  TFaultFileSystem& owner_;             // not owned; outlives the stream
};

void TFaultFileSystem::ShortReadAfter(std::uint64_t bytes) {
  read_.limited = true;
  read_.left = bytes;
}

void TFaultFileSystem::ShortWriteAfter(std::uint64_t bytes) {
  write_.limited = true;
  write_.left = bytes;
}

void TFaultFileSystem::FailReadCall(int nth, bool persistent) {
  // Turns a relative number into an absolute one: after 5 calls, nth 1 stores 6, which Allow meets
  // because it counts before comparing.
  read_.fail_call = read_calls_ + nth;
  read_.persistent = persistent;
}

void TFaultFileSystem::FailWriteCall(int nth, bool persistent) {
  write_.fail_call = write_calls_ + nth;
  write_.persistent = persistent;
}

void TFaultFileSystem::Refuse(FaultOp op, std::string file_name, int error_code) {
  refusals_.push_back({op, std::move(file_name), error_code});
}

// The file filter goes too, so a test that reuses this object must set it again.
void TFaultFileSystem::Clear() {
  filter_.clear();
  read_ = {};
  write_ = {};
  read_calls_ = 0;
  write_calls_ = 0;
  refusals_.clear();
  for (int i = 0; i < kOps; ++i)
    op_calls_[i] = op_fail_at_[i] = 0;
}

std::size_t TFaultFileSystem::Allow(Budget& budget, int& calls, std::size_t wanted) {
  ++calls;
  // A failing call is decided before the byte limit and moves nothing, so it leaves the byte
  // budget as it was.
  if (budget.fail_call > 0 &&
      (calls == budget.fail_call || (budget.persistent && calls > budget.fail_call)))
    return 0;
  if (budget.limited && budget.left < wanted)
    return static_cast<std::size_t>(budget.left);
  return wanted;
}

void TFaultFileSystem::Consume(Budget& budget, std::size_t moved) {
  // The unsigned count stops at 0 instead of wrapping round to a huge allowance.
  if (budget.limited)
    budget.left -= std::min<std::uint64_t>(budget.left, moved);
}

bool TFaultFileSystem::Matches(const std::string& path) const {
  return filter_.empty() || SameNameIgnoringCase(FileNameOf(path), filter_);
}

const TFaultFileSystem::Refusal* TFaultFileSystem::FindRefusal(FaultOp op,
                                                               const std::string& path) const {
  // The first match wins, so a second refusal of the same operation and name has no effect until
  // Clear. The returned pointer is into refusals_ and holds only while that vector is unchanged.
  for (const Refusal& r : refusals_)
    if (r.op == op && SameNameIgnoringCase(FileNameOf(path), r.file_name))
      return &r;
  return nullptr;
}

std::unique_ptr<TFileStream> TFaultFileSystem::DoOpenFile(const std::string& path, OpenMode mode) {
  // Thrown before the inner open, so a refused create leaves an existing file untouched.
  if (const Refusal* r = FindRefusal(FaultOp::kOpen, path)) {
    const char* what = mode == OpenMode::kCreate ? "Cannot create file \"" : "Cannot open file \"";
    throw EFOpenError(what + path + "\". " + std::strerror(r->error_code));
  }
  return std::make_unique<FaultFileStream>(inner_.OpenFile(path, mode), *this);
}

void TFaultFileSystem::FailCall(FaultOp op, int nth) {
  const int i = static_cast<int>(op);
  // Zero or a negative nth disarms the fault, as 0 means none. After 2 calls, nth 1 stores 3.
  op_fail_at_[i] = nth > 0 ? op_calls_[i] + nth : 0;
}

bool TFaultFileSystem::CallFails(FaultOp op) {
  const int i = static_cast<int>(op);
  ++op_calls_[i];
  // Equality makes this a one-time fault: the call after the failing one goes through again.
  return op_fail_at_[i] != 0 && op_calls_[i] == op_fail_at_[i];
}

FileResult TFaultFileSystem::DoDeleteFile(const std::string& path) {
  // A refused delete returns before CallFails and so does not advance the count that FailCall
  // works from.
  if (const Refusal* r = FindRefusal(FaultOp::kDelete, path))
    return {r->error_code, std::strerror(r->error_code)};
  if (CallFails(FaultOp::kDelete))
    return {EIO, std::strerror(EIO)};
  return inner_.DeleteFile(path);
}

FileResult TFaultFileSystem::DoRenameFile(const std::string& from, const std::string& to) {
  if (const Refusal* r = FindRefusal(FaultOp::kRename, from))
    return {r->error_code, std::strerror(r->error_code)};
  if (CallFails(FaultOp::kRename))
    return {EIO, std::strerror(EIO)};
  return inner_.RenameFile(from, to);
}

FileResult TFaultFileSystem::DoLinkFile(const std::string& from, const std::string& to) {
  if (const Refusal* r = FindRefusal(FaultOp::kLink, from))
    return {r->error_code, std::strerror(r->error_code)};
  if (CallFails(FaultOp::kLink))
    return {EIO, std::strerror(EIO)};
  return inner_.LinkFile(from, to);
}

bool TFaultFileSystem::DoSyncDirectory(const std::string& path) {
  // Directory syncs share the flush counter with streams: when the 2nd flush is set to fail, one
  // stream flush followed by a sync fails the sync.
  if (CallFails(FaultOp::kFlush))
    return false;
  return SyncDirectoryOf(inner_, path);
}

bool TFaultFileSystem::DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) {
  return ListDirectoryOf(inner_, folder, entries);
}

}  // namespace xb
