#include "dbf/memo/dbf_memo_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/file_system.h"
#include "dbf/memo/dbf_foxpro_memo.h"
#include "dbf/memo/dbf_hipersix_memo.h"
#include "dbf/memo/dbf_iv_memo.h"
#include "dbf/memo/memo_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using memo_test::BlobRefValue;
using memo_test::BytesValue;
using memo_test::Kind;
using memo_test::MakeMemo;
using memo_test::Pattern;
using memo_test::ReadMemo;
using memo_test::TextValue;
using ::testing::ElementsAreArray;
using ::xb::testing::FromHex;
using ::xb::testing::ReadAll;
using ::xb::testing::TempDir;

struct RoundTripCase {
  Kind kind;
  std::uint16_t block_size;
};

std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return memo_test::KindName(info.param.kind) + "_" + std::to_string(info.param.block_size);
}

class MemoRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Memos of every length that matters at this block size (empty, one byte, exactly filling a
// block with the format's framing, one byte more, several blocks) written as text, byte
// array and blob reference, then read back through a freshly opened object.
TEST_P(MemoRoundTrip, EveryLengthReadsBackAfterReopen) {
  const RoundTripCase c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t" + memo_test::Extension(c.kind));
  const std::size_t bs = c.block_size;
  const std::size_t framing = memo_test::Framing(c.kind);
  std::vector<std::size_t> lengths = {0, 1, 3 * bs + 5, 70000};
  if (bs > framing + 1) {
    for (std::size_t fit : {bs - framing - 1, bs - framing, bs - framing + 1})
      lengths.push_back(fit);
  }

  struct Stored {
    TBytes bytes;
    int block;
  };
  std::vector<Stored> stored;
  {
    auto memo = MakeMemo(c.kind);
    memo->Create(DefaultFileSystem(), path, /*new_file=*/true, false, c.block_size);
    ASSERT_EQ(memo->BlockSize(), c.block_size);
    int seed = 1;
    for (std::size_t length : lengths) {
      for (int form = 0; form < 3; ++form) {
        // A dBase III memo ends at the first 0x1A pair, so its data may hold single ones only.
        const TBytes bytes = Pattern(length, seed++, /*pairs_of_1a=*/c.kind != Kind::kDBaseIII);
        const TVirtualValue value = form == 0   ? TextValue(bytes)
                                    : form == 1 ? BytesValue(bytes)
                                                : BlobRefValue(bytes);
        const int block = memo->Write(value);
        // Only an empty HiPer-Six memo takes no block of its own.
        if (!stored.empty()) {
          EXPECT_GE(block, stored.back().block +
                               (stored.back().bytes.empty() && c.kind == Kind::kHiPerSix ? 0 : 1));
        }
        stored.push_back({bytes, block});
      }
    }
  }
  auto memo = MakeMemo(c.kind);
  memo->Create(DefaultFileSystem(), path, /*new_file=*/false);
  memo->Open();
  EXPECT_EQ(memo->BlockSize(), c.block_size);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE("memo " + std::to_string(i) + " of " + std::to_string(stored[i].bytes.size()) +
                 " bytes at block " + std::to_string(stored[i].block));
    const TBytes back = ReadMemo(*memo, stored[i].block, static_cast<int>(stored[i].bytes.size()));
    ASSERT_EQ(back.size(), stored[i].bytes.size());
    EXPECT_TRUE(back == stored[i].bytes);
  }
}

// Each memo takes the blocks its framed length needs and no more: the next one starts right
// behind it, and the file of a blocked format ends exactly at the next free block.
TEST_P(MemoRoundTrip, MemosTakeExactlyTheBlocksTheyNeed) {
  const RoundTripCase c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t" + memo_test::Extension(c.kind));
  auto memo = MakeMemo(c.kind);
  memo->Create(DefaultFileSystem(), path, true, false, c.block_size);
  const std::size_t bs = c.block_size;
  const std::size_t framing = memo_test::Framing(c.kind);
  int expected = memo->NextFreeBlock();
  std::vector<std::size_t> lengths = {2 * bs + 3, 0, 1};
  if (bs > framing)
    lengths.insert(lengths.end(), {bs - framing, bs - framing + 1});
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const int block = memo->Write(BytesValue(Pattern(length, 7, false)));
    EXPECT_EQ(block, expected);
    const std::size_t framed = length + framing;
    const int used = static_cast<int>(framed / bs + (framed % bs > 0 ? 1 : 0));
    if (c.kind == Kind::kHiPerSix) {
      // No framing and no padding behind the memo: the file ends with its last byte.
      EXPECT_EQ(ReadAll(path).size(), static_cast<std::size_t>(block) * bs + length);
      expected = block + used;
    } else {
      expected = block + used;
      EXPECT_EQ(ReadAll(path).size(), static_cast<std::size_t>(expected) * bs);
    }
  }
}

// Reads run ahead of the memos asked for (a scan reads the memos of consecutive records
// from consecutive blocks). Whatever the order, every read gives the file's bytes: memos in
// order across many windows, backwards, a memo read again after the file changed under it,
// and a memo written between reads.
TEST_P(MemoRoundTrip, ReadsInAnyOrderGiveTheFilesBytes) {
  const RoundTripCase c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t" + memo_test::Extension(c.kind));
  auto memo = MakeMemo(c.kind);
  memo->Create(DefaultFileSystem(), path, true, false, c.block_size);
  const bool pairs = c.kind != Kind::kDBaseIII;
  std::vector<std::pair<int, TBytes>> stored;
  // About 300 KB: a few hundred memos of varied lengths, now and then one past a window.
  for (int i = 0; i < 400; ++i) {
    const std::size_t length = i % 50 == 7 ? 70000 : static_cast<std::size_t>(i * 37 % 600);
    TBytes bytes = Pattern(length, i + 1, pairs);
    stored.emplace_back(memo->Write(BytesValue(bytes)), std::move(bytes));
  }
  auto read = [&](std::size_t i) {
    return ReadMemo(*memo, stored[i].first, static_cast<int>(stored[i].second.size()));
  };
  for (std::size_t i = 0; i < stored.size(); ++i)
    ASSERT_TRUE(read(i) == stored[i].second) << "in order, memo " << i;
  for (std::size_t i = stored.size(); i-- > 0;)
    ASSERT_TRUE(read(i) == stored[i].second) << "backwards, memo " << i;

  // Changed in place by another program after it was read: read again, it is the new bytes.
  const std::size_t changed = 3;
  ASSERT_TRUE(read(changed) == stored[changed].second);
  const std::uint64_t data_start =
      static_cast<std::uint64_t>(stored[changed].first) * c.block_size +
      (c.kind == Kind::kDBaseIV || c.kind == Kind::kFoxPro ? 8 : 0);
  ASSERT_GT(stored[changed].second.size(), 0u);
  stored[changed].second[0] =
      static_cast<std::uint8_t>(stored[changed].second[0] == 'x' ? 'y' : 'x');
  ::xb::testing::SetByte(path, data_start, stored[changed].second[0]);
  EXPECT_TRUE(read(changed) == stored[changed].second);
  EXPECT_TRUE(read(changed + 1) == stored[changed + 1].second);

  // Written between two reads of a scan: the next read finds it.
  ASSERT_TRUE(read(10) == stored[10].second);
  const TBytes late = Pattern(900, 999, pairs);
  const int late_block = memo->Write(BytesValue(late));
  EXPECT_TRUE(ReadMemo(*memo, late_block, static_cast<int>(late.size())) == late);
  EXPECT_TRUE(read(11) == stored[11].second);

  // Emptied and written again by this object in the middle of a scan: the blocks ahead of
  // the scan hold the new memos now.
  ASSERT_TRUE(read(0) == stored[0].second);
  ASSERT_TRUE(read(1) == stored[1].second);
  memo->ZapMemo();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    stored[i].second = Pattern(stored[i].second.size(), static_cast<int>(i) + 5000, pairs);
    stored[i].first = memo->Write(BytesValue(stored[i].second));
  }
  for (std::size_t i = 2; i < 20; ++i)
    EXPECT_TRUE(read(i) == stored[i].second) << "after emptying, memo " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MemoRoundTrip,
    ::testing::Values(RoundTripCase{Kind::kDBaseIII, 512}, RoundTripCase{Kind::kDBaseIV, 64},
                      RoundTripCase{Kind::kDBaseIV, 512}, RoundTripCase{Kind::kDBaseIV, 1024},
                      RoundTripCase{Kind::kFoxPro, 1}, RoundTripCase{Kind::kFoxPro, 64},
                      RoundTripCase{Kind::kFoxPro, 512}, RoundTripCase{Kind::kFoxPro, 1024},
                      RoundTripCase{Kind::kHiPerSix, 32}, RoundTripCase{Kind::kHiPerSix, 64},
                      RoundTripCase{Kind::kHiPerSix, 1024}),
    CaseName);

// The bytes of a new file and of one memo "abc", as other programs expect them.
TEST(MemoLayout, NewFileAndFirstMemoBytes) {
  struct LayoutCase {
    Kind kind;
    std::size_t file_size;      // after the memo
    std::size_t header_offset;  // where the golden header bytes start
    std::string header;         // golden bytes of the header
    std::size_t memo_offset;    // first block of the memo
    std::string memo;           // golden bytes of the memo, padding excluded
  };
  const LayoutCase cases[] = {
      // next free 2 after the memo; rest of block 0 zero; "abc", end-of-text pair
      {Kind::kDBaseIII, 1024, 0, "02 00 00 00  00 00 00 00", 512, "61 62 63 1a 1a 00"},
      // next free 2; zero; name "t" (without ".dbt"); 00 00 02 01; block size 1024
      {Kind::kDBaseIV, 2048, 0,
       "02 00 00 00  00 00 00 00  74 00 00 00 00 00 00 00  00 00 02 01  00 04  00 00", 1024,
       "ff ff 08 00  0b 00 00 00  61 62 63 00"},
      // next free 9, big-endian; zero; block size 64, big-endian
      {Kind::kFoxPro, 576, 0, "00 00 00 09  00 00  00 40  00 00", 512,
       "00 00 00 01  00 00 00 03  61 62 63 00"},
      // next free 9 (the file ends with the memo); block size 64; "SIxMemo"
      {Kind::kHiPerSix, 515, 0, "09 00 00 00  40 00 00 00  53 49 78 4d 65 6d 6f 00  00 00", 512,
       "61 62 63"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    auto memo = MakeMemo(c.kind);
    memo->Create(DefaultFileSystem(), path, true);
    EXPECT_EQ(memo->Write(TextValue("abc")), static_cast<int>(c.memo_offset / memo->BlockSize()));
    const TBytes file = ReadAll(path);
    ASSERT_EQ(file.size(), c.file_size);
    const TBytes header = FromHex(c.header);
    const TBytes memo_bytes = FromHex(c.memo);
    EXPECT_THAT(TBytes(file.begin() + c.header_offset,
                       file.begin() + static_cast<std::ptrdiff_t>(c.header_offset + header.size())),
                ElementsAreArray(header));
    EXPECT_THAT(
        TBytes(file.begin() + static_cast<std::ptrdiff_t>(c.memo_offset),
               file.begin() + static_cast<std::ptrdiff_t>(c.memo_offset + memo_bytes.size())),
        ElementsAreArray(memo_bytes));
  }
}

// dBase III: the end-of-text pair may straddle two blocks; the 0x1A at the end of the first
// block is not data then. A memo whose framed length fills its block exactly gets no padding.
TEST(DBaseIIIMemo, EndOfTextPairAcrossBlocksAndExactFit) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  TDBFMemoFile memo;
  memo.Create(DefaultFileSystem(), path, true);
  const TBytes fits = Pattern(510, 3, false);  // 510 + the pair = one block
  EXPECT_EQ(memo.Write(BytesValue(fits)), 1);
  EXPECT_EQ(memo.Write(TextValue("next")), 2);
  EXPECT_EQ(ReadAll(path).size(), 3u * 512);

  // Block 3: 511 data bytes and the first 0x1A, block 4 starts with the second.
  TBytes file = ReadAll(path);
  TBytes data = Pattern(511, 9, false);
  data.back() = 'x';
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x1A);
  file.push_back(0x1A);
  file.resize(5 * 512, 0);
  ::xb::testing::WriteAll(path, file);

  TDBFMemoFile reopened;
  reopened.Create(DefaultFileSystem(), path, false);
  reopened.Open();
  EXPECT_TRUE(ReadMemo(reopened, 1, 0) == fits);
  EXPECT_EQ(memo_test::AsText(ReadMemo(reopened, 2, 0)), "next");
  EXPECT_TRUE(ReadMemo(reopened, 3, 0) == data);
}

// A single 0x1A is data (pictures hold them), also as the last byte of a block, and the last
// memo of a file may end in a block that is not padded out (real files end that way).
TEST(DBaseIIIMemo, SingleEndOfTextByteIsDataAndLastBlockMayBeShort) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  TBytes file(512, 0);
  file[0] = 2;
  TBytes data(600, 'a');
  data[10] = 0x1A;
  data[511] = 0x1A;  // last byte of block 1, followed by 'a'
  data[599] = 0x1A;  // the memo ends in 0x1A, right before the pair
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x1A);
  file.push_back(0x1A);
  ::xb::testing::WriteAll(path, file);  // 1114 bytes: block 2 is 90 bytes short
  TDBFMemoFile memo;
  memo.Create(DefaultFileSystem(), path, false);
  memo.Open();
  EXPECT_TRUE(ReadMemo(memo, 1, 0) == TBytes(data.begin(), data.end() - 1));
}

// A new FoxPro file reserves 8 blocks for its header whatever the block size, but files of
// other writers with 512-byte blocks keep their first memo in block 1, right behind the
// 512 header bytes: those memos read, and appending continues from such a header.
TEST(FoxProMemo, MemosRightBehindTheHeaderBytes) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  {
    TDBFFoxProMemo memo;
    memo.Create(DefaultFileSystem(), path, true, false, 512);
  }
  ::xb::testing::TruncateTo(path, 512);
  ::xb::testing::SetByte(path, 3, 1);  // next free block 1
  TDBFFoxProMemo memo;
  memo.Create(DefaultFileSystem(), path, false);
  memo.Open();
  EXPECT_EQ(memo.Write(TextValue("first")), 1);
  EXPECT_EQ(memo.Write(TextValue("second")), 2);
  EXPECT_EQ(ReadAll(path).size(), 3u * 512);
  EXPECT_EQ(memo_test::AsText(ReadMemo(memo, 1, 0)), "first");
  EXPECT_EQ(memo_test::AsText(ReadMemo(memo, 2, 0)), "second");
}

// The HiPer-Six format stores no framing: 100 bytes at 64-byte blocks take blocks N and N+1,
// an empty value writes nothing and returns the block the file now ends at.
TEST(HiPerSixMemo, LengthComesFromTheRecord) {
  TempDir dir;
  const std::string path = dir.File("t.smt");
  TDBFHiPerSixMemo memo;
  memo.Create(DefaultFileSystem(), path, true);
  const TBytes hundred = Pattern(100, 5, true);
  EXPECT_EQ(memo.Write(BytesValue(hundred)), 8);
  EXPECT_EQ(ReadAll(path).size(), 8u * 64 + 100);
  EXPECT_EQ(memo.Write(TextValue("")), 10);
  EXPECT_EQ(ReadAll(path).size(), 10u * 64);
  EXPECT_EQ(memo.Write(TextValue("z")), 10);
  EXPECT_TRUE(ReadMemo(memo, 8, 100) == hundred);
  EXPECT_EQ(memo_test::AsText(ReadMemo(memo, 8, 3)),
            memo_test::AsText(TBytes(hundred.begin(), hundred.begin() + 3)));
  EXPECT_TRUE(ReadMemo(memo, 10, 0).empty());
}

// Emptying keeps the header and block size and starts again at the first block behind the
// header; at 1-byte FoxPro blocks that is block 512, not 8 (which would cut the header).
TEST(MemoZap, StartsAgainBehindTheHeader) {
  struct ZapCase {
    Kind kind;
    std::uint16_t block_size;
    int first_block;
    std::size_t file_size;
  };
  const ZapCase cases[] = {
      {Kind::kDBaseIII, 512, 1, 512}, {Kind::kDBaseIV, 1024, 1, 1024}, {Kind::kDBaseIV, 64, 1, 64},
      {Kind::kFoxPro, 64, 8, 512},    {Kind::kFoxPro, 512, 8, 4096},   {Kind::kFoxPro, 1, 512, 512},
      {Kind::kHiPerSix, 64, 8, 512},  {Kind::kHiPerSix, 32, 16, 512},
  };
  for (const ZapCase& c : cases) {
    SCOPED_TRACE(memo_test::KindName(c.kind) + " " + std::to_string(c.block_size));
    TempDir dir;
    const std::string path = dir.File("t" + memo_test::Extension(c.kind));
    {
      auto memo = MakeMemo(c.kind);
      memo->Create(DefaultFileSystem(), path, true, false, c.block_size);
      for (int i = 0; i < 5; ++i)
        memo->Write(TextValue(std::string(300, 'q')));
    }
    auto memo = MakeMemo(c.kind);
    memo->Create(DefaultFileSystem(), path, false);
    memo->Open();
    memo->ZapMemo();
    EXPECT_EQ(memo->NextFreeBlock(), c.first_block);
    EXPECT_EQ(ReadAll(path).size(), c.file_size);
    EXPECT_EQ(memo->BlockSize(), c.block_size);
    EXPECT_EQ(memo->Write(TextValue("after")), c.first_block);
    EXPECT_EQ(memo_test::AsText(ReadMemo(*memo, c.first_block, 5)), "after");

    auto reopened = MakeMemo(c.kind);
    reopened->Create(DefaultFileSystem(), path, false);
    reopened->Open();
    EXPECT_EQ(reopened->BlockSize(), c.block_size);
    EXPECT_EQ(memo_test::AsText(ReadMemo(*reopened, c.first_block, 5)), "after");
  }
}

// Other writers keep a free list in the HiPer-Six header; after emptying the file those
// blocks hold new memos, so the list must go.
TEST(MemoZap, HiPerSixForgetsTheFreeList) {
  TempDir dir;
  const std::string path = dir.File("t.smt");
  {
    TDBFHiPerSixMemo memo;
    memo.Create(DefaultFileSystem(), path, true);
    memo.Write(TextValue(std::string(1000, 'q')));
  }
  // Two free entries, as the harbour-made six_del.smt has them.
  const TBytes free_list = FromHex("00 00 02 00 02 00 10 00 00 00 03 00 0b 00 00 00");
  for (std::size_t i = 0; i < free_list.size(); ++i)
    ::xb::testing::SetByte(path, 16 + i, free_list[i]);
  TDBFHiPerSixMemo memo;
  memo.Create(DefaultFileSystem(), path, false);
  memo.Open();
  memo.ZapMemo();
  const TBytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 512u);
  EXPECT_EQ(std::count(file.begin() + 16, file.end(), 0), 512 - 16);
  EXPECT_THAT(TBytes(file.begin(), file.begin() + 16),
              ElementsAreArray(FromHex("08 00 00 00 40 00 00 00 53 49 78 4d 65 6d 6f 00")));
}

}  // namespace
}  // namespace xb
