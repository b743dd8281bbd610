/*
 * Runs one sequence of file operations against both the disk and TMemoryFileSystem and expects
 * identical results, down to error codes and message texts. The boolean parameter picks the file
 * system, and the fixture hides the difference behind fs_, root_ and Path. The steps build on each
 * other: files made at the start are listed, read, cut, renamed and deleted later, so their order
 * matters.
 */
#include "contract/memory_file_system.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The same story told to the real and the in-memory file system must end the same way, so
// tests written against memory files hold on disk.
class FileSystemParityTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      fs_ = &DefaultFileSystem();
      root_ = tmp_.path().string();
    } else {
      // The folder has to be made first, because creating a file in a folder that does not exist
      // fails with ENOENT.
      memory_.CreateDirectory("/db");
      fs_ = &memory_;
      root_ = "/db";
    }
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  void MakeDirectory(const std::string& name) {
    if (GetParam()) {
      std::filesystem::create_directory(Path(name));
    } else {
      memory_.CreateDirectory(Path(name));
    }
  }

  testing::TempDir tmp_;
  TMemoryFileSystem memory_;
  TFileSystem* fs_ = nullptr;
  std::string root_;
};

TEST_P(FileSystemParityTest, BehavesLikeTheRealFileSystem) {
  TFileSystem& fs = *fs_;
  const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
  {
    auto f = fs.OpenFile(Path("TASK.DBF"), OpenMode::kCreate);
    // Starts 6 bytes into an empty file, so the size becomes 6 + 4 = 10 with a gap in front.
    EXPECT_EQ(f->WriteAt(6, data.data(), data.size()), 4u);
    EXPECT_EQ(f->Size(), 10u);
  }
  MakeDirectory("sub.dbf");
  // The returned stream is dropped at once, leaving an empty file behind.
  fs.OpenFile(Path("notes.txt"), OpenMode::kCreate);

  // The extension matches in any letter case, while the folder sub.dbf and notes.txt are left out.
  EXPECT_THAT(fs.ListFiles(root_, ".dbf"), ElementsAre("TASK.DBF"));
  // Resolving gives the name as stored, not as asked for.
  EXPECT_EQ(fs.ResolveFileName(Path("task.dbf")), Path("TASK.DBF"));
  EXPECT_TRUE(fs.FileExists(Path("Task.Dbf")));
  EXPECT_FALSE(fs.FileExists(Path("sub.dbf")));
  EXPECT_TRUE(fs.DirectoryExists(Path("sub.dbf")));

  {
    auto f = fs.OpenFile(Path("task.dbf"), OpenMode::kReadOnly);
    std::array<std::uint8_t, 16> buf{};
    // From offset 4 of 10 bytes, 6 remain although 16 were asked for. Offsets 4 and 5 belong to
    // the gap and read as zero; offset 6, at buf[2], holds the first written byte.
    EXPECT_EQ(f->ReadAt(4, buf.data(), buf.size()), 6u);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(f->Write(data.data(), 1), 0u);  // read-only streams refuse writes
  }
  {
    // An open stream keeps its file through a delete, as on a POSIX disk.
    auto f = fs.OpenFile(Path("task.dbf"), OpenMode::kReadWrite);
    f->Truncate(3);
    EXPECT_TRUE(fs.RenameFile(Path("task.dbf"), Path("t2.dbf")).Ok());
    EXPECT_TRUE(fs.DeleteFile(Path("T2.DBF")).Ok());
    // The size set by Truncate is still visible through the stream after its file was renamed and
    // then deleted.
    EXPECT_EQ(f->Size(), 3u);
  }
  EXPECT_FALSE(fs.FileExists(Path("t2.dbf")));

  const std::string missing = Path("missing.dbf");
  EXPECT_THAT([&] { fs.OpenFile(missing, OpenMode::kReadWrite); },
              ThrowsMessage<EFOpenError>(
                  StrEq("Cannot open file \"" + missing + "\". No such file or directory")));
  EXPECT_THAT([&] { fs.OpenFile(Path("sub.dbf"), OpenMode::kReadOnly); },
              ThrowsMessage<EFOpenError>(
                  StrEq("Cannot open file \"" + Path("sub.dbf") + "\". Is a directory")));
  // Creating a file does not make its missing parent folder.
  EXPECT_THAT([&] { fs.OpenFile(Path("no/x.dbf"), OpenMode::kCreate); },
              ThrowsMessage<EFOpenError>(StrEq("Cannot create file \"" + Path("no/x.dbf") +
                                               "\". No such file or directory")));
  EXPECT_EQ(fs.DeleteFile(missing).code, ENOENT);
  EXPECT_EQ(fs.RenameFile(missing, Path("y.dbf")).code, ENOENT);
  // notes.txt exists, so here ENOENT comes from the missing target folder.
  EXPECT_EQ(fs.RenameFile(Path("notes.txt"), Path("no/y.dbf")).code, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(RealAndMemory, FileSystemParityTest, ::testing::Values(true, false),
                         [](const auto& param_info) {
                           // Names the two runs, so a failure shows which file system it came
                           // from.
                           return param_info.param ? "Real" : "Memory";
                         });

}  // namespace
}  // namespace xb
