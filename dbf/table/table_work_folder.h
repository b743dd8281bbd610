#pragma once

// TTableWorkFolder: how restructuring replaces a table's files without ever leaving them
// half-changed.
//
// New files are written complete into a folder beside the table, named
// ".xbwork-<table file name>" (no .dbf extension and a leading dot: never listed as a table).
// Commit then
//   1. flushes every new file to the disk,
//   2. gives every file about to be replaced or removed a second name inside the work folder
//      (a hard link: the old bytes stay reachable without copying them),
//   3. moves the new files over the old ones (rename: each file is at every moment either
//      its old or its new self) and moves the files to remove into the work folder,
//   4. flushes the table's folder, then deletes the work folder.
// A failure in steps 1 to 3 moves every old file back from its second name and raises;
// the table's files are then exactly as they were. Whatever is not committed is deleted
// with the work folder when the object goes away. A work folder left by a killed process
// is deleted by the next TTableWorkFolder of that table, so it never shadows anything.
//
// Not thread-safe; one restructuring of a table at a time (the caller holds the table).

#include <string>
#include <vector>

#include "contract/file_system.h"

namespace xb {

class TTableWorkFolder {
 public:
  // Makes the work folder for the table file `table_file` (removing a leftover one).
  // Raises EDatabaseError naming the folder when it cannot be made.
  TTableWorkFolder(TFileSystem& file_system, const std::string& table_file);
  // Deletes the work folder and everything in it (also after a failed or missing Commit).
  ~TTableWorkFolder();
  TTableWorkFolder(const TTableWorkFolder&) = delete;
  TTableWorkFolder& operator=(const TTableWorkFolder&) = delete;

  // Path of a file inside the work folder.
  std::string PathOf(const std::string& name) const;
  // The new table file: the table file's name inside the work folder, so that its memo
  // and index files get their usual names beside it.
  std::string TableFile() const { return PathOf(FileNameOf(table_file_)); }
  // Plans `work_file` (a path from PathOf) to replace `target` (or to appear as it).
  void Replace(const std::string& work_file, const std::string& target);
  // Plans `target` to go away (when it exists at Commit).
  void Remove(const std::string& target);
  // Carries out the plan (see the top of the file). Raises EDatabaseError naming the file
  // and the system's reason when a step fails, after putting every old file back.
  void Commit();

  // The work folder's name for a table file.
  static std::string FolderFor(const std::string& table_file);

 private:
  struct Move {
    std::string from;    // new file in the work folder; "" for a removal
    std::string target;  // the table's file
    std::string backup;  // second name of the old target ("" when there was none)
    bool done = false;   // the move or removal happened
  };
  void Undo();
  void RemoveFolder();

  TFileSystem& file_system_;  // not owned
  std::string table_file_;    // the table file as given
  std::string folder_;        // the work folder
  std::vector<Move> moves_;   // planned replacements and removals, in order
  int backups_ = 0;           // second names handed out
};

}  // namespace xb
