// Damaged memo files, short files, disks that refuse, and values without bytes: every
// failure has its message, and the file stays as consistent as it was.

#include <cstdint>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "contract/file_system.h"
#include "dbf/memo/dbf_foxpro_memo.h"
#include "dbf/memo/dbf_hipersix_memo.h"
#include "dbf/memo/dbf_iv_memo.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/memo/memo_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using memo_test::AsText;
using memo_test::BytesValue;
using memo_test::Kind;
using memo_test::MakeMemo;
using memo_test::Pattern;
using memo_test::ReadMemo;
using memo_test::TextValue;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using ::xb::testing::ReadAll;
using ::xb::testing::SetByte;
using ::xb::testing::TempDir;
using ::xb::testing::TruncateTo;

std::unique_ptr<TDBFMemoFile> OpenMemo(Kind kind, const std::string& path,
                                       TFileSystem& fs = DefaultFileSystem()) {
  auto memo = MakeMemo(kind);
  memo->Create(fs, path, false);
  memo->Open();
  return memo;
}

// A new file of `kind` holding the given memos; returns their blocks.
std::vector<int> MakeFile(Kind kind, const std::string& path, const std::vector<TBytes>& memos,
                          std::uint16_t block_size = 0) {
  auto memo = MakeMemo(kind);
  memo->Create(DefaultFileSystem(), path, true, false, block_size);
  std::vector<int> blocks;
  for (const TBytes& m : memos)
    blocks.push_back(memo->Write(BytesValue(m)));
  return blocks;
}

TEST(MemoOpen, HeaderShorterThanItsImage) {
  const struct {
    Kind kind;
    std::size_t size;  // one byte short of the header image
  } cases[] = {
      {Kind::kDBaseIII, 3}, {Kind::kDBaseIV, 21}, {Kind::kFoxPro, 511}, {Kind::kHiPerSix, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    MakeFile(c.kind, path, {});
    TruncateTo(path, c.size);
    auto memo = MakeMemo(c.kind);
    memo->Create(DefaultFileSystem(), path, false);
    EXPECT_THAT([&] { memo->Open(); },
                ThrowsMessage<EDatabaseError>(StrEq("TMemoFile.Open exception")));
  }
}

// With blocks of 0 bytes every block number names the header: such a file is refused at
// once. The dBase III format has a fixed block size and never reads the word.
TEST(MemoOpen, BlockSizeZeroIsRefused) {
  const struct {
    Kind kind;
    std::uint64_t offset;  // first byte of the block-size word
  } cases[] = {{Kind::kDBaseIV, 20}, {Kind::kFoxPro, 6}, {Kind::kHiPerSix, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    MakeFile(c.kind, path, {});
    SetByte(path, c.offset, 0);
    SetByte(path, c.offset + 1, 0);
    auto memo = MakeMemo(c.kind);
    memo->Create(DefaultFileSystem(), path, false);
    EXPECT_THAT([&] { memo->Open(); },
                ThrowsMessage<EDatabaseError>(StrEq("Memo file " + path + " has block size 0")));
  }
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  MakeFile(Kind::kDBaseIII, path, {Pattern(10, 1, false)});
  EXPECT_EQ(ReadAll(path)[20], 0);
  EXPECT_EQ(OpenMemo(Kind::kDBaseIII, path)->BlockSize(), 512);
}

TEST(DBaseIVMemoRead, DamagedBlockHeaders) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  const std::vector<int> blocks = MakeFile(Kind::kDBaseIV, path, {Pattern(3000, 1, true)}, 512);
  const std::uint64_t start = static_cast<std::uint64_t>(blocks[0]) * 512;
  auto memo = OpenMemo(Kind::kDBaseIV, path);

  SetByte(path, start, 0xFE);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("Wrong DBT BlockHeader Sign 0008FFFE")));
  SetByte(path, start, 0xFF);

  // Total length 7: less than its own block header.
  SetByte(path, start + 4, 7);
  SetByte(path, start + 5, 0);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("Wrong DBT BlockHeader Size 00000007")));
  SetByte(path, start + 4, (3008 & 0xFF));
  SetByte(path, start + 5, (3008 >> 8));
  EXPECT_EQ(ReadMemo(*memo, blocks[0], 0).size(), 3000u);

  TruncateTo(path, start + 8 + 1000);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 1000 bytes instead of 3000")));
  TruncateTo(path, start + 4);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 4 bytes instead of 8")));
}

TEST(FoxProMemoRead, MemoLongerThanTheFile) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  const std::vector<int> blocks = MakeFile(Kind::kFoxPro, path, {Pattern(300, 1, true)});
  const std::uint64_t start = static_cast<std::uint64_t>(blocks[0]) * 64;
  auto memo = OpenMemo(Kind::kFoxPro, path);
  SetByte(path, start + 5, 0x10);  // length 0x0010012C: far past the end of the file
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 312 bytes instead of 1048876")));
  TruncateTo(path, start + 6);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 6 bytes instead of 8")));
}

// A dBase III memo has no length: when the file ends before the end-of-text pair, the memo
// is incomplete.
TEST(DBaseIIIMemoRead, FileEndsBeforeTheEndOfText) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  const std::vector<int> blocks = MakeFile(Kind::kDBaseIII, path, {Pattern(700, 1, false)});
  TruncateTo(path, 512 + 600);
  auto memo = OpenMemo(Kind::kDBaseIII, path);
  EXPECT_THAT([&] { ReadMemo(*memo, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 88 bytes instead of 512")));
}

// A reference behind the end of the file names no memo; tables whose memo file was cut (or
// replaced by an empty one) hold such references.
TEST(MemoRead, BlocksOutsideTheMemoData) {
  const struct {
    Kind kind;
    int block;
    int size;
  } cases[] = {{Kind::kDBaseIII, 3, 0}, {Kind::kDBaseIV, 2, 0},   {Kind::kFoxPro, 0, 0},
               {Kind::kFoxPro, 12, 0},  {Kind::kHiPerSix, 10, 1}, {Kind::kHiPerSix, 8, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind) + " block " + std::to_string(c.block));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    MakeFile(c.kind, path, {Pattern(100, 1, false)});
    const std::size_t size = ReadAll(path).size();
    auto memo = OpenMemo(c.kind, path);
    TBlob blob;
    EXPECT_THAT([&] { memo->Read(blob, c.block, c.size); },
                ThrowsMessage<EDatabaseError>(StrEq("Memo block " + std::to_string(c.block) +
                                                    " lies outside the memo data of " + path +
                                                    " (" + std::to_string(size) + " bytes)")));
    EXPECT_TRUE(blob.RollbackEnabled());
  }
}

// A writer of FoxPro files references blocks 1 to 3 for empty general fields: they lie in
// the zero-filled header, whose bytes read as a memo of length 0.
TEST(MemoRead, ReferenceIntoAZeroFilledFoxProHeader) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  MakeFile(Kind::kFoxPro, path, {Pattern(100, 1, false)});
  auto memo = OpenMemo(Kind::kFoxPro, path);
  for (int block = 1; block <= 3; ++block)
    EXPECT_TRUE(ReadMemo(*memo, block, 0).empty());
}

// bug102.dbt is a bare 512-byte header whose next-free word is garbage, while its table
// references blocks far behind it.
TEST(MemoRead, CorpusHeaderOnlyFile) {
  XB_SKIP_WITHOUT_CORPUS();
  const std::string corpus_file =
      (::xb::testing::CorpusDir() / "albfernandez__javadbf/src/test/resources/bug-102/bug102.dbt")
          .string();
  auto memo = MakeMemo(Kind::kDBaseIV);
  memo->Create(DefaultFileSystem(), corpus_file, false, /*read_only=*/true);
  memo->Open();
  EXPECT_THAT([&] { ReadMemo(*memo, 1, 0); },
              ThrowsMessage<EDatabaseError>(StrEq("Memo block 1 lies outside the memo data of " +
                                                  corpus_file + " (512 bytes)")));

  // Its next free block 16777216 lies far past the end: appending there would make an 8 GB
  // file, and guessing another place could overwrite what the header does not describe, so
  // a copy refuses to be written and stays as it was.
  TempDir dir;
  const std::string path = dir.File("bug102.dbt");
  std::filesystem::copy_file(corpus_file, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  auto copy = OpenMemo(Kind::kDBaseIV, path);
  EXPECT_THAT([&] { copy->Write(TextValue("fresh")); },
              ThrowsMessage<EDatabaseError>(StrEq(
                  "Memo file \"" + path +
                  "\" cannot be changed: its next free block 16777216 lies past the end of the "
                  "file (1 blocks of 512 bytes)")));
  EXPECT_EQ(ReadAll(path), ReadAll(corpus_file));
}

// A next-free word inside the header would have the memo overwrite it.
TEST(MemoWrite, NextFreeBlockInsideTheHeaderIsNotUsed) {
  for (Kind kind : {Kind::kDBaseIII, Kind::kDBaseIV, Kind::kFoxPro}) {
    SCOPED_TRACE(memo_test::KindName(kind));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(kind));
    const std::vector<int> blocks = MakeFile(kind, path, {Pattern(100, 1, false)});
    for (int i = 0; i < 4; ++i)
      SetByte(path, static_cast<std::uint64_t>(i), 0);
    auto memo = OpenMemo(kind, path);
    const int block = memo->Write(TextValue("second"));
    EXPECT_GT(block, blocks[0]);
    auto reopened = OpenMemo(kind, path);
    EXPECT_EQ(reopened->BlockSize(), memo->BlockSize());
    EXPECT_EQ(ReadMemo(*reopened, blocks[0], 100), Pattern(100, 1, false));
    EXPECT_EQ(AsText(ReadMemo(*reopened, block, 6)), "second");
  }
}

TEST(MemoWrite, ValuesWithoutBytesChangeNothing) {
  const struct {
    TVirtualValue value;
    const char* message;
  } cases[] = {
      {TVirtualValue{kVirtualInteger, Variant(std::int64_t{5})}, "Unknown ValueType 1"},
      {TVirtualValue{kVirtualFloat, Variant(2.5)}, "Unknown ValueType 2"},
      {TVirtualValue{kVirtualNull, Variant()}, "Unknown ValueType 0"},
      {TVirtualValue{kVirtualBlob, Variant(2.5)}, "Unknown v_type 5"},
      {TVirtualValue{kVirtualBlob, Variant("text")}, "Unknown v_type 256"},
  };
  for (Kind kind : {Kind::kDBaseIII, Kind::kDBaseIV, Kind::kFoxPro, Kind::kHiPerSix}) {
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(kind));
    MakeFile(kind, path, {Pattern(10, 1, false)});
    const TBytes before = ReadAll(path);
    auto memo = OpenMemo(kind, path);
    for (const auto& c : cases) {
      SCOPED_TRACE(memo_test::KindName(kind) + " " + c.message);
      EXPECT_THAT([&] { memo->Write(c.value); }, ThrowsMessage<EDatabaseError>(StrEq(c.message)));
      EXPECT_TRUE(ReadAll(path) == before);
    }
  }
}

// Reads fill the caller's blob with its rollback off, so no undo copy of a large value is
// kept, and switch it on again also when the read fails.
TEST(MemoRead, BlobRollbackIsOffWhileFilledAndOnAfterwards) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  const std::vector<int> blocks = MakeFile(Kind::kFoxPro, path, {Pattern(5000, 1, true)});
  auto memo = OpenMemo(Kind::kFoxPro, path);
  TBlob blob;
  blob.Write(0, "ab", 2);
  ASSERT_TRUE(blob.Modified());
  memo->Read(blob, blocks[0], 0);
  EXPECT_TRUE(blob.RollbackEnabled());
  EXPECT_FALSE(blob.Modified());
  EXPECT_EQ(blob.Size(), 5002u);  // appended behind what the blob held

  TFaultFileSystem fs(DefaultFileSystem());
  auto faulty = OpenMemo(Kind::kFoxPro, path, fs);
  fs.ShortReadAfter(8 + 100);
  TBlob partial;
  EXPECT_THAT([&] { faulty->Read(partial, blocks[0], 0); },
              ThrowsMessage<EDatabaseError>(StrEq("DBT read error, 100 bytes instead of 5000")));
  EXPECT_TRUE(partial.RollbackEnabled());
}

TEST(MemoFaults, ShortReads) {
  TempDir dir;
  const struct {
    Kind kind;
    std::uint64_t allowed;  // bytes the disk delivers
    const char* message;
  } cases[] = {
      {Kind::kDBaseIII, 700, "DBT read error, 188 bytes instead of 512"},
      {Kind::kDBaseIV, 5, "DBT read error, 5 bytes instead of 8"},
      {Kind::kFoxPro, 8 + 64, "DBT read error, 64 bytes instead of 2000"},
      {Kind::kHiPerSix, 1999, "DBT read error, 1999 bytes instead of 2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind));
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    const std::vector<int> blocks = MakeFile(c.kind, path, {Pattern(2000, 1, false)});
    TFaultFileSystem fs(DefaultFileSystem());
    auto memo = OpenMemo(c.kind, path, fs);
    fs.ShortReadAfter(c.allowed);
    TBlob blob;
    EXPECT_THAT([&] { memo->Read(blob, blocks[0], 2000); },
                ThrowsMessage<EDatabaseError>(StrEq(c.message)));
    fs.Clear();
    EXPECT_EQ(ReadMemo(*memo, blocks[0], 2000), Pattern(2000, 1, false));
  }
}

TEST(MemoFaults, ShortWriteWhileCreating) {
  TempDir dir;
  TFaultFileSystem fs(DefaultFileSystem());
  fs.ShortWriteAfter(100);
  TDBFIVMemo memo;
  EXPECT_THAT([&] { memo.Create(fs, dir.File("t.dbt"), true); },
              ThrowsMessage<EDatabaseError>(StrEq("Write error, written 100 instead of 1024")));
}

// A write the disk refuses is reported, and the header keeps pointing where it did: the old
// memos read, the failed one is not referenced, the next write takes its place.
TEST(MemoFaults, ShortWriteLeavesTheHeaderAsItWas) {
  for (Kind kind : {Kind::kDBaseIII, Kind::kDBaseIV, Kind::kFoxPro, Kind::kHiPerSix}) {
    SCOPED_TRACE(memo_test::KindName(kind));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(kind));
    const std::vector<int> blocks = MakeFile(kind, path, {Pattern(300, 1, false)});
    TFaultFileSystem fs(DefaultFileSystem());
    auto memo = OpenMemo(kind, path, fs);
    const std::size_t framing = memo_test::Framing(kind);
    // The block header goes through; the value stops after 10 of its 500 bytes (HiPer-Six
    // first pads the file end to a block boundary).
    const std::size_t padding = kind == Kind::kHiPerSix ? 64 - 300 % 64 : 0;
    fs.ShortWriteAfter((kind == Kind::kDBaseIII ? 0 : framing) + padding + 10);
    EXPECT_THAT([&] { memo->Write(BytesValue(Pattern(500, 2, false))); },
                ThrowsMessage<EDatabaseError>(StrEq("Write error, written 10 instead of 500")));
    fs.Clear();
    auto reopened = OpenMemo(kind, path);
    EXPECT_EQ(ReadMemo(*reopened, blocks[0], 300), Pattern(300, 1, false));
    const int next = reopened->Write(TextValue("next"));
    EXPECT_GT(next, blocks[0]);
    EXPECT_EQ(AsText(ReadMemo(*reopened, next, 4)), "next");
  }
}

TEST(MemoFaults, ReadOnlyFileRefusesWrites) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  MakeFile(Kind::kFoxPro, path, {});
  const TBytes before = ReadAll(path);
  TDBFFoxProMemo memo;
  memo.Create(DefaultFileSystem(), path, false, /*read_only=*/true);
  memo.Open();
  EXPECT_THROW(memo.Write(TextValue("x")), EDatabaseError);
  EXPECT_THROW(memo.ZapMemo(), EDatabaseError);
  EXPECT_TRUE(ReadAll(path) == before);
}

// FoxPro files with 1-byte blocks exist (a Node library's fixture): the memo at block 512
// reads, and appending works at that block size.
TEST(FoxProMemoRead, CorpusOneByteBlocks) {
  XB_SKIP_WITHOUT_CORPUS();
  const auto corpus_file =
      ::xb::testing::CorpusDir() / "yortus__DBFFile/test/fixtures/vfp9_memo_bs1.fpt";
  TempDir dir;
  const std::string path = dir.File("bs1.fpt");
  std::filesystem::copy_file(corpus_file, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  auto memo = OpenMemo(Kind::kFoxPro, path);
  EXPECT_EQ(memo->BlockSize(), 1);
  EXPECT_EQ(AsText(ReadMemo(*memo, 512, 0)), "Some notes here\r\n");
  const std::size_t size = ReadAll(path).size();
  EXPECT_EQ(memo->Write(TextValue("added")), static_cast<int>(size));
  EXPECT_EQ(AsText(ReadMemo(*OpenMemo(Kind::kFoxPro, path), static_cast<int>(size), 0)), "added");
}

}  // namespace
}  // namespace xb
