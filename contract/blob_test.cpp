#include "contract/blob.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "contract/codepage.h"
#include "contract/errors.h"

namespace xb {
namespace {

TBytes Bytes(std::string_view s) {
  return TBytes(s.begin(), s.end());
}

std::string Text(const TBlob& blob) {
  const TBytes bytes = blob.AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(BlobTest, ReadAndWriteReturnCounts) {
  TBlob blob;
  EXPECT_EQ(blob.Write(0, "hello", 5), 5u);
  char out[10] = {};
  EXPECT_EQ(blob.Read(3, sizeof out, out), 2u);  // short at the end
  EXPECT_EQ(std::string(out, 2), "lo");
  EXPECT_EQ(blob.Read(5, sizeof out, out), 0u);
  EXPECT_EQ(blob.Read(99, sizeof out, out), 0u);

  // Appending at the size, overwriting inside, and writing past the end.
  EXPECT_EQ(blob.Write(blob.Size(), "!", 1), 1u);
  EXPECT_EQ(blob.Write(0, "J", 1), 1u);
  EXPECT_EQ(Text(blob), "Jello!");
  EXPECT_EQ(blob.Write(8, "x", 1), 1u);
  EXPECT_EQ(blob.AsBytes(), (TBytes{'J', 'e', 'l', 'l', 'o', '!', 0, 0, 'x'}));

  // A position near the top of the address range must not wrap around.
  EXPECT_THROW(blob.Write(std::numeric_limits<std::size_t>::max(), "x", 1), EAssertionFailed);
  EXPECT_EQ(blob.Size(), 9u);

  blob.Truncate(4);
  EXPECT_EQ(Text(blob), "Jell");
  blob.Truncate(40);  // never grows
  EXPECT_EQ(blob.Size(), 4u);
  blob.Clear();
  EXPECT_EQ(blob.Size(), 0u);
}

TEST(BlobTest, RollbackRestoresContentBeforeFirstRecordedChange) {
  TBlob blob;
  blob.Assign(Bytes("committed"));
  blob.Commit();
  EXPECT_FALSE(blob.Modified());

  blob.Write(0, "C", 1);
  blob.Write(blob.Size(), "+more", 5);
  blob.Truncate(3);
  EXPECT_TRUE(blob.Modified());
  blob.Rollback();
  EXPECT_EQ(Text(blob), "committed");
  EXPECT_FALSE(blob.Modified());

  blob.Assign(Bytes("new"));
  blob.Commit();
  blob.Rollback();  // nothing pending: no change
  EXPECT_EQ(Text(blob), "new");
}

// A memo reader fills a fresh blob with rollback off and switches it on again:
// the filled content must survive a later Rollback, and changes after that are
// recorded again.
TEST(BlobTest, ChangesWhileRollbackIsOffAreNotUndone) {
  TBlob blob;
  blob.SetRollback(false);
  EXPECT_FALSE(blob.RollbackEnabled());
  blob.Write(blob.Size(), "memo ", 5);
  blob.Write(blob.Size(), "text", 4);
  EXPECT_FALSE(blob.Modified());
  blob.SetRollback(true);
  blob.Rollback();
  EXPECT_EQ(Text(blob), "memo text");

  blob.Write(0, "M", 1);
  blob.Rollback();
  EXPECT_EQ(Text(blob), "memo text");

  // Switching off drops what was pending.
  blob.Write(0, "X", 1);
  blob.SetRollback(false);
  blob.SetRollback(true);
  blob.Rollback();
  EXPECT_EQ(Text(blob), "Xemo text");
}

class BlobTextTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSystemCodePage(kDefaultCodePage); }
};

TEST_F(BlobTextTest, EightBitAndUnicodeBlobsConvertBothWays) {
  // UTF-8 system code page (the default).
  TBlob ansi;
  ansi.SetAsWideString(u"caf\u00e9");
  EXPECT_EQ(ansi.AsBytes(), (TBytes{'c', 'a', 'f', 0xC3, 0xA9}));
  EXPECT_EQ(ansi.AsWideString(), u"caf\u00e9");
  EXPECT_EQ(ansi.AsString(), "caf\xC3\xA9");

  TBlob wide(/*is_unicode=*/true);
  wide.SetAsString("caf\xC3\xA9");
  EXPECT_EQ(wide.AsBytes(), (TBytes{'c', 0, 'a', 0, 'f', 0, 0xE9, 0}));  // UTF-16LE
  EXPECT_EQ(wide.AsWideString(), u"caf\u00e9");
  EXPECT_EQ(wide.AsAnsiString(), "caf\xC3\xA9");

  wide.SetAsWideString(u"\u20ac");
  EXPECT_EQ(wide.AsBytes(), (TBytes{0xAC, 0x20}));
  wide.Write(wide.Size(), "\x41", 1);  // an odd trailing byte forms no code unit
  EXPECT_EQ(wide.AsWideString(), u"\u20ac");

  // An 8-bit blob reads in the system code page.
  SetSystemCodePage("CP1252");
  TBlob cp;
  cp.Assign(TBytes{0x80, 'a'});
  EXPECT_EQ(cp.AsWideString(), u"\u20aca");
  cp.SetAsWideString(u"\u00e9");
  EXPECT_EQ(cp.AsBytes(), TBytes{0xE9});
}

}  // namespace
}  // namespace xb
