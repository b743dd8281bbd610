#include "contract/journal_file_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/memory_file_system.h"

namespace xb {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(TFileSystem& fs, const std::string& path) {
  std::unique_ptr<TFileStream> s = fs.OpenFile(path, OpenMode::kReadOnly);
  Bytes bytes(static_cast<std::size_t>(s->Size()));
  EXPECT_EQ(s->ReadAt(0, bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

// Random writes (over the old bytes, straddling the end, past it with a gap), cuts and
// extensions through two streams per file, at nested levels, against snapshots of every
// file taken when each level began: a rollback must give each level's snapshot back byte
// for byte, and a release must keep the changes for the level below to undo.
TEST(JournalFileSystem, RollbacksRestoreEveryFileExactlyWhateverTheChanges) {
  const std::vector<std::string> paths = {"/db/a.dbf", "/db/a.fpt", "/db/a.cdx"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&rng](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
    };
    TMemoryFileSystem memory;
    memory.CreateDirectory("/db");
    for (const std::string& path : paths) {
      std::unique_ptr<TFileStream> s = memory.OpenFile(path, OpenMode::kCreate);
      Bytes start(static_cast<std::size_t>(pick(3000)));
      for (std::uint8_t& b : start)
        b = static_cast<std::uint8_t>(pick(256));
      s->WriteAt(0, start.data(), start.size());
    }
    TJournalFileSystem journal(memory);
    std::vector<std::unique_ptr<TFileStream>> streams;  // two per file
    for (const std::string& path : paths) {
      streams.push_back(journal.OpenFile(path, OpenMode::kReadWrite));
      streams.push_back(journal.OpenFile(path, OpenMode::kReadWrite));
    }
    auto snapshot = [&] {
      std::map<std::string, Bytes> files;
      for (const std::string& path : paths)
        files[path] = ReadAll(memory, path);
      return files;
    };
    std::vector<std::map<std::string, Bytes>> at_begin;  // by level - 1
    for (int step = 0; step < 300; ++step) {
      const std::uint64_t op = pick(100);
      if (op < 8 || journal.Level() == 0) {
        at_begin.push_back(snapshot());
        ASSERT_EQ(journal.Begin(), static_cast<int>(at_begin.size()));
      } else if (op < 12) {
        const int level = static_cast<int>(pick(static_cast<std::uint64_t>(journal.Level()))) + 1;
        journal.RollbackTo(level);
        ASSERT_EQ(journal.Level(), level - 1);
        EXPECT_EQ(snapshot(), at_begin[static_cast<std::size_t>(level - 1)]) << "step " << step;
        at_begin.resize(static_cast<std::size_t>(level - 1));
      } else if (op < 15) {
        const int level = static_cast<int>(pick(static_cast<std::uint64_t>(journal.Level()))) + 1;
        journal.Release(level);
        at_begin.resize(static_cast<std::size_t>(level - 1));
      } else {
        TFileStream& s = *streams[pick(streams.size())];
        const std::uint64_t size = s.Size();
        if (op < 25) {
          s.Truncate(pick(size + 1200));
        } else {
          const std::uint64_t position = pick(size + 700);
          Bytes data(static_cast<std::size_t>(1 + pick(op < 90 ? 40 : 1500)));
          for (std::uint8_t& b : data)
            b = static_cast<std::uint8_t>(pick(256));
          ASSERT_EQ(s.WriteAt(position, data.data(), data.size()), data.size());
        }
      }
    }
    if (journal.Level() > 0) {
      journal.RollbackTo(1);
      EXPECT_EQ(snapshot(), at_begin[0]);
    }
    EXPECT_EQ(journal.ImageCount(), 0u);
  }
}

}  // namespace
}  // namespace xb
