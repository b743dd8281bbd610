/*
 * Maps each pair of table and index paths to one set of stamps and the answers found per tag under
 * them. Every access to the map happens under one mutex, so stamps and reasons change together.
 * Stamps are compared, not part of the key, so newer answers replace older ones instead of piling
 * up.
 */
#include "dbf/table/index_count_memory.h"

#include <mutex>
#include <utility>

namespace xb::index_counts {
namespace {

struct Entry {
  TFileStamp table_stamp;                      // table file state the reasons hold for
  TFileStamp index_stamp;                      // index file state the reasons hold for
  std::map<std::string, std::string> reasons;  // upper-case tag name -> why stale ("" fresh)
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, Entry>& Entries() {
  static std::map<std::string, Entry> entries;
  return entries;
}

std::string KeyOf(const TCountFiles& files) {
  // The separator keeps pairs apart: "a" + "bc" and "ab" + "c" would otherwise share a key.
  return files.table + '\n' + files.index;
}

}  // namespace

bool Recall(const TCountFiles& files, const std::string& tag_name, std::string& reason) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Entries().find(KeyOf(files));
  if (it == Entries().end() || !(it->second.table_stamp == files.table_stamp) ||
      !(it->second.index_stamp == files.index_stamp)) {
    // The outdated entry stays until a store for the same files overwrites it; `reason` is left
    // untouched.
    return false;
  }
  auto tag = it->second.reasons.find(tag_name);
  if (tag == it->second.reasons.end())
    return false;
  reason = tag->second;
  return true;
}

void Remember(const TCountFiles& files, const std::string& tag_name, const std::string& reason) {
  std::lock_guard<std::mutex> guard(Lock());
  Entry& entry = Entries()[KeyOf(files)];
  if (!(entry.table_stamp == files.table_stamp) || !(entry.index_stamp == files.index_stamp)) {
    // Clearing comes before restamping, or old answers would pass as valid for the new stamps.
    entry.reasons.clear();
    entry.table_stamp = files.table_stamp;
    entry.index_stamp = files.index_stamp;
  }
  entry.reasons[tag_name] = reason;
}

void RememberAll(const TCountFiles& files, const std::map<std::string, std::string>& reasons) {
  std::lock_guard<std::mutex> guard(Lock());
  // Tags absent from `reasons` become unknown, even when the stamps are unchanged.
  Entries()[KeyOf(files)] = Entry{files.table_stamp, files.index_stamp, reasons};
}

void ForgetAll() {
  std::lock_guard<std::mutex> guard(Lock());
  Entries().clear();
}

}  // namespace xb::index_counts
