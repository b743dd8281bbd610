#pragma once

// A file system held in memory, for tests that want files without a disk. Paths are compared
// as text after removing a trailing '/'; folders exist only once made with CreateDirectory
// (the folders "" and "/" always exist). A file deleted or renamed while open stays readable and
// writable through the streams that have it open, as on a POSIX disk.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "contract/file_system.h"

namespace xb {

class TMemoryFileSystem : public TFileSystem {
 public:
  TMemoryFileSystem() = default;

  // Makes the folder (and nothing above it).
  void CreateDirectory(const std::string& path);

 protected:
  std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) override;
  bool DoFileExists(const std::string& path) override;
  bool DoDirectoryExists(const std::string& path) override;
  FileResult DoDeleteFile(const std::string& path) override;
  FileResult DoRenameFile(const std::string& from, const std::string& to) override;
  FileResult DoLinkFile(const std::string& from, const std::string& to) override;
  FileResult DoMakeDirectory(const std::string& path) override;
  FileResult DoRemoveDirectory(const std::string& path) override;
  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override;

 private:
  using Contents = std::vector<std::byte>;

  std::map<std::string, std::shared_ptr<Contents>> files_;  // path -> bytes, shared with streams
  std::set<std::string> directories_;                       // folders made so far
};

}  // namespace xb
