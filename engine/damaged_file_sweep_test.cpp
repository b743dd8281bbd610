// Damaged copies of real tables with their memo and index files, made deterministically:
// truncations, header words overwritten with absurd values, absurd memo references and
// node pointers, and seeded random overwrites. Through SQL each variant is read (count and
// every value; failing is allowed, crashing and hanging are not) and then takes an INSERT,
// an UPDATE and a DELETE. Checked: a read changes no file; no statement makes a file grow
// by more than kGrowthBound; a statement that fails leaves every file byte for byte as it
// was (a refused write included).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/byte_order.h"
#include "engine/sql_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::Folder;
using engine_test::FolderBytes;

// A statement writes one row of a few hundred bytes and at most a few memos, index nodes
// and the pages a split touches; 64 KB is far above that and far below what following an
// absurd pointer or size would write.
constexpr std::uint64_t kGrowthBound = 64 * 1024;

struct SweepTable {
  const char* path;    // below the corpus folder
  const char* insert;  // column list and values
  const char* set;     // SET clause of the UPDATE (an indexed field and the memo)
};

constexpr SweepTable kTables[] = {
    {"luads__php-xbase/tests/Resources/dBase/dBaseIII.dbf",  // dBase III + DBT
     "(NAME, BIRTHDAY, IS_MAN, BIO, MONEY) values ('Sweep', '2001-02-03', 1, 'a new memo', 12.5)",
     "NAME = 'Changed', BIO = 'a changed memo'"},
    {"xbase64-made/MEMO4.DBF",  // dBase IV + DBT + MDX
     "(ID, TITLE, NOTES) values (77, 'sweep', 'a new memo')",
     "ID = 78, TITLE = 'changed', NOTES = 'a changed memo'"},
    {"harbour-made/fox2_memo.dbf",  // FoxPro 2 + FPT + CDX
     "(NAME, QTY, BORN, ACTIVE, NOTES) values ('Sweep', 12.5, '2001-02-03', 1, 'a new memo')",
     "NAME = 'Changed', QTY = -3.25, NOTES = 'a changed memo'"},
    {"infused__dbf/fixtures/foxprodb/calls.dbf",  // Visual FoxPro + FPT + CDX
     "(CALL_ID, CONTACT_ID, CALL_DATE, CALL_TIME, SUBJECT, NOTES) values (99, 3, "
     "'2001-02-03 04:05:06', '2001-02-03 04:05:06', 'sweep', 'a new memo')",
     "CONTACT_ID = 5, NOTES = 'a changed memo'"},
    {"harbour-made/six_del.dbf",  // HiPer-Six + SMT
     "(ID, NAME, NOTES) values (77, 'sweep', 'a new memo')",
     "NAME = 'changed', NOTES = 'a changed memo'"},
};

// One damaged variant: one file of the table cut short or one word of it overwritten.
struct Damage {
  std::string file;  // file name inside the folder
  std::string what;  // for failure reports
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

std::string HexValue(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// A fixed-seed generator (splitmix64), so every run makes the same variants.
class Seeded {
 public:
  explicit Seeded(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  std::uint64_t state_;
};

// Collects the variants of one file.
class DamageList {
 public:
  DamageList(std::vector<Damage>& out, std::string file, std::uint64_t size)
      : out_(out), file_(std::move(file)), size_(size) {}

  void Truncate(std::uint64_t at) {
    if (at >= size_ || !truncated_.insert(at).second)
      return;
    out_.push_back(
        {file_, file_ + " cut to " + std::to_string(at) + " of " + std::to_string(size_) + " bytes",
         [at](std::vector<std::uint8_t>& b) { b.resize(at); }});
  }
  // Stores `value` in `width` bytes at `offset` (little-endian unless `big_endian`).
  void Store(const std::string& word, std::uint64_t offset, int width, std::uint64_t value,
             bool big_endian = false) {
    if (offset + static_cast<std::uint64_t>(width) > size_)
      return;
    out_.push_back(
        {file_,
         file_ + ": " + word + " (" + std::to_string(width) + " bytes at " +
             std::to_string(offset) + (big_endian ? ", big-endian" : "") + ") = " + HexValue(value),
         [=](std::vector<std::uint8_t>& b) {
           for (int i = 0; i < width; ++i) {
             const int shift = 8 * (big_endian ? width - 1 - i : i);
             b[offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> shift);
           }
         }});
  }
  void StoreEach(const std::string& word, std::uint64_t offset, int width,
                 std::initializer_list<std::uint64_t> values, bool big_endian = false) {
    for (std::uint64_t v : values)
      Store(word, offset, width, v, big_endian);
  }
  void StoreText(const std::string& word, std::uint64_t offset, const std::string& text) {
    if (offset + text.size() > size_)
      return;
    out_.push_back({file_,
                    file_ + ": " + word + " at " + std::to_string(offset) + " = '" + text + "'",
                    [=](std::vector<std::uint8_t>& b) {
                      std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(offset));
                    }});
  }
  // Truncations at the file's start, inside and at the end of its header and halfway.
  void Truncations(std::initializer_list<std::uint64_t> header_points) {
    for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, size_ / 2, size_ - 1})
      Truncate(at);
    for (std::uint64_t at : header_points)
      Truncate(at);
  }
  // The first words of every 512-byte page or node up to `pages`: counts, pointers and
  // lengths of index headers and nodes, made absurd.
  void NodeWords(int pages) {
    for (std::uint64_t page = 1; page <= static_cast<std::uint64_t>(pages); ++page) {
      const std::uint64_t at = page * 512;
      Store("page word 0", at, 4, 0xFFFFFFFF);
      Store("page word 2", at + 2, 2, 0xFFFF);
      Store("page word 4", at + 4, 4, 0x7FFFFFF0);
      Store("page word 12", at + 12, 2, 0xFFFF);
    }
  }
  // Seeded overwrites of 4-byte words in the first 4 KB, where headers and roots live.
  void Random(Seeded& rng, int count) {
    const std::uint64_t span = std::min<std::uint64_t>(size_, 4096);
    for (int i = 0; i < count && span >= 4; ++i) {
      const std::uint64_t at = rng.Below(span - 3);
      const std::uint64_t choices[] = {0,     0xFFFFFFFF, 0x7FFFFFFF,
                                       size_, size_ * 2,  rng.Next() & 0xFFFFFFFF};
      Store("random word", at, 4, choices[rng.Below(std::size(choices))]);
    }
  }

 private:
  std::vector<Damage>& out_;
  std::string file_;
  std::uint64_t size_;
  std::set<std::uint64_t> truncated_;
};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every variant of the table's files as found in `files`.
std::vector<Damage> MakeDamages(const FolderBytes& files, Seeded& rng) {
  std::vector<Damage> out;
  for (const auto& [name, bytes] : files) {
    const std::string ext = Lower(std::filesystem::path(name).extension().string());
    const std::uint64_t size = bytes.size();
    DamageList d(out, name, size);
    if (ext == ".dbf") {
      const std::uint8_t version = bytes[0];
      const std::uint32_t count = dbf_bytes::LoadLE32(bytes.data() + 4);
      const std::uint16_t header = dbf_bytes::LoadLE16(bytes.data() + 8);
      const std::uint16_t record = dbf_bytes::LoadLE16(bytes.data() + 10);
      d.Truncations({31, 32, header - 1u, header, header + record / 2u});
      d.StoreEach("record count", 4, 4,
                  {0, count - 1u, count + 1u, count | 0x80000000U, 0x7FFFFFFF, 0xFFFFFFFF});
      d.StoreEach("header length", 8, 2, {0, 1, 31, 32, header - 1u, header + 1u, 0xFFFF});
      d.StoreEach("record length", 10, 2, {0, 1, record - 1u, record + 1u, 0xFFFF});
      d.StoreEach("version byte", 0, 1, {0x00, 0x02, 0xFF});
      d.StoreEach("table flags", 28, 1, {0x00, 0xFF});
      d.StoreEach("first field's length", 32 + 16, 1, {0, 0xFF});
      d.StoreEach("first field's type", 32 + 11, 1, {'M', 0});
      // The first memo field of the first record points nowhere sensible.
      int offset = 1;
      for (std::uint64_t at = 32; at + 32 <= header && bytes[at] != 0x0D; at += 32) {
        const char type = static_cast<char>(bytes[at + 11]);
        if (type != 'M') {
          offset += bytes[at + 16];
          continue;
        }
        const std::uint64_t field = header + static_cast<std::uint64_t>(offset);
        if (version == 0x30) {
          d.StoreEach("memo block of record 1", field, 4, {0xFFFFFFFF, 0x7FFFFFFF, 0x10000});
        } else if (version == 0xE5) {
          d.StoreEach("memo length of record 1", field + 2, 4, {0xFFFFFFFF, 0x7FFFFFFF});
          d.StoreEach("memo block of record 1", field + 6, 4, {0xFFFFFFFF, 0x7FFFFFFF});
        } else {
          for (const char* text : {"2147483647", "4294967295", "     -0005", "       abc"})
            d.StoreText("memo block of record 1", field, text);
        }
        break;
      }
    } else if (ext == ".dbt") {
      const std::uint16_t block = dbf_bytes::LoadLE16(bytes.data() + 20);
      const std::uint64_t first = block != 0 ? block : 512;
      d.Truncations({4, 511, 512, first + 4});
      d.StoreEach("next free block", 0, 4, {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, size / 512 + 100000});
      d.StoreEach("block size", 20, 2, {0, 1, 3, 0xFFFF, 1024});
      d.StoreEach("first memo's length", first + 4, 4, {0, 7, 0x7FFFFFFF, 0xFFFFFFFF});
      d.StoreEach("first memo's signature", first, 4, {0, 0xFFFFFFFF});
    } else if (ext == ".fpt") {
      d.Truncations({4, 511, 512, 520});
      d.StoreEach("next free block", 0, 4, {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, size + 100000}, true);
      d.StoreEach("block size", 6, 2, {0, 1, 33, 0xFFFF}, true);
      d.StoreEach("first memo's length", 512 + 4, 4, {0x10000, 0x7FFFFFFF, 0xFFFFFFFF}, true);
      d.StoreEach("first memo's type", 512, 4, {0xFFFFFFFF}, true);
    } else if (ext == ".smt") {
      d.Truncations({4, 19, 511, 512});
      d.StoreEach("next free block", 0, 4, {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, size + 100000});
      d.StoreEach("block size", 4, 4, {0, 1, 0xFFFF, 0xFFFFFFFF});
      d.StoreEach("free list count", 18, 2, {0xFFFF});
      d.StoreEach("first free item's size", 20, 2, {0xFFFF});
      d.StoreEach("first free item's block", 22, 4, {1, 0xFFFFFFFF});
    } else if (ext == ".mdx") {
      d.Truncations({47, 512, 1024, 1536, 2048});
      d.StoreEach("pages per block", 20, 2, {0, 1, 0xFFFF});
      d.StoreEach("block bytes", 22, 2, {0, 512, 0xFFFF});
      d.StoreEach("tag entry length", 26, 1, {1, 0xFF});
      d.StoreEach("tag count", 28, 2, {0, 48, 0xFFFF});
      d.StoreEach("next free page", 32, 4, {0, 1, 0x7FFFFFFF, 0xFFFFFFFF});
      d.StoreEach("first tag's header page", 544, 4, {0, 1, 0xFFFFFFFF, 100000});
      d.NodeWords(8);
    } else if (ext == ".cdx") {
      d.Truncations({12, 512, 1024, 1536, 2048});
      d.StoreEach("tag directory root", 0, 4, {0, 1, 0x7FFFFFF0, 0xFFFFFFFF});
      d.StoreEach("free list", 4, 4, {0x10000, 0xFFFFFFFF});
      d.StoreEach("directory key length", 12, 2, {0, 0xFFFF, 241});
      d.StoreEach("directory options", 14, 1, {0, 0xFF});
      d.NodeWords(8);
    }
    d.Random(rng, 6);
  }
  return out;
}

// Runs `sql`; returns "" or the message it failed with.
std::string RunStatement(const std::string& folder, const std::string& sql, bool read) {
  try {
    Folder db(folder);
    if (read) {
      db.Rows(sql);
    } else {
      db.Exec(sql);
    }
  } catch (const Exception& e) {
    return e.what()[0] != '\0' ? e.what() : "(failed without a message)";
  }
  return "";
}

TEST(DamagedFileSweep, ReadsChangeNothingAndFailedWritesLeaveTheFilesAsTheyWere) {
  XB_SKIP_WITHOUT_CORPUS();
  Seeded rng(20260115);
  int variants = 0;
  for (const SweepTable& t : kTables) {
    std::map<std::string, int> outcomes;  // statement kind and result -> count
    testing::TempDir original;
    const std::string name =
        engine_test::CopyTableFiles(testing::CorpusDir() / t.path, original.path());
    const std::string table = "\"" + std::filesystem::path(name).stem().string() + "\"";
    const FolderBytes pristine = engine_test::Snapshot(original.path());
    const struct {
      const char* kind;
      std::string sql;
    } reads[] = {{"count", "select count(*) from " + table}, {"select", "select * from " + table}},
      writes[] = {
          {"insert", "insert into " + table + " " + t.insert},
          {"update", "update " + table + " set " + t.set +
                         " where rowid = (select min(rowid) from " + table + ")"},
          {"delete", "delete from " + table + " where rowid in (select rowid from " + table +
                         " limit 1 offset 1)"},
      };
    const std::vector<Damage> damages = MakeDamages(pristine, rng);
    EXPECT_FALSE(damages.empty()) << t.path;
    for (const Damage& damage : damages) {
      ++variants;
      testing::TempDir dir;
      const std::string folder = dir.path().string();
      for (const auto& [file, bytes] : pristine) {
        std::vector<std::uint8_t> copy = bytes;
        if (file == damage.file)
          damage.apply(copy);
        testing::WriteAll(dir.File(file), copy);
      }
      const FolderBytes damaged = engine_test::Snapshot(dir.path());
      for (const auto& read : reads) {
        const std::string error = RunStatement(folder, read.sql, true);
        ++outcomes[std::string(read.kind) + (error.empty() ? " ok" : " failed")];
        if (engine_test::Snapshot(dir.path()) != damaged)
          ADD_FAILURE() << damage.what << ": " << read.sql << " changed the files";
      }
      for (const auto& write : writes) {
        const FolderBytes before = engine_test::Snapshot(dir.path());
        const std::string error = RunStatement(folder, write.sql, false);
        const FolderBytes after = engine_test::Snapshot(dir.path());
        const bool refused = error.find("cannot be changed") != std::string::npos;
        ++outcomes[std::string(write.kind) +
                   (error.empty() ? " ok" : (refused ? " refused" : " failed"))];
        if (!error.empty() && after != before) {
          ADD_FAILURE() << damage.what << ": " << write.sql << " failed (" << error
                        << ") and changed the files";
        }
        for (const auto& [file, bytes] : after) {
          auto was = before.find(file);
          const std::uint64_t old_size = was == before.end() ? 0 : was->second.size();
          if (bytes.size() > old_size + kGrowthBound) {
            ADD_FAILURE() << damage.what << ": " << write.sql << " grew " << file << " from "
                          << old_size << " to " << bytes.size() << " bytes";
          }
        }
      }
    }
    std::cout << "[ sweep ] " << t.path << ": " << damages.size() << " variants;";
    for (const auto& [outcome, count] : outcomes)
      std::cout << " " << outcome << " " << count << ";";
    std::cout << "\n";
  }
  std::cout << "[ sweep ] " << variants << " damaged variants\n";
}

}  // namespace
}  // namespace xb
