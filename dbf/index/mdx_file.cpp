/*
 * Reads, creates and changes index files that hold several tags: a file header, a table of tag
 * entries from byte 512 on, then for each tag a header block and the nodes of its tree. The
 * headers and entries are kept as raw bytes and read or patched at fixed offsets, so memory and
 * disk share one layout. Open or CreateNew fills tags_ and expressions_, two lists that must stay
 * parallel because one tag number indexes both. The Tree methods convert between 1024-byte blocks
 * and TIndexNode, while new blocks come from the next free page recorded in the file header.
 */
#include "dbf/index/mdx_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <set>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/stamp_date.h"
#include "dbf/index/index_bytes.h"
#include "dbf/index/messages.h"

namespace xb {

using namespace index_bytes;

namespace {

// Page numbers in the file count units of 512 bytes, so one block covers two pages and block
// numbers advance by 2.
constexpr int kBlockSize = 1024;
// Open asks for 48 bytes but accepts 47, the number WriteHeader writes.
constexpr int kHeaderSize = 48;
// Tag numbers are stored in single bytes in the links of the tag table, and the limit itself goes
// into one byte of the file header.
constexpr int kMaxTags = 48;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// bytes above 127 may have as plain char.
std::string Upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Three bytes: year less 1900, month, day. 2024 is stored as 124; the year byte would wrap after
// 2155.
void StoreToday(std::uint8_t* p) {
  const TStampDate today = StampDate();
  p[0] = static_cast<std::uint8_t>(today.year - 1900);
  p[1] = static_cast<std::uint8_t>(today.month);
  p[2] = static_cast<std::uint8_t>(today.day);
}

}  // namespace

// The version and entry length chosen here shape a new file and must be set before CreateNew uses
// them. For an existing file Open replaces both with what the header says. Without a table the
// version is 2.
TMDXFile::TMDXFile(TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
                   bool new_file, const TIndexFieldArray& fields)
    : TDBFTreeIndexFile(file_system, file_name, table, new_file, fields) {
  version_ = (table != nullptr && table->GetDBFFormat() == dfdBaseVII) ? 3 : 2;
  entry_length_ = version_ == 3 ? 43 : 32;
  if (new_file)
    CreateNew(fields);
}

TMDXFile::~TMDXFile() = default;

// ---------------------------------------------------------------- tag fields

TMDXFile::Tag& TMDXFile::TagAt(int tag_no) {
  XB_ASSERT_MSG(tag_no >= 0 && tag_no < static_cast<int>(tags_.size()),
                Format("tag number %d out of range", tag_no));
  return tags_[tag_no];
}
const TMDXFile::Tag& TMDXFile::TagAt(int tag_no) const {
  XB_ASSERT_MSG(tag_no >= 0 && tag_no < static_cast<int>(tags_.size()),
                Format("tag number %d out of range", tag_no));
  return tags_[tag_no];
}

// The first four bytes of a tag entry give the 512-byte page where the tag's header block starts.
std::int32_t TMDXFile::HeaderPage(int tag_no) const {
  return static_cast<std::int32_t>(LoadLE32(TagAt(tag_no).entry.data()));
}
std::int32_t TMDXFile::Root(int tag_no) const {
  return static_cast<std::int32_t>(LoadLE32(TagAt(tag_no).header.data()));
}
int TMDXFile::KeyLen(int tag_no) const {
  return LoadLE16(TagAt(tag_no).header.data() + 12);
}
// The distance from one item of a node to the next: four bytes of record number or child page, the
// key, and any padding. It can exceed the key length plus 4, so stepping through a node must use
// this value.
int TMDXFile::ItemLen(int tag_no) const {
  return LoadLE16(TagAt(tag_no).header.data() + 18);
}
// The 12 bytes taken off are the 8 in front of the items and the 4 of the link behind the last
// one. Items of 16 bytes give 1012 / 16 = 63 at most, and a smaller number stored in the header
// wins. The item length cannot be zero here: Open refuses such a tag and AddIndex computes at
// least 4.
int TMDXFile::MaxKeys(int tag_no) const {
  const int stored = LoadLE16(TagAt(tag_no).header.data() + 14);
  return std::min(stored, (kBlockSize - 12) / ItemLen(tag_no));
}
// Bit flags of the tag: 0x08 marks descending order and 0x40 unique keys.
std::uint8_t TMDXFile::KeyFormat(int tag_no) const {
  return TagAt(tag_no).header[8];
}

int TMDXFile::GetIndexCount() {
  return static_cast<int>(tags_.size());
}
std::string TMDXFile::GetIndexName(int tag_no) {
  return TagAt(tag_no).name;
}
// Names match regardless of ASCII case, and -1 means there is no such tag.
int TMDXFile::GetIndexNo(const std::string& name) {
  for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
    if (Upper(tags_[i].name) == Upper(name))
      return i;
  }
  return -1;
}
bool TMDXFile::GetIndexIsValid(int tag_no) {
  const Tag& t = TagAt(tag_no);
  // Queries compare field values; only a key that is the field's own value orders
  // and matches like it (UPPER() or LEFT() keys would drop rows from range answers).
  const TDBFExpressionValue& e = expressions_[tag_no];
  return t.problem.empty() && e.Key != nullptr && e.Key->PlainField() >= 0 &&
         !GetIndexIsStale(tag_no);
}
bool TMDXFile::GetIndexIsDescending(int tag_no) {
  return (KeyFormat(tag_no) & 0x08) != 0;
}
// Uniqueness can be recorded in two places of the header, the flag bit or byte 23, and either one
// is enough.
bool TMDXFile::GetIndexIsUnique(int tag_no) {
  return (KeyFormat(tag_no) & 0x40) != 0 || TagAt(tag_no).header[23] == 1;
}
char TMDXFile::GetIndexKeyType(int tag_no) {
  return TagAt(tag_no).key_type;
}
int TMDXFile::GetIndexKeyLength(int tag_no) {
  return KeyLen(tag_no);
}
// The set sorts the expressions and drops repeats, so two tags on CITY give one entry. The
// caller's list is replaced, not extended.
void TMDXFile::GetIndexFields(std::vector<std::string>& list) {
  std::set<std::string> sorted;
  for (const Tag& t : tags_) {
    if (!t.expression.empty())
      sorted.insert(t.expression);
  }
  list.assign(sorted.begin(), sorted.end());
}
bool TMDXFile::GetIndexIsEvaluable(int tag_no) {
  return TagAt(tag_no).problem.empty();
}
TIndexFilterKind TMDXFile::GetIndexFilterKind(int tag_no) {
  return TagAt(tag_no).filter_kind;
}
std::string TMDXFile::GetIndexKeyExpression(int tag_no) {
  return TagAt(tag_no).expression;
}
std::string TMDXFile::GetIndexFilterExpression(int tag_no) {
  return TagAt(tag_no).filter;
}
std::string TMDXFile::GetIndexNotEvaluableReason(int tag_no) {
  return TagAt(tag_no).problem;
}

// Reads the key length through tag_no and compiles into expressions_[tag_no], so the tag must
// already be in tags_ and its expression slot must exist. An empty problem text means the tag can
// be evaluated.
void TMDXFile::Evaluate(Tag& tag, int tag_no) {
  tag.filter_kind = FilterKindOf(tag.filter);
  // A copy is handed to CompileTag, so tag.key_type keeps the letter the file holds.
  char key_type = tag.key_type;
  tag.problem = CompileTag(expressions_[tag_no], tag.expression, tag.filter, key_type,
                           KeyLen(tag_no), /*cdx=*/false, /*nullable=*/false);
}

// ---------------------------------------------------------------- blocks

void TMDXFile::SeekBlock(int block_no) {
  // The pages before BasePage() belong to the file header and the tag table; a node link that
  // points there is damage and must not be followed or written.
  if (block_no < BasePage())
    throw EDatabaseError(Format(index_msg::kSeekBlockError, block_no));
  XB_ASSERT(stream_ != nullptr);
  // Widened before multiplying: in 32 bits the product would overflow from page 4194304 on, at 2
  // GB.
  const std::uint64_t want = static_cast<std::uint64_t>(block_no) * 512;
  const std::uint64_t got = stream_->Seek(static_cast<std::int64_t>(want), SeekOrigin::kBegin);
  if (got != want) {
    throw EDatabaseError(Format(index_msg::kSeekError, static_cast<std::int64_t>(got),
                                static_cast<std::int64_t>(want)));
  }
}

void TMDXFile::ReadBlock(int block_no, TBytes& block) {
  SeekBlock(block_no);
  block.resize(kBlockSize);
  if (stream_->Read(block.data(), kBlockSize) != kBlockSize) {
    throw EDatabaseError(index_msg::kReadPageSize);
  }
}

// A longer buffer is accepted, but just its first 1024 bytes reach the file.
void TMDXFile::WriteBlock(int block_no, const TBytes& block) {
  ForgetWrittenBlock();
  XB_ASSERT_MSG(block.size() >= static_cast<std::size_t>(kBlockSize),
                Format(index_msg::kWrongBlockSize, static_cast<int>(block.size()), kBlockSize));
  SeekBlock(block_no);
  if (stream_->Write(block.data(), kBlockSize) != kBlockSize) {
    throw EDatabaseError(index_msg::kWritePageSize);
  }
}

void TMDXFile::WriteHeader() {
  if (stream_->WriteAt(0, header_.data(), 47) != 47)
    throw EDatabaseError(index_msg::kWriteHeader);
}

// 260 bytes cover the fields that change after a tag is created, up to the date at 257 to 259. The
// filter text at 762 lies beyond them and stays untouched on disk.
void TMDXFile::WriteIndexHeader(int tag_no) {
  const std::uint64_t pos = static_cast<std::uint64_t>(HeaderPage(tag_no)) * 512;
  if (stream_->WriteAt(pos, TagAt(tag_no).header.data(), 260) != 260) {
    throw EDatabaseError(index_msg::kIndexHeaderSize);
  }
}

// The + 1 skips slot 0 of the table, which belongs to no tag: with entries of 32 bytes the first
// tag sits at 512 + 32 = 544. The caller passes the message because the same write serves adding
// and deleting.
void TMDXFile::WriteTagEntry(int tag_no, const char* message) {
  const std::uint64_t pos = 512 + static_cast<std::uint64_t>(entry_length_) * (tag_no + 1);
  const Tag& t = TagAt(tag_no);
  if (stream_->WriteAt(pos, t.entry.data(), entry_length_) !=
      static_cast<std::size_t>(entry_length_)) {
    throw EDatabaseError(message);
  }
}

// Reserves two pages for a tag and records them in both headers, but leaves writing the block to
// the caller.
void TMDXFile::CreateBlock(int tag_no, std::int32_t& block_no, TBytes& block) {
  Tag& t = TagAt(tag_no);
  block.assign(kBlockSize, 0);
  // Bytes 4 to 7 of the new block name the block this tag received before it. This must be read
  // before offset 252 is overwritten with the new number below.
  StoreLE32(block.data() + 4, LoadLE32(t.header.data() + 252));
  // Behind the file's end when the header's next free page lies inside the used pages,
  // which would overwrite nodes of other tags.
  const std::uint64_t end_page = (stream_->Size() + 511) / 512;
  // With 61440 bytes in the file the end is page 120, so a header that says 100 yields 120.
  const std::uint64_t next_free = std::max<std::uint64_t>(LoadLE32(header_.data() + 32), end_page);
  XB_ASSERT_MSG(
      next_free + 2 <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
      Format("MDX file %s has too many pages", file_name_));
  block_no = static_cast<std::int32_t>(next_free);
  // Offset 4 counts the pages of the tag's tree, two for each block.
  StoreLE32(t.header.data() + 4, LoadLE32(t.header.data() + 4) + 2);
  StoreLE32(t.header.data() + 252, static_cast<std::uint32_t>(block_no));
  WriteIndexHeader(tag_no);
  StoreLE32(header_.data() + 32, static_cast<std::uint32_t>(block_no + 2));
  WriteHeader();
}

// ---------------------------------------------------------------- open and close

void TMDXFile::Open() {
  ForgetNodes();
  OpenStream();
  tags_.clear();
  expressions_.clear();
  header_.fill(0);
  // The header was zeroed first, so when 47 bytes arrive the last one reads as 0.
  if (stream_->ReadAt(0, header_.data(), kHeaderSize) < 47) {
    throw EDatabaseError(index_msg::kMDXOpen);
  }
  version_ = header_[0] == 3 ? 3 : 2;
  // Nodes are written as 1024 bytes at 512-byte pages, new ones at the next free page: a
  // header saying otherwise, or a next free page past the end of the file (which would grow
  // it by gigabytes per node), leaves the file readable but not to be changed.
  write_problem_.clear();
  const std::uint64_t end_page = (stream_->Size() + 511) / 512;
  const std::uint32_t next_free = LoadLE32(header_.data() + 32);
  const int pages_per_block = LoadLE16(header_.data() + 20);
  const int block_bytes = LoadLE16(header_.data() + 22);
  if (pages_per_block != 2 || block_bytes != kBlockSize) {
    write_problem_ = Format(index_msg::kMDXBlockSize, pages_per_block, block_bytes);
  } else if (next_free > end_page) {
    write_problem_ = Format(index_msg::kNextFreePastEnd, static_cast<std::int64_t>(next_free),
                            static_cast<std::int64_t>(end_page));
  }
  // A length stored in the file takes precedence; zero selects the usual length of the version.
  entry_length_ = header_[26] != 0 ? header_[26] : (version_ == 3 ? 43 : 32);
  // The last byte read from an entry is the key type, at offset 42 in version 3 and 20 otherwise.
  // A shorter entry would be read past its end.
  XB_ASSERT_MSG(entry_length_ >= (version_ == 3 ? 43 : 21),
                Format("MDX tag entry length %d", entry_length_));
  const int count = LoadLE16(header_.data() + 28);
  XB_ASSERT_MSG(count < kMaxTags + 1, Format("MDX file with %d tags", count));
  for (int i = 0; i < count; ++i) {
    Tag t;
    t.entry.assign(entry_length_, 0);
    const std::uint64_t pos = 512 + static_cast<std::uint64_t>(entry_length_) * (i + 1);
    if (stream_->ReadAt(pos, t.entry.data(), entry_length_) !=
        static_cast<std::size_t>(entry_length_)) {
      throw EDatabaseError(index_msg::kMDXOpenTag);
    }
    const std::uint32_t page = LoadLE32(t.entry.data());
    // Zero-filled so that a header cut off by the end of the file, accepted from 260 bytes on,
    // shows an empty filter text and not leftovers.
    t.header.assign(kBlockSize, 0);
    if (page < static_cast<std::uint32_t>(BasePage()) ||
        stream_->ReadAt(static_cast<std::uint64_t>(page) * 512, t.header.data(), kBlockSize) <
            260) {
      throw EDatabaseError(index_msg::kIndexHeader);
    }
    t.name = LoadZString(t.entry.data() + 4, NameLength());
    t.key_type = static_cast<char>(t.entry[version_ == 3 ? 42 : 20]);
    t.expression = LoadZString(t.header.data() + 24, 220);
    // Byte 245 tells whether a filter exists; its text runs from 762 to the end of the block at
    // most.
    if (t.header[245] != 0)
      t.filter = LoadZString(t.header.data() + 762, kBlockSize - 762);
    const int key_len = LoadLE16(t.header.data() + 12);
    const int item_len = LoadLE16(t.header.data() + 18);
    // These limits carry the later arithmetic: an item has room for its link and key, the division
    // by the item length is defined, and with at most 506 bytes an item fits at least twice into a
    // node (1012 / 506 = 2).
    if (key_len < 1 || item_len < key_len + 4 || item_len > (kBlockSize - 12) / 2) {
      throw EDatabaseError(index_msg::kIndexHeader);
    }
    // The tag is moved into the list before Evaluate runs, because KeyLen looks it up there by
    // number.
    tags_.push_back(std::move(t));
    std::string unreadable;
    expressions_.push_back(ParseStoredExpression(tags_.back().expression, unreadable));
    // The evaluator reads more than the single-function parser: its verdict stands.
    Evaluate(tags_.back(), i);
  }
}

void TMDXFile::Close() {
  // With the list empty, TagAt's range check fails for any number until tags are loaded again.
  tags_.clear();
  TDBFIndexFile::Close();
}

// ---------------------------------------------------------------- creating and dropping tags

void TMDXFile::CreateNew(const TIndexFieldArray& fields) {
  ForgetNodes();
  CreateStream();
  tags_.clear();
  expressions_.clear();
  header_.fill(0);
  header_[0] = static_cast<std::uint8_t>(version_);
  StoreToday(header_.data() + 1);
  std::string base = FileNameOf(file_name_);
  // Takes off the last four characters, the extension with its dot: ORDERS.MDX becomes ORDERS. At
  // most eight bytes are then stored, so CUSTOMERS.MDX leaves CUSTOMER; a name of four characters
  // or fewer leaves the field zero.
  base = base.size() > 4 ? base.substr(0, base.size() - 4) : std::string();
  std::memcpy(header_.data() + 4, base.data(), std::min<std::size_t>(base.size(), 8));
  // Two pages and 1024 bytes per block are the values Open demands before it lets a file be
  // changed.
  StoreLE16(header_.data() + 20, 2);
  StoreLE16(header_.data() + 22, kBlockSize);
  header_[24] = 1;
  header_[25] = kMaxTags;
  header_[26] = static_cast<std::uint8_t>(entry_length_);
  header_[30] = 2;
  header_[31] = 0x57;
  StoreLE32(header_.data() + 32, static_cast<std::uint32_t>(BasePage()));
  StoreToday(header_.data() + 44);
  // The 47 header bytes are padded to a full page so that the tag table can follow at byte 512.
  TBytes first(512, 0);
  std::memcpy(first.data(), header_.data(), 47);
  if (stream_->WriteAt(0, first.data(), first.size()) != first.size()) {
    throw EDatabaseError(index_msg::kWriteMDXHeader);
  }
  TBytes area(TagTableSize(), 0);
  // Slot 0 holds no tag, but its right link points to tag 1, the root from which the name tree
  // built by RebuildThreads is searched.
  area[version_ == 3 ? 39 : 17] = 1;
  if (stream_->WriteAt(512, area.data(), area.size()) != area.size()) {
    throw EDatabaseError(index_msg::kWriteMDXIndexTags);
  }
  for (const TIndexFieldValue& f : fields) {
    AddIndex(f.FieldNo, f.TagName,
             table_ != nullptr ? table_->GetIndexOwnerFieldName(f.FieldNo) : "");
  }
}

void TMDXFile::RebuildThreads() {
  // The tag table entries form a binary search tree of the tag names in creation order
  // (left, right, parent as 1-based tag numbers); dBase-level programs find tags through it.
  const int off = version_ == 3 ? 38 : 16;
  for (Tag& t : tags_)
    t.entry[off] = t.entry[off + 1] = t.entry[off + 2] = 0;
  // For tags created as B, A, C the first becomes the root: A is linked as its left (2), C as its
  // right (3), and both get parent 1. Zero means no link, which is why the links are cleared
  // first. The changes stay in memory until the caller writes the entries.
  for (int i = 1; i < static_cast<int>(tags_.size()); ++i) {
    int cur = 0;
    for (;;) {
      const bool left = tags_[i].name < tags_[cur].name;
      const int next = tags_[cur].entry[off + (left ? 0 : 1)];
      if (next == 0) {
        tags_[cur].entry[off + (left ? 0 : 1)] = static_cast<std::uint8_t>(i + 1);
        tags_[i].entry[off + 2] = static_cast<std::uint8_t>(cur + 1);
        break;
      }
      cur = next - 1;
    }
  }
}

// Appends a tag with an empty tree. The refusals for a taken name, a full table and an unsupported
// field type come before tags_ or header_ is changed.
void TMDXFile::AddIndex(int field_no, const std::string& tag_name, const std::string& expression) {
  ForgetNodes();
  XB_ASSERT(table_ != nullptr && stream_ != nullptr);
  const std::string field_name = table_->GetIndexOwnerFieldName(field_no);
  std::string name = Upper(tag_name.empty() ? field_name : tag_name);
  if (static_cast<int>(name.size()) > NameLength() - (version_ == 3 ? 1 : 1)) {
    // One byte less than the field holds, so a zero ends the name in the entry.
    name.resize(NameLength() - 1);
  }
  // Checked after shortening, so two long names that differ only in the part cut off count as the
  // same tag.
  if (GetIndexNameExists(name))
    throw EDatabaseError(Format(index_msg::kIndexAlreadyExists, tag_name));
  if (static_cast<int>(tags_.size()) + 1 > kMaxTags)
    throw EDatabaseError(index_msg::kTooMuchIndexes);
  const char field_type = table_->GetIndexOwnerFieldType(field_no);
  const char key_type = version_ == 3 ? MDXKeyTypeV3(field_type) : MDXKeyTypeV2(field_type);
  if (key_type == 0)
    throw EDatabaseError(Format(index_msg::kUnknownIndexType, field_type));

  Tag t;
  t.entry.assign(entry_length_, 0);
  // The tag takes four pages in a row: with next free page 20 its header goes to 20 and its root
  // to 22, and the next free page becomes 24.
  const std::uint32_t header_page = LoadLE32(header_.data() + 32);
  StoreLE32(t.entry.data(), header_page);
  std::memcpy(t.entry.data() + 4, name.data(), name.size());
  t.entry[version_ == 3 ? 37 : 15] = 0x10;
  t.entry[version_ == 3 ? 41 : 19] = 2;
  t.entry[version_ == 3 ? 42 : 20] = static_cast<std::uint8_t>(key_type);
  t.name = name;
  t.key_type = key_type;

  int key_len = KeyLengthOfType(key_type);
  // Zero means the type has no fixed key length, and the key is then as long as the field.
  if (key_len == 0)
    key_len = table_->GetIndexOwnerFieldLength(field_no);
  // Items are padded to whole 4-byte words, as dBase-level programs write them.
  const int item_len = (key_len + 4 + 3) / 4 * 4;
  const std::uint32_t root = header_page + 2;
  t.header.assign(kBlockSize, 0);
  StoreLE32(t.header.data(), root);
  StoreLE32(t.header.data() + 4, 2);
  t.header[8] = 0x10;
  t.header[9] = static_cast<std::uint8_t>(key_type);
  t.header[10] = 0x00;
  t.header[11] = 0x57;
  StoreLE16(t.header.data() + 12, static_cast<std::uint32_t>(key_len));
  // A key of 10 bytes needs 14 with its link and is padded to 16, which gives 1012 / 16 = 63 items
  // per node.
  StoreLE16(t.header.data() + 14, static_cast<std::uint32_t>((kBlockSize - 12) / item_len));
  StoreLE16(t.header.data() + 18, static_cast<std::uint32_t>(item_len));
  // 1 stands until the first key is stored, when TreeKeyStored turns it into 2.
  t.header[20] = 1;
  // Open reads 220 bytes at offset 24, so 219 characters leave a zero at the end.
  t.expression = Upper(expression.empty() ? field_name : expression).substr(0, 219);
  std::memcpy(t.header.data() + 24, t.expression.data(), t.expression.size());
  StoreLE32(t.header.data() + 248, root);
  // Offset 252 names the block allocated last for this tag, at first the root; CreateBlock
  // continues from it.
  StoreLE32(t.header.data() + 252, root);
  StoreToday(t.header.data() + 257);
  StoreLE32(header_.data() + 32, root + 2);

  tags_.push_back(std::move(t));
  const int tag_no = static_cast<int>(tags_.size()) - 1;
  expressions_.push_back(ParseExpression(expression.empty() ? field_name : expression));
  Evaluate(tags_.back(), tag_no);
  StoreLE16(header_.data() + 28, static_cast<std::uint32_t>(tags_.size()));
  RebuildThreads();

  WriteBlock(static_cast<int>(header_page), tags_.back().header);
  // A zeroed block is a valid empty leaf: no items, and no link behind them.
  WriteBlock(static_cast<int>(root), TBytes(kBlockSize, 0));
  // All entries are written, not just the new one, because RebuildThreads may have changed the
  // links of older tags. The file header with the new count follows last, after the blocks and
  // entries it refers to.
  for (int i = 0; i < static_cast<int>(tags_.size()); ++i) {
    WriteTagEntry(i, i == tag_no ? index_msg::kWriteMDXTag : index_msg::kMDXOpenTag);
  }
  WriteHeader();
}

// Removes the tag from the table but leaves its pages in the file, and the next free page does not
// move back. ZapIndex is what lays the file out afresh.
void TMDXFile::DeleteIndex(const std::string& tag_name) {
  ForgetNodes();
  std::string name = Upper(tag_name);
  if (static_cast<int>(name.size()) > NameLength())
    name.resize(NameLength());
  if (!GetIndexNameExists(name))
    throw EDatabaseError(Format(index_msg::kIndexNotFound, tag_name));
  const int old_count = static_cast<int>(tags_.size());
  // Goes backwards so that erasing does not shift tags still to be looked at, and erases from both
  // lists to keep them parallel.
  for (int i = old_count - 1; i >= 0; --i) {
    if (tags_[i].name == name) {
      tags_.erase(tags_.begin() + i);
      expressions_.erase(expressions_.begin() + i);
    }
  }
  // The links are tag numbers, and those behind the removed tag have moved down by one.
  RebuildThreads();
  for (int i = 0; i < static_cast<int>(tags_.size()); ++i)
    WriteTagEntry(i, index_msg::kMDXOpenTag);
  // Clear the slots that fell free, so no program finds a stale tag behind the count.
  TBytes zero(entry_length_, 0);
  for (int i = static_cast<int>(tags_.size()); i < old_count; ++i) {
    const std::uint64_t pos = 512 + static_cast<std::uint64_t>(entry_length_) * (i + 1);
    if (stream_->WriteAt(pos, zero.data(), zero.size()) != zero.size()) {
      throw EDatabaseError(index_msg::kMDXOpenTag);
    }
  }
  StoreLE16(header_.data() + 28, static_cast<std::uint32_t>(tags_.size()));
  WriteHeader();
}

// Empties all trees and packs the file: first the tag headers, then one empty root per tag. For
// three tags and base page B the headers go to B, B+2 and B+4, the roots to B+6, B+8 and B+10, and
// the next free page is B+12.
void TMDXFile::ZapIndex() {
  ForgetNodes();
  XB_ASSERT(stream_ != nullptr);
  const int n = static_cast<int>(tags_.size());
  const int base = BasePage();
  StoreLE32(header_.data() + 32, static_cast<std::uint32_t>(base + 4 * n));
  StoreLE32(header_.data() + 36, 0);
  StoreLE32(header_.data() + 40, 0);
  StoreToday(header_.data() + 44);
  // The table is read back and just the page numbers are patched, so slot 0 and the name links
  // survive.
  TBytes area(TagTableSize(), 0);
  if (stream_->ReadAt(512, area.data(), area.size()) != area.size()) {
    throw EDatabaseError(index_msg::kFileRead);
  }
  for (int i = 0; i < n; ++i) {
    Tag& t = tags_[i];
    const std::uint32_t header_page = static_cast<std::uint32_t>(base + 2 * i);
    const std::uint32_t root = static_cast<std::uint32_t>(base + 2 * n + 2 * i);
    StoreLE32(t.entry.data(), header_page);
    const std::size_t at = static_cast<std::size_t>(entry_length_) * (i + 1);
    if (at + 4 <= area.size())
      StoreLE32(area.data() + at, header_page);
    StoreLE32(t.header.data(), root);
    StoreLE32(t.header.data() + 4, 2);
    StoreLE32(t.header.data() + 248, root);
    StoreLE32(t.header.data() + 252, root);
    t.header[20] = 1;
    StoreToday(t.header.data() + 257);
  }
  // The rest of the first page behind the 47 header bytes is kept as the file has it.
  TBytes first(512, 0);
  if (stream_->ReadAt(0, first.data(), first.size()) < 47)
    throw EDatabaseError(index_msg::kMDXOpen);
  std::memcpy(first.data(), header_.data(), 47);
  if (stream_->WriteAt(0, first.data(), first.size()) != first.size()) {
    throw EDatabaseError(index_msg::kWriteMDXHeader);
  }
  if (stream_->WriteAt(512, area.data(), area.size()) != area.size()) {
    throw EDatabaseError(index_msg::kWriteMDXIndexTags);
  }
  // The position runs on from the headers into the roots without a reset, so both loops must
  // follow the order in which the page numbers were given out above.
  std::uint64_t pos = static_cast<std::uint64_t>(base) * 512;
  for (int i = 0; i < n; ++i, pos += kBlockSize) {
    if (stream_->WriteAt(pos, tags_[i].header.data(), kBlockSize) !=
        static_cast<std::size_t>(kBlockSize)) {
      throw EDatabaseError(index_msg::kWriteMDXIndexHeaders);
    }
  }
  const TBytes zero(kBlockSize, 0);
  for (int i = 0; i < n; ++i, pos += kBlockSize) {
    if (stream_->WriteAt(pos, zero.data(), kBlockSize) != static_cast<std::size_t>(kBlockSize)) {
      throw EDatabaseError(index_msg::kWriteMDXRootPages);
    }
  }
  // Here pos equals (base + 4 * n) * 512, exactly the next free page stored in the header, and the
  // old nodes behind it are cut off.
  stream_->Truncate(pos);
}

// ---------------------------------------------------------------- keys

int TMDXFile::Compare(const std::uint8_t* key1, const std::uint8_t* key2, char key_type,
                      int key_len) {
  // The result is for ascending order; TreeCompare reverses it for descending tags.
  switch (key_type) {
    case 'C':
      return CompareChars(key1, key2, key_len);
    case 'I':
      return CompareBytes(key1, key2, 4);
    case 'N': {
      // A damaged tag may announce numeric keys shorter than the 12 bytes the encoding
      // needs; the missing digits count as zeros instead of being read past the key.
      if (key_len >= static_cast<int>(sizeof(TDBaseNumeric::Bytes)))
        return CompareDBaseNumeric(key1, key2);
      TDBaseNumeric a, b;
      // A negative length would turn into a huge size when converted, so it is raised to 0.
      const std::size_t n = static_cast<std::size_t>(std::max(key_len, 0));
      std::memcpy(a.Bytes, key1, n);
      std::memcpy(b.Bytes, key2, n);
      return CompareDBaseNumeric(a.Bytes, b.Bytes);
    }
    case 'D': {
      const double a = LoadLEDouble(key1), b = LoadLEDouble(key2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case '+':
    case 'O':
    case '@':
      XB_ASSERT_MSG(version_ == 3, Format(index_msg::kDBaseVIIOnlyType, key_type));
      // The dBase 7 encodings of integers, doubles and time stamps are big-endian with
      // the sign handled so that they order bytewise like the values they hold.
      return CompareBytes(key1, key2, key_type == '+' ? 4 : 8);
    default:
      throw EDatabaseError(Format(index_msg::kUnknownKeyType, key_type));
  }
}

int TMDXFile::TreeCompare(int tag_no, const std::uint8_t* key1, const std::uint8_t* key2) {
  // Called for every key a search, insert or sort looks at: one tag look-up, no virtual
  // calls.
  const Tag& t = TagAt(tag_no);
  // The key length is taken straight from the header of the tag already found, which saves
  // KeyLen's second range check.
  const int c = TMDXFile::Compare(key1, key2, t.key_type, LoadLE16(t.header.data() + 12));
  return (t.header[8] & 0x08) != 0 ? -c : c;  // descending
}
int TMDXFile::TreeKeyLength(int tag_no) {
  return KeyLen(tag_no);
}
bool TMDXFile::TreeUnique(int tag_no) {
  return GetIndexIsUnique(tag_no);
}
std::int32_t TMDXFile::TreeRoot(int tag_no) {
  return Root(tag_no);
}

// The root is stored twice, at offsets 0 and 248, and the two are kept equal. The header is
// written at once so that the file does not go on pointing to the old root.
void TMDXFile::TreeSetRoot(int tag_no, std::int32_t block_no) {
  Tag& t = TagAt(tag_no);
  StoreLE32(t.header.data(), static_cast<std::uint32_t>(block_no));
  StoreLE32(t.header.data() + 248, static_cast<std::uint32_t>(block_no));
  WriteIndexHeader(tag_no);
}

// Called when a key has been stored. After the first call both bytes have their final values, so
// later calls cost no write.
void TMDXFile::TreeKeyStored(int tag_no) {
  Tag& t = TagAt(tag_no);
  if (t.header[20] == 1 || t.header[246] != 1) {
    if (t.header[20] == 1)
      t.header[20] = 2;
    t.header[246] = 1;
    WriteIndexHeader(tag_no);
  }
}

std::int32_t TMDXFile::TreeNewBlock(int tag_no) {
  std::int32_t block_no = 0;
  TBytes block;
  CreateBlock(tag_no, block_no, block);
  // Writing the block at once extends the file over the pages just reserved, and it can be read as
  // an empty leaf before the tree code fills it.
  WriteBlock(block_no, block);
  return block_no;
}

void TMDXFile::TreeReadNode(int tag_no, std::int32_t block_no, TIndexNode& node) {
  // The member buffer is reused from call to call and overwritten by the next read, so the keys
  // are copied into the node.
  TBytes& block = read_block_;
  ReadBlock(block_no, block);
  const int key_len = KeyLen(tag_no);
  const int item_len = ItemLen(tag_no);
  const int count = static_cast<int>(LoadLE32(block.data()));
  // Bounded by division: a count from a damaged node would overflow the product.
  XB_ASSERT_MSG(count >= 0 && count <= (kBlockSize - 12) / item_len,
                Format("MDX node %d holds %d entries", block_no, count));
  node.BlockNo = block_no;
  // Kept as found so that TreeWriteNode can put the same value back.
  node.Extra = static_cast<std::int32_t>(LoadLE32(block.data() + 4));
  node.Root = block_no == Root(tag_no);
  // The word behind the last item decides the kind of node: 0 for a leaf, otherwise the last
  // child. With 3 items of 16 bytes it lies at 8 + 48 = 56. The count check above keeps this read
  // inside the block.
  const std::int32_t after =
      static_cast<std::int32_t>(LoadLE32(block.data() + 8 + count * item_len));
  node.Leaf = after == 0;
  // An inner node has one child more than keys, so it gets an extra entry without a key at the
  // end.
  node.Entries.resize(count + (node.Leaf ? 0 : 1));
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = block.data() + 8 + i * item_len;
    TIndexNodeEntry& e = node.Entries[i];
    e.HasKey = true;
    e.Key.assign(p + 4, p + 4 + key_len);
    if (node.Leaf) {
      e.RecNo = static_cast<std::int32_t>(LoadLE32(p));
      e.Child = 0;
    } else {
      e.RecNo = 0;
      e.Child = static_cast<std::int32_t>(LoadLE32(p));
    }
  }
  if (!node.Leaf) {
    TIndexNodeEntry& last = node.Entries[count];
    last.HasKey = false;
    last.Key.clear();
    last.RecNo = 0;
    last.Child = after;
  }
}

bool TMDXFile::TreeNodeFits(int tag_no, const TIndexNode& node) {
  // The keyless last entry of an inner node is left out of the count, since its link has room
  // reserved behind the items.
  const int keyed = static_cast<int>(node.Entries.size()) - (node.Leaf ? 0 : 1);
  return keyed <= MaxKeys(tag_no);
}

void TMDXFile::TreeWriteNode(int tag_no, const TIndexNode& node) {
  const int key_len = KeyLen(tag_no);
  const int item_len = ItemLen(tag_no);
  const int keyed = static_cast<int>(node.Entries.size()) - (node.Leaf ? 0 : 1);
  XB_ASSERT_MSG(keyed >= 0 && keyed <= MaxKeys(tag_no), Format("MDX node with %d keys", keyed));
  // Starting from zeros matters: in a leaf the word behind the last item must be 0, or the block
  // would be read back as an inner node.
  TBytes block(kBlockSize, 0);
  StoreLE32(block.data(), static_cast<std::uint32_t>(keyed));
  StoreLE32(block.data() + 4, static_cast<std::uint32_t>(node.Extra));
  for (int i = 0; i < keyed; ++i) {
    const TIndexNodeEntry& e = node.Entries[i];
    XB_ASSERT(e.HasKey && static_cast<int>(e.Key.size()) == key_len);
    std::uint8_t* p = block.data() + 8 + i * item_len;
    StoreLE32(p, static_cast<std::uint32_t>(node.Leaf ? e.RecNo : e.Child));
    std::memcpy(p + 4, e.Key.data(), key_len);
  }
  if (!node.Leaf) {
    // A last child of 0 would make the node read back as a leaf, with child pages taken for record
    // numbers.
    XB_ASSERT(!node.Entries.back().HasKey && node.Entries.back().Child != 0);
    StoreLE32(block.data() + 8 + keyed * item_len,
              static_cast<std::uint32_t>(node.Entries.back().Child));
  }
  WriteBlock(node.BlockNo, block);
}

// ---------------------------------------------------------------- walking

void TMDXFile::CheckPathByEntries(PDBFLinkedListEntry from, PDBFLinkedListEntry to,
                                  std::vector<PDBFLinkedListEntry>& list, int tag_no) {
  // Walks leaf by leaf and reports every leaf reached twice (a cycle in the tree) as a
  // pair of paths: the earlier visit and the current one.
  std::vector<PDBFLinkedListEntry> seen;
  // Works on a copy, so the caller's path keeps its position.
  TDBFPath p(CloneLinkedList(LinkedListLeaf(from)));
  const PDBFLinkedListEntry last = LinkedListLeaf(to);
  try {
    for (std::size_t steps = 0;; ++steps) {
      bool again = false;
      for (PDBFLinkedListEntry s : seen) {
        if (s->BlockNo == p->BlockNo) {
          // The copies put into the list are not freed here and pass to the caller. The walk stops
          // at the first repeated leaf, because from there on it would go round again, so one call
          // adds at most one pair.
          list.push_back(CloneLinkedList(s));
          list.push_back(CloneLinkedList(p.get()));
          again = true;
          break;
        }
      }
      if (again)
        break;
      seen.push_back(CloneLinkedList(p.get()));
      // Tested after the leaf is remembered; when both paths name the same leaf, the walk ends
      // without reading a node.
      if (p->BlockNo == last->BlockNo)
        break;
      TIndexNode n;
      TreeReadNode(tag_no, p->BlockNo, n);
      // Placed on the last entry so that the next step leaves this leaf. If IncEntryNo cannot move
      // before the end leaf was reached, the two paths are not connected in this direction and an
      // error is raised.
      p->EntryNo = static_cast<int>(n.Entries.size()) - 1;
      if (!IncEntryNo(p.get(), tag_no))
        throw EDatabaseError(index_msg::kIncEntryNoError);
    }
  } catch (...) {
    // The remembered copies are plain pointers and must be freed on this path too, before the
    // exception goes on.
    for (PDBFLinkedListEntry& s : seen)
      FreeLinkedList(s);
    throw;
  }
  for (PDBFLinkedListEntry& s : seen)
    FreeLinkedList(s);
}

}  // namespace xb
