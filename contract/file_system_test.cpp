/*
 * Checks the stream, name-resolution and path-helper rules of the file layer, and then the
 * fault-injecting file system that other tests can wrap around it. Most cases work on real files
 * in a temporary folder and set up or inspect them with helpers that bypass the layer, so a
 * mistake in the layer cannot hide itself. Caching of folder listings is tested in memory instead,
 * where the test controls the folder's stamp and counts the listings. The fault tests wrap the
 * real file system, set a fault, and compare counts, positions and the bytes left on disk.
 */
#include "contract/file_system.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using xb::testing::ReadAll;
using xb::testing::TempDir;
using xb::testing::WriteAll;

// Each byte holds its own offset (modulo 256), so a value read back tells where in the file it
// came from: in a 100-byte file, reading 29 means offset 29.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>(i);
  return v;
}

TEST(FileStreamTest, ReadsWritesAndSeeksAtUint64Positions) {
  TempDir dir;
  auto f = DefaultFileSystem().OpenFile(dir.File("a.bin"), OpenMode::kCreate);
  auto data = Bytes(10);
  EXPECT_EQ(f->Write(data.data(), data.size()), 10u);
  EXPECT_EQ(f->Position(), 10u);
  // Writing past the end fills the gap with zeros.
  const std::uint8_t tail = 0xEE;
  // The position is 10 and the write lands at 14, so offsets 10 to 13 become zeros and the size
  // becomes 15.
  EXPECT_EQ(f->WriteAt(14, &tail, 1), 1u);
  EXPECT_EQ(f->Size(), 15u);
  EXPECT_EQ(ReadAll(dir.File("a.bin")),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0xEE}));

  // Five back from the end of 15 bytes is 10, and two further is 12. Only offsets 12, 13 and 14
  // are left for the 8-byte read below, which puts the 0xEE in buf[2].
  EXPECT_EQ(f->Seek(-5, SeekOrigin::kEnd), 10u);
  EXPECT_EQ(f->Seek(2, SeekOrigin::kCurrent), 12u);
  std::array<std::uint8_t, 8> buf{};
  // A read reaching the end comes back short with what was there; at the end it gives 0.
  EXPECT_EQ(f->Read(buf.data(), buf.size()), 3u);
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_EQ(f->Read(buf.data(), buf.size()), 0u);
  // Nothing is read at 100, but the seek itself stands. The last check of this test relies on the
  // position still being 100.
  EXPECT_EQ(f->ReadAt(100, buf.data(), buf.size()), 0u);

  EXPECT_THROW(f->Seek(-1, SeekOrigin::kBegin), EAssertionFailed);
  // With a size of 15 this lands on -1, the nearest position that must be refused.
  EXPECT_THROW(f->Seek(-16, SeekOrigin::kEnd), EAssertionFailed);
  // 2^63 is INT64_MAX + 1, the smallest absolute position out of range.
  EXPECT_THROW(f->SetPosition(std::uint64_t{1} << 63), EAssertionFailed);
  EXPECT_EQ(f->Position(), 100u);  // a refused seek leaves the position alone
}

TEST(FileStreamTest, TruncateCutsAndExtendsAndKeepsPosition) {
  TempDir dir;
  WriteAll(dir.File("t.bin"), Bytes(20));
  auto f = DefaultFileSystem().OpenFile(dir.File("t.bin"), OpenMode::kReadWrite);
  // 15 lies inside the 20 bytes now but past the end once the file is cut to 8, which shows that
  // the cut does not pull the position back.
  f->SetPosition(15);
  f->Truncate(8);
  EXPECT_EQ(f->Size(), 8u);
  EXPECT_EQ(f->Position(), 15u);
  // Offsets 8 to 11 held the values 8 to 11 before the cut. They must come back as zeros, not as
  // the old bytes.
  f->Truncate(12);
  EXPECT_EQ(ReadAll(dir.File("t.bin")),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}));
}

TEST(FileStreamTest, ReadOnlyStreamRefusesWritesWithAShortCount) {
  TempDir dir;
  WriteAll(dir.File("r.bin"), Bytes(4));
  auto f = DefaultFileSystem().OpenFile(dir.File("r.bin"), OpenMode::kReadOnly);
  const std::uint8_t b = 1;
  EXPECT_EQ(f->Write(&b, 1), 0u);
  EXPECT_EQ(f->Position(), 0u);
  // A refused write only gives a short count, while a refused truncate throws, because its callers
  // have no message of their own to raise.
  EXPECT_THAT([&] { f->Truncate(0); },
              ThrowsMessage<Exception>(StrEq("Cannot set size of file \"" + dir.File("r.bin") +
                                             "\". Invalid argument")));
}

TEST(FileStreamTest, CreateCutsAnExistingFile) {
  TempDir dir;
  WriteAll(dir.File("c.bin"), Bytes(9));
  auto f = DefaultFileSystem().OpenFile(dir.File("c.bin"), OpenMode::kCreate);
  EXPECT_EQ(f->Size(), 0u);
}

TEST(FileSystemTest, OpenFailuresRaiseEFOpenErrorWithTheSystemText) {
  TempDir dir;
  // The folder carries a table's extension on purpose. On POSIX a plain read-only open of a folder
  // succeeds, so "Is a directory" is not an error that the open call would give by itself in that
  // mode.
  std::filesystem::create_directory(dir.path() / "sub.dbf");
  struct Case {
    std::string path;
    OpenMode mode;
    std::string message;
  };
  const std::string missing = dir.File("missing.dbf");
  const std::string sub = dir.File("sub.dbf");
  const std::string nofolder = dir.File("no/x.dbf");
  const Case cases[] = {
      {missing, OpenMode::kReadWrite,
       "Cannot open file \"" + missing + "\". No such file or directory"},
      {missing, OpenMode::kReadOnly,
       "Cannot open file \"" + missing + "\". No such file or directory"},
      {sub, OpenMode::kReadOnly, "Cannot open file \"" + sub + "\". Is a directory"},
      {nofolder, OpenMode::kCreate,
       "Cannot create file \"" + nofolder + "\". No such file or directory"},
  };
  // The message must quote the path exactly as the caller gave it, and its opening words depend on
  // the mode: "create" for kCreate, "open" for the other two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT([&] { DefaultFileSystem().OpenFile(c.path, c.mode); },
                ThrowsMessage<EFOpenError>(StrEq(c.message)));
  }
}

TEST(FileSystemTest, ResolvesNamesWithoutRegardToCase) {
  TempDir dir;
  WriteAll(dir.File("TASK.FPT"), Bytes(3));
  WriteAll(dir.File("task.DBF"), Bytes(5));
  // A folder whose name could be taken for a companion file of the table. Name resolution and
  // FileExists must both pass over it, while DirectoryExists must see it.
  std::filesystem::create_directory(dir.path() / "task.mdx");
  TFileSystem& fs = DefaultFileSystem();

  EXPECT_EQ(fs.ResolveFileName(dir.File("task.fpt")), dir.File("TASK.FPT"));
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.dbf")), dir.File("task.DBF"));
  // Nothing matches, or only a folder does: the name comes back unchanged.
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.cdx")), dir.File("task.cdx"));
  // Differs from the folder task.mdx only in case, so getting the name back unchanged proves that
  // folders are no candidates for a match.
  EXPECT_EQ(fs.ResolveFileName(dir.File("TASK.MDX")), dir.File("TASK.MDX"));
  EXPECT_EQ(fs.ResolveFileName(dir.File("nofolder/task.dbf")), dir.File("nofolder/task.dbf"));

  EXPECT_TRUE(fs.FileExists(dir.File("Task.Fpt")));
  EXPECT_FALSE(fs.FileExists(dir.File("task.mdx")));
  EXPECT_TRUE(fs.DirectoryExists(dir.File("task.mdx")));
  EXPECT_FALSE(fs.DirectoryExists(dir.File("TASK.FPT")));
  EXPECT_EQ(fs.OpenFile(dir.File("task.fpt"), OpenMode::kReadOnly)->Size(), 3u);

  // Creating a case variant of an existing file rewrites that file, it adds no second one.
  fs.OpenFile(dir.File("task.fpt"), OpenMode::kCreate);
  EXPECT_EQ(ReadAll(dir.File("TASK.FPT")).size(), 0u);
  // Needs a disk that tells letter case apart, as does the step below that puts task.fpt beside
  // TASK.FPT. On a case-insensitive one both names would reach the same file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "task.fpt"));

  // An exact match wins over a case variant.
  WriteAll(dir.File("task.fpt"), Bytes(7));
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.fpt")), dir.File("task.fpt"));
  // Neither spelling on disk matches exactly, so byte order decides: 'T' (0x54) sorts before 't'
  // (0x74).
  EXPECT_EQ(fs.ResolveFileName(dir.File("Task.fpt")), dir.File("TASK.FPT"));
}

// A folder whose stamp the test sets, counting the listings that name lookups make.
class StampedFileSystem : public TMemoryFileSystem {
 public:
  // What DoGetFolderStamp returns; false plays a file system that cannot tell whether a folder has
  // changed.
  bool stamped = true;
  TFileStamp stamp;
  // Grows with every directory listing, whatever asked for it, so tests compare it with a value
  // saved beforehand rather than with a fixed number.
  int listings = 0;

  // A file made behind the back of the file system's public calls, as another program would.
  void MakeBehindItsBack(const std::string& path) { DoOpenFile(path, OpenMode::kCreate); }
  // Dates the stamp `ago` before now. Both times are set alike, so that neither one alone makes
  // the folder look recently changed.
  void SetModified(std::chrono::system_clock::duration ago) {
    const auto t = std::chrono::system_clock::now() - ago;
    stamp.modified_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    stamp.changed_ns = stamp.modified_ns;
  }

 protected:
  // One stamp serves every folder, so tests using this class should keep to a single folder.
  bool DoGetFolderStamp(const std::string& /*folder*/, TFileStamp& out) override {
    out = stamp;
    return stamped;
  }
  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override {
    ++listings;
    return TMemoryFileSystem::DoListDirectory(folder, entries);
  }
};

TEST(FileSystemTest, NamesOfASettledFolderAreListedOnceUntilItChanges) {
  using std::chrono::hours;
  using std::chrono::seconds;
  StampedFileSystem fs;
  fs.CreateDirectory("d");
  fs.MakeBehindItsBack("d/Task.Cpg");
  fs.MakeBehindItsBack("d/TASK.CPG");
  // An hour is long enough for the stamp to count as settled, which is the condition for keeping
  // the listed names.
  fs.SetModified(hours(1));
  const int start = fs.listings;
  EXPECT_EQ(fs.ResolveFileName("d/task.cpg"), "d/TASK.CPG");  // first in byte order
  EXPECT_EQ(fs.ResolveFileName("d/a.cpg"), "d/a.cpg");
  EXPECT_FALSE(fs.FileExists("d/A.CPG"));
  // Three lookups cost one listing. The two for a.cpg found nothing, so a miss is answered from
  // the kept names as well.
  EXPECT_EQ(fs.listings, start + 1);

  // The stamp is what is trusted: unchanged, a file made behind its back stays unseen;
  // moved, the folder is listed again.
  fs.MakeBehindItsBack("d/A.cpg");
  EXPECT_EQ(fs.ResolveFileName("d/a.cpg"), "d/a.cpg");
  // A change in any field makes the stamps unequal. Changing the size leaves the times an hour
  // old, so the new listing can be kept in its turn.
  fs.stamp.size += 1;
  EXPECT_EQ(fs.ResolveFileName("d/a.cpg"), "d/A.cpg");
  EXPECT_EQ(fs.listings, start + 2);

  // The file system's own changes to names list the folder again whatever the stamp says.
  ASSERT_TRUE(fs.DeleteFile("d/a.cpg").Ok());
  // The delete found A.cpg through the kept names without a listing of its own. It then dropped
  // them, so this lookup makes the third listing although the stamp has not moved.
  EXPECT_EQ(fs.ResolveFileName("d/a.cpg"), "d/a.cpg");
  EXPECT_EQ(fs.listings, start + 3);
  // Looking for a case variant before creating uses the names kept by the third listing, so only
  // the lookup after the create adds to the count.
  fs.OpenFile("d/B.CPG", OpenMode::kCreate);
  EXPECT_EQ(fs.ResolveFileName("d/b.cpg"), "d/B.CPG");
  EXPECT_EQ(fs.listings, start + 4);

  // A folder changed in the last seconds (its clock may not have ticked since), or one
  // without a stamp, is listed for every name not found exactly.
  for (bool stamped : {true, false}) {
    SCOPED_TRACE(stamped);
    fs.stamped = stamped;
    fs.SetModified(seconds(1));
    const int before = fs.listings;
    // This miss must not be remembered: the file made next has to be found although the stamp
    // stays the same.
    fs.ResolveFileName("d/c.cpg");
    fs.MakeBehindItsBack("d/C.cpg");
    EXPECT_EQ(fs.ResolveFileName("d/c.cpg"), "d/C.cpg");
    EXPECT_EQ(fs.listings, before + 2);
    // Removes the file so that the second pass also starts with a name that is not there.
    ASSERT_TRUE(fs.DeleteFile("d/C.cpg").Ok());
  }
}

TEST(FileSystemTest, ANameMadeByAnotherProgramInASettledFolderIsFound) {
  TempDir dir;
  WriteAll(dir.File("task.dbf"), Bytes(1));
  // Makes the folder's modification time look old. The call itself sets the inode change time to
  // the present, and no program can set that one back.
  std::filesystem::last_write_time(
      dir.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  TFileSystem& fs = DefaultFileSystem();
  // The miss comes first so that there is something to remember wrongly; the file created and then
  // removed directly on disk must each time change the answer.
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.cpg")), dir.File("task.cpg"));
  WriteAll(dir.File("TASK.CPG"), Bytes(1));
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.cpg")), dir.File("TASK.CPG"));
  std::filesystem::remove(dir.path() / "TASK.CPG");
  EXPECT_EQ(fs.ResolveFileName(dir.File("task.cpg")), dir.File("task.cpg"));
}

TEST(FileSystemTest, ListsFilesByExtensionSkippingFolders) {
  TempDir dir;
  // The last three must be left out: ".bak" is the extension of e.dbf.bak, "dbf" has no dot and so
  // no extension, and ".DBFX" only begins like ".dbf".
  for (const char* name : {"a.dbf", "B.DBF", "c.Dbf", "d.dbt", "e.dbf.bak", "dbf", "f.DBFX"})
    WriteAll(dir.File(name), {});
  std::filesystem::create_directory(dir.path() / "sub.dbf");
  // Links count as what they lead to: a link to a folder is a folder, one to a file a file.
  std::filesystem::create_directory_symlink(dir.path() / "sub.dbf", dir.path() / "linked.dbf");
  std::filesystem::create_symlink(dir.path() / "a.dbf", dir.path() / "g.dbf");
  EXPECT_THAT(DefaultFileSystem().ListFiles(dir.path().string(), ".dbf"),
              ElementsAre("B.DBF", "a.dbf", "c.Dbf", "g.dbf"));
  EXPECT_EQ(DefaultFileSystem().ResolveFileName(dir.File("G.DBF")), dir.File("g.dbf"));
  EXPECT_EQ(DefaultFileSystem().ResolveFileName(dir.File("LINKED.DBF")), dir.File("LINKED.DBF"));
  EXPECT_THAT(DefaultFileSystem().ListFiles(dir.File("missing"), ".dbf"), IsEmpty());
}

TEST(FileSystemTest, DeleteAndRenameFailuresCarryTheSystemText) {
  TempDir dir;
  TFileSystem& fs = DefaultFileSystem();
  FileResult gone = fs.DeleteFile(dir.File("missing.dbf"));
  EXPECT_FALSE(gone.Ok());
  EXPECT_TRUE(gone.NotFound());
  EXPECT_EQ(gone.text, "No such file or directory");

  WriteAll(dir.File("x.dbf"), Bytes(2));
  // The source exists and the target's folder does not, yet the code is ENOENT too. After a
  // rename, NotFound() therefore does not prove that the source is missing.
  FileResult bad = fs.RenameFile(dir.File("x.dbf"), dir.File("no/y.dbf"));
  EXPECT_EQ(bad.code, ENOENT);
  EXPECT_EQ(bad.text, "No such file or directory");
  std::filesystem::create_directory(dir.path() / "full");
  WriteAll(dir.File("full/z"), {});
  FileResult over_dir = fs.RenameFile(dir.File("x.dbf"), dir.File("full"));
  EXPECT_EQ(over_dir.text, "Is a directory");

  // Both act on the file as it is spelt on disk.
  EXPECT_TRUE(fs.RenameFile(dir.File("X.DBF"), dir.File("y.dbf")).Ok());
  EXPECT_EQ(ReadAll(dir.File("y.dbf")).size(), 2u);
  FileResult ok = fs.DeleteFile(dir.File("Y.DBF"));
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.text, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.dbf"));
}

TEST(FileSystemTest, CompanionNameTakesTheCaseOfTheTableExtension) {
  struct Case {
    const char* table;
    const char* ext;
    const char* want;
  };
  // Case is copied letter by letter: ".Dbf" turns ".fpt" into ".Fpt". For "t.D" the letters after
  // C have no partner and follow the capital D, giving ".CDX". The dot in "a.b/task" belongs to
  // the folder, so that table has no extension and ".DBT" is used as given. Characters without
  // case, such as '$', stay as they are.
  const Case cases[] = {
      {"d/TASK.DBF", ".fpt", "d/TASK.FPT"},
      {"d/task.dbf", ".FPT", "d/task.fpt"},
      {"task.Dbf", ".fpt", "task.Fpt"},
      {"task.dBF", ".mdx", "task.mDX"},
      {"t.D", ".cdx", "t.CDX"},
      {"a.b/task", ".DBT", "a.b/task.DBT"},
      {"x.y/TASK.DBF", "", "x.y/TASK"},
      {"t.dbf", ".$$$", "t.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(CompanionFileName(c.table, c.ext), c.want);
  }
  // The root must stay "/", since an empty folder means a bare name, and JoinPath would then build
  // a relative path.
  EXPECT_EQ(FolderOf("/t.dbf"), "/");
  EXPECT_EQ(FolderOf("t.dbf"), "");
  EXPECT_EQ(JoinPath("/", "t.dbf"), "/t.dbf");
}

// Gives each test a fresh 100-byte t.dbf and a fault layer over the real file system. Streams
// opened in a test body are destroyed before the fixture's members, which keeps the rule that the
// file system outlives its streams.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteAll(dir_.File("t.dbf"), Bytes(100)); }

  TempDir dir_;
  TFaultFileSystem fs_{DefaultFileSystem()};
};

TEST_F(FaultFileSystemTest, ShortReadAtAByteCountAcrossCalls) {
  // The limit counts bytes over all reads together: the first call takes 20 of the 30, the second
  // gets the remaining 10, and the third gets none.
  fs_.ShortReadAfter(30);
  auto f = fs_.OpenFile(dir_.File("t.dbf"), OpenMode::kReadOnly);
  std::array<std::uint8_t, 20> buf{};
  EXPECT_EQ(f->Read(buf.data(), 20), 20u);
  EXPECT_EQ(f->Read(buf.data(), 20), 10u);
  EXPECT_EQ(buf[9], 29);  // the bytes before the fault are the file's own
  EXPECT_EQ(f->Position(), 30u);
  EXPECT_EQ(f->Read(buf.data(), 20), 0u);
  // The read that returned nothing is counted as well.
  EXPECT_EQ(fs_.ReadCalls(), 3);
  fs_.Clear();
  // Once the fault is cleared, the same open stream carries on from offset 30, where the short
  // read left it.
  EXPECT_EQ(f->Read(buf.data(), 20), 20u);
  EXPECT_EQ(buf[0], 30);
}

TEST_F(FaultFileSystemTest, ShortWriteLeavesOnlyTheBytesBeforeTheLimit) {
  fs_.ShortWriteAfter(5);
  auto f = fs_.OpenFile(dir_.File("t.dbf"), OpenMode::kReadWrite);
  const std::array<std::uint8_t, 8> patch{9, 9, 9, 9, 9, 9, 9, 9};
  // Five of the eight bytes go to offsets 2 to 6. Offset 7 keeps its old value 7, and the position
  // stops there.
  EXPECT_EQ(f->WriteAt(2, patch.data(), patch.size()), 5u);
  EXPECT_EQ(f->Position(), 7u);
  auto bytes = ReadAll(dir_.File("t.dbf"));
  EXPECT_EQ(bytes[6], 9);
  EXPECT_EQ(bytes[7], 7);
  // The limit is used up, so even a single byte is refused.
  EXPECT_EQ(f->Write(patch.data(), 1), 0u);
}

TEST_F(FaultFileSystemTest, FailsTheNthCallOnceOrFromThenOn) {
  auto f = fs_.OpenFile(dir_.File("t.dbf"), OpenMode::kReadWrite);
  std::array<std::uint8_t, 4> buf{};
  fs_.FailReadCall(2, /*persistent=*/false);
  EXPECT_EQ(f->Read(buf.data(), 4), 4u);
  EXPECT_EQ(f->Read(buf.data(), 4), 0u);
  // The fault was not persistent, so only the second call failed and the third reads normally.
  EXPECT_EQ(f->Read(buf.data(), 4), 4u);

  fs_.FailWriteCall(1, /*persistent=*/true);
  EXPECT_EQ(f->Write(buf.data(), 4), 0u);
  EXPECT_EQ(f->Write(buf.data(), 4), 0u);
  EXPECT_EQ(fs_.WriteCalls(), 2);
}

TEST_F(FaultFileSystemTest, FaultsHitOnlyTheFilteredFile) {
  WriteAll(dir_.File("T.FPT"), Bytes(10));
  // The filter, the name on disk and the name opened differ in case, and the fault must still hit.
  fs_.SetFileFilter("t.fpt");
  fs_.FailReadCall(1, /*persistent=*/true);
  auto table = fs_.OpenFile(dir_.File("t.dbf"), OpenMode::kReadOnly);
  auto memo = fs_.OpenFile(dir_.File("t.fpt"), OpenMode::kReadOnly);
  std::array<std::uint8_t, 4> buf{};
  EXPECT_EQ(table->Read(buf.data(), 4), 4u);
  EXPECT_EQ(memo->Read(buf.data(), 4), 0u);
  // Reads of the table are not counted. Otherwise its read would have been call 1, the one chosen
  // to fail first.
  EXPECT_EQ(fs_.ReadCalls(), 1);
}

TEST_F(FaultFileSystemTest, RefusedOpenDeleteAndRename) {
  // Refusals match the file name without regard to case. Without an explicit code they report
  // EACCES ("Permission denied"); the delete below is given EBUSY instead.
  fs_.Refuse(FaultOp::kOpen, "T.DBF");
  fs_.Refuse(FaultOp::kDelete, "t.dbf", EBUSY);
  fs_.Refuse(FaultOp::kRename, "t.dbf");
  const std::string path = dir_.File("t.dbf");
  EXPECT_THAT(
      [&] { fs_.OpenFile(path, OpenMode::kReadWrite); },
      ThrowsMessage<EFOpenError>(StrEq("Cannot open file \"" + path + "\". Permission denied")));
  // kCreate would cut the file to 0 bytes, so the refusal has to come before the real open. The
  // size check below confirms that all 100 bytes survive.
  EXPECT_THAT(
      [&] { fs_.OpenFile(path, OpenMode::kCreate); },
      ThrowsMessage<EFOpenError>(StrEq("Cannot create file \"" + path + "\". Permission denied")));
  EXPECT_EQ(fs_.DeleteFile(path).text, "Device or resource busy");
  EXPECT_EQ(fs_.RenameFile(path, dir_.File("u.dbf")).code, EACCES);
  EXPECT_EQ(ReadAll(path).size(), 100u);  // nothing happened to the file

  // Everything else passes through, names resolved as by the real file system.
  WriteAll(dir_.File("U.DBF"), Bytes(1));
  EXPECT_TRUE(fs_.FileExists(dir_.File("u.dbf")));
  EXPECT_THAT(fs_.ListFiles(dir_.path().string(), ".DBF"), ElementsAre("U.DBF", "t.dbf"));
  EXPECT_EQ(fs_.OpenFile(dir_.File("u.dbf"), OpenMode::kReadOnly)->Size(), 1u);
  EXPECT_TRUE(fs_.DeleteFile(dir_.File("u.dbf")).Ok());
  EXPECT_FALSE(fs_.FileExists(dir_.File("u.dbf")));
}

}  // namespace
}  // namespace xb
