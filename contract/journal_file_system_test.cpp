#include "contract/journal_file_system.h"

#include <algorithm>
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

// A model of a file's bytes: what every stream must read, held back or not.
void ModelWrite(Bytes& file, std::uint64_t position, const Bytes& data) {
  if (file.size() < position + data.size())
    file.resize(static_cast<std::size_t>(position + data.size()), 0);
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(position));
}

// Random writes (over the old bytes, straddling the end, past it with a gap), cuts and
// extensions through two streams per file, at nested levels, against a model of every
// file's bytes and snapshots of the model taken when each level began. Reads through any
// stream must give the model (the held bytes included); a rollback must give each level's
// snapshot back byte for byte, on disk too; a release must keep the changes for the level
// below to undo; with no level open the disk must hold the model.
TEST(JournalFileSystem, RollbacksRestoreEveryFileExactlyWhateverTheChanges) {
  const std::vector<std::string> paths = {"/db/a.dbf", "/db/a.fpt", "/db/a.cdx"};
  std::size_t most_held = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&rng](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
    };
    auto random_bytes = [&pick](std::size_t n) {
      Bytes bytes(n);
      for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(pick(256));
      return bytes;
    };
    TMemoryFileSystem memory;
    memory.CreateDirectory("/db");
    std::map<std::string, Bytes> model;
    for (const std::string& path : paths) {
      std::unique_ptr<TFileStream> s = memory.OpenFile(path, OpenMode::kCreate);
      model[path] = random_bytes(static_cast<std::size_t>(pick(9000)));
      s->WriteAt(0, model[path].data(), model[path].size());
    }
    TJournalFileSystem journal(memory);
    std::vector<std::unique_ptr<TFileStream>> streams;  // two per file, by path
    for (const std::string& path : paths) {
      streams.push_back(journal.OpenFile(path, OpenMode::kReadWrite));
      streams.push_back(journal.OpenFile(path, OpenMode::kReadWrite));
    }
    auto on_disk = [&] {
      std::map<std::string, Bytes> files;
      for (const std::string& path : paths)
        files[path] = ReadAll(memory, path);
      return files;
    };
    std::vector<std::map<std::string, Bytes>> at_begin;  // by level - 1
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::uint64_t op = pick(100);
      const std::size_t which = static_cast<std::size_t>(pick(streams.size()));
      TFileStream& s = *streams[which];
      Bytes& file = model[paths[which / 2]];
      if (op < 6 || journal.Level() == 0) {
        at_begin.push_back(model);
        ASSERT_EQ(journal.Begin(), static_cast<int>(at_begin.size()));
      } else if (op < 9) {
        const int level = static_cast<int>(pick(static_cast<std::uint64_t>(journal.Level()))) + 1;
        journal.RollbackTo(level);
        ASSERT_EQ(journal.Level(), level - 1);
        model = at_begin[static_cast<std::size_t>(level - 1)];
        ASSERT_EQ(on_disk(), model);
        at_begin.resize(static_cast<std::size_t>(level - 1));
      } else if (op < 12) {
        const int level = static_cast<int>(pick(static_cast<std::uint64_t>(journal.Level()))) + 1;
        journal.Release(level);
        at_begin.resize(static_cast<std::size_t>(level - 1));
        if (level == 1) {
          ASSERT_EQ(on_disk(), model);
        }
      } else if (op < 14) {
        journal.Flush();
        ASSERT_EQ(journal.HeldBytes(), 0u);
        ASSERT_EQ(on_disk(), model);
      } else if (op < 20) {
        const std::uint64_t size = pick(file.size() + 1200);
        s.Truncate(size);
        file.resize(static_cast<std::size_t>(size), 0);
      } else if (op < 40) {
        // A read anywhere, past the end too, sees the model.
        ASSERT_EQ(s.Size(), file.size());
        const std::uint64_t position = pick(file.size() + 300);
        const std::size_t asked = static_cast<std::size_t>(1 + pick(op < 35 ? 60 : 9000));
        Bytes got(asked);
        got.resize(s.ReadAt(position, got.data(), got.size()));
        const std::size_t from =
            static_cast<std::size_t>(std::min<std::uint64_t>(position, file.size()));
        const std::size_t to = std::min(file.size(), from + asked);
        const Bytes want(file.begin() + static_cast<std::ptrdiff_t>(from),
                         file.begin() + static_cast<std::ptrdiff_t>(to));
        ASSERT_EQ(got, want) << "read at " << position;
      } else {
        const std::uint64_t position = pick(file.size() + 5000);
        const Bytes data = random_bytes(static_cast<std::size_t>(1 + pick(op < 90 ? 40 : 6000)));
        ASSERT_EQ(s.WriteAt(position, data.data(), data.size()), data.size());
        ModelWrite(file, position, data);
      }
      most_held = std::max(most_held, journal.HeldBytes());
    }
    if (journal.Level() > 0) {
      journal.RollbackTo(1);
      EXPECT_EQ(on_disk(), at_begin[0]);
    }
    EXPECT_EQ(journal.ImageCount(), 0u);
    EXPECT_EQ(journal.HeldBytes(), 0u);
  }
  // The run above exercised the held bytes, not only the writes that pass straight through.
  EXPECT_GT(most_held, 0u);
}

}  // namespace
}  // namespace xb
