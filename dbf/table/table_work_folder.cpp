#include "dbf/table/table_work_folder.h"

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/messages.h"

namespace xb {

std::string TTableWorkFolder::FolderFor(const std::string& table_file) {
  return JoinPath(FolderOf(table_file), ".xbwork-" + FileNameOf(table_file));
}

TTableWorkFolder::TTableWorkFolder(TFileSystem& file_system, const std::string& table_file)
    : file_system_(file_system), table_file_(table_file), folder_(FolderFor(table_file)) {
  RemoveFolder();
  FileResult made = file_system_.MakeDirectory(folder_);
  if (!made.Ok())
    throw EDatabaseError(Format(table_msg::kWorkFolder, folder_, made.text));
}

TTableWorkFolder::~TTableWorkFolder() {
  RemoveFolder();
}

std::string TTableWorkFolder::PathOf(const std::string& name) const {
  return JoinPath(folder_, name);
}

void TTableWorkFolder::Replace(const std::string& work_file, const std::string& target) {
  moves_.push_back({work_file, target, "", false});
}

void TTableWorkFolder::Remove(const std::string& target) {
  moves_.push_back({"", target, "", false});
}

void TTableWorkFolder::Commit() {
  // By value: Undo clears the moves the arguments usually come from.
  auto fail = [this](const char* message, std::string text, std::string file) {
    Undo();
    throw EDatabaseError(Format(message, text) + " (" + file + ")");
  };
  for (const Move& m : moves_) {
    if (m.from.empty())
      continue;
    std::unique_ptr<TFileStream> stream = file_system_.OpenFile(m.from, OpenMode::kReadOnly);
    if (!stream->Flush()) {
      const std::string file = m.from;  // Undo frees the move
      Undo();
      throw EDatabaseError(Format(table_msg::kCannotFlush, file));
    }
  }
  if (!file_system_.SyncDirectory(folder_)) {
    Undo();
    throw EDatabaseError(Format(table_msg::kCannotFlush, folder_));
  }
  for (Move& m : moves_) {
    if (!file_system_.FileExists(m.target))
      continue;
    // The name on disk may differ in letter case from the one asked for; the replacement
    // takes the name the file already has, so no case twin appears beside it.
    m.target = file_system_.ResolveFileName(m.target);
    m.backup = PathOf("old-" + std::to_string(++backups_) + "-" + FileNameOf(m.target));
    FileResult linked = file_system_.LinkFile(m.target, m.backup);
    if (!linked.Ok()) {
      m.backup.clear();
      fail(table_msg::kCannotRename, linked.text, m.target);
    }
  }
  for (Move& m : moves_) {
    if (m.from.empty()) {
      if (m.backup.empty())
        continue;
      FileResult removed = file_system_.DeleteFile(m.target);
      if (!removed.Ok())
        fail(table_msg::kCannotDelete, removed.text, m.target);
    } else {
      FileResult moved = file_system_.RenameFile(m.from, m.target);
      if (!moved.Ok())
        fail(table_msg::kCannotRename, moved.text, m.target);
    }
    m.done = true;
  }
  // From here on the new files are in place; a folder entry not yet on the disk only
  // matters for a power loss, which the old names' backups no longer guard against.
  file_system_.SyncDirectory(FolderOf(table_file_));
  moves_.clear();
}

void TTableWorkFolder::Undo() {
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
    if (!it->done && it->backup.empty())
      continue;
    if (it->backup.empty()) {
      // A file that did not exist before: take the new one away again.
      file_system_.DeleteFile(it->target);
    } else if (it->done) {
      file_system_.RenameFile(it->backup, it->target);
    }
  }
  moves_.clear();
}

void TTableWorkFolder::RemoveFolder() {
  if (!file_system_.DirectoryExists(folder_))
    return;
  std::vector<std::string> names = file_system_.ListAllFiles(folder_);
  for (const std::string& name : names)
    file_system_.DeleteFile(JoinPath(folder_, name));
  file_system_.RemoveDirectory(folder_);
}

}  // namespace xb
