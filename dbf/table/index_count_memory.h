#pragma once

// What this process has learnt about index tags whose entry count disagrees with their table
// (stale tags, left behind by a program that changed the table without its index).
//
// Finding a stale tag means walking every leaf of it, and reading every record for a
// .NOT.DELETED() tag: on a large table far more than the statement that asks. The answer
// holds as long as neither file changes, so it is kept here per tag, under the stamps
// (TFileStamp) of the table file and of the index file it was found for. A lookup with other
// stamps finds nothing: another program changed one of the files and the tag must be
// counted again. Changes this system makes keep every tag in step with its records, so a
// table that changed records stores its answers again under the stamps its writes left.
//
// Thread-safe: every table of every connection of the process shares one memory.

#include <map>
#include <string>

#include "contract/file_system.h"

namespace xb::index_counts {

// The two files one answer belongs to, as the table names them.
struct TCountFiles {
  std::string table;       // table file path
  std::string index;       // production index file path
  TFileStamp table_stamp;  // state of the table file the answer holds for
  TFileStamp index_stamp;  // state of the index file the answer holds for
};

// Why tag `tag_name` (upper case) is stale ("" when it is not) as remembered for exactly
// these stamps; false when nothing is remembered for them.
bool Recall(const TCountFiles& files, const std::string& tag_name, std::string& reason);

// Remembers the answer for one tag under these stamps. Answers kept under other stamps of
// the same two files are dropped (they describe files that are gone).
void Remember(const TCountFiles& files, const std::string& tag_name, const std::string& reason);

// Replaces everything remembered for the two files by `reasons` (upper-case tag name ->
// reason) under these stamps.
void RememberAll(const TCountFiles& files, const std::map<std::string, std::string>& reasons);

// Drops everything remembered (tests).
void ForgetAll();

}  // namespace xb::index_counts
