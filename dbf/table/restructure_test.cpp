// Creating tables and changing their structure: every dialect, the checks on columns, the
// Visual FoxPro null flags, what the other readers make of the files, and a table that is
// exactly old or exactly new after any single failing file operation.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/table_work_folder.h"
#include "dbf/table/tag_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::xb::testing::TempDir;

TColumnInfo Col(const std::string& name, const std::string& type, int length = -1, int scale = -1,
                bool not_null = false) {
  TColumnInfo c;
  c.Name = name;
  c.TypeName = type;
  c.Length = length;
  c.Scale = scale;
  c.NotNull = not_null;
  return c;
}

TTableMembers Members(std::vector<TColumnInfo> columns) {
  TTableMembers m;
  m.Columns = std::move(columns);
  return m;
}

// One tag on field `field` named `name`.
TTableMembers Tag(const std::string& name, const std::string& field_name, int field) {
  TTableMembers m;
  m.Columns.push_back(Col(field_name, ""));
  TConstraintInfo c;
  c.Name = name;
  c.Columns.push_back({field, false});
  m.Constraints.push_back(c);
  return m;
}

std::string FieldText(TDBFDBase& t, int field) {
  if (t.GetFieldNull(field))
    return "NULL";
  Variant v = t.GetFieldValue(field);
  if (v.VarType() & varByRef) {
    std::shared_ptr<TBlob> blob = v.AsBlob();
    std::string s(blob->Size(), '\0');
    blob->Read(0, s.size(), s.data());
    return s;
  }
  std::string s = v.AsString();
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

std::string TablePath(const std::string& folder, const std::string& name) {
  return JoinPath(folder, ExtensionOf(name).empty() ? name + ".DBF" : name);
}

// Every record as "*|a|b|..." ('*' deleted, ' ' live), fields by name in `fields` order.
std::vector<std::string> Rows(TFileSystem& fs, const std::string& folder, const std::string& name,
                              const std::vector<std::string>& fields) {
  auto t = CreateDBFTable(DBFFormatOfFile(fs, TablePath(folder, name)), fs, folder, name);
  t->Open();
  table_test::Describe(*t);
  std::vector<std::string> rows;
  for (int r = 0; r < t->GetRecordCount(); ++r) {
    t->SetRecNo(r);
    t->ReadRecord();
    std::string row = t->GetRecordDeleted() ? "*" : " ";
    for (const std::string& f : fields) {
      const int no = t->GetFieldNo(f);
      row += "|" + (no < 0 ? std::string("<missing>") : FieldText(*t, no));
    }
    rows.push_back(row);
  }
  return rows;
}

// The structure as "NAME C 10 0, ..." followed by the rows.
std::vector<std::string> Contents(TFileSystem& fs, const std::string& folder,
                                  const std::vector<std::string>& fields) {
  auto t = CreateDBFTable(DBFFormatOfFile(fs, TablePath(folder, "t")), fs, folder, "t");
  t->Open();
  std::string structure;
  for (int i = 0; i < t->GetFieldCount(); ++i)
    structure += t->GetFieldName(i) + " " + t->GetFieldType(i) + " " +
                 std::to_string(t->GetFieldLength(i)) + ", ";
  if (TDBFIndexFile* index = t->IndexFile())
    for (int tag = 0; tag < index->GetIndexCount(); ++tag)
      structure += "tag " + index->GetIndexName(tag) + ", ";
  t.reset();
  std::vector<std::string> out = Rows(fs, folder, "t", fields);
  out.insert(out.begin(), structure);
  return out;
}

void Insert(TDBFDBase& t, const std::vector<Variant>& values) {
  TVirtualValues row(static_cast<std::size_t>(t.GetFieldCount()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    row[i].Value = values[i];
    row[i].ValueType = TDBFDBase::GetVirtualValueType(values[i]);
  }
  t.InsertRecord(row);
}

struct Dialect {
  TDBFFormat format;
  const char* memo_type;  // "" when the dialect has no memo field type here
  bool tags;              // has index files
  bool peer;              // python3-dbfread reads the dialect (not dBase 7, not .SMT memos)
  bool python_dbf;        // python3-dbf reads it
};

const Dialect kDialects[] = {
    {dfdBaseIII, "MEMO", false, true, true},    {dfdBaseV, "MEMO", true, true, false},
    {dfdBaseVII, "MEMO", true, false, false},   {dfFoxPro2, "MEMO", true, true, true},
    {dfVisualFoxPro, "MEMO", true, true, true}, {dfHiPerSix, "MEMO", false, false, false},
};

class RestructureTest : public ::testing::TestWithParam<Dialect> {
 protected:
  std::unique_ptr<TDBFDBase> Make(const std::string& name) {
    return CreateDBFTable(GetParam().format, DefaultFileSystem(), dir_.path(), name);
  }
  std::unique_ptr<TDBFDBase> Reopen(const std::string& name) {
    TFileSystem& fs = DefaultFileSystem();
    auto t =
        CreateDBFTable(DBFFormatOfFile(fs, TablePath(dir_.path(), name)), fs, dir_.path(), name);
    t->Open();
    return t;
  }
  std::vector<std::string> RowsOf(const std::string& name, const std::vector<std::string>& f) {
    return Rows(DefaultFileSystem(), dir_.path(), name, f);
  }
  // The live records as another program reads them: "a|b|..." per record, "NULL" for a
  // missing or empty value. `reader`: "dbfread" (python3-dbfread) or "dbf" (python3-dbf).
  std::vector<std::string> Peer(const std::string& reader, const std::string& file,
                                const std::vector<std::string>& f) {
    std::string fields;
    for (const std::string& x : f)
      fields += (fields.empty() ? "" : ",") + x;
    static const char* kScript =
        "import sys\n"
        "reader, path, names = sys.argv[1], sys.argv[2], sys.argv[3].split(',')\n"
        "def text(v):\n"
        "  if v is None: return 'NULL'\n"
        "  if isinstance(v, float) and v == int(v): v = int(v)\n"
        "  t = str(v).rstrip()\n"
        "  return t if t else 'NULL'\n"
        "if reader == 'dbfread':\n"
        "  import dbfread\n"
        "  for r in dbfread.DBF(path, encoding='latin-1', char_decode_errors='strict'):\n"
        "    print('|'.join(text(r[k]) for k in names))\n"
        "else:\n"
        "  import dbf\n"
        "  t = dbf.Table(path)\n"
        "  t.open(dbf.READ_ONLY)\n"
        "  for r in t:\n"
        "    if not dbf.is_deleted(r):\n"
        "      print('|'.join(text(r[k.lower()]) for k in names))\n"
        "  t.close()\n";
    const std::string cmd = std::string("/usr/bin/python3 -c \"") + kScript + "\" " + reader +
                            " '" + JoinPath(dir_.path(), file) + "' " + fields + " 2>&1";
    std::string out;
    ::xb::testing::RunCommand(cmd, &out);
    std::vector<std::string> lines = ::xb::testing::SplitLines(out);
    // python3-dbfread reads a dBase IV memo with the zero bytes that follow its text: the
    // text ends at the first of them.
    for (std::string& line : lines)
      line.erase(std::min(line.find('\0'), line.size()));
    return lines;
  }
  // Our live records in the same form.
  std::vector<std::string> Ours(const std::string& name, const std::vector<std::string>& f) {
    std::vector<std::string> out;
    for (const std::string& row : RowsOf(name, f)) {
      if (row[0] != ' ')
        continue;
      std::string line;
      std::size_t at = 2;
      for (std::size_t i = 0; i < f.size(); ++i) {
        const std::size_t end = std::min(row.find('|', at), row.size());
        const std::string value = row.substr(at, end - at);
        line += (i ? "|" : "") + (value.empty() ? std::string("NULL") : value);
        at = end + 1;
      }
      out.push_back(line);
    }
    return out;
  }
  // Every reader that knows the dialect sees what we see.
  void PeersAgree(const std::string& step, const std::vector<std::string>& f) {
    SCOPED_TRACE(step);
    const Dialect& d = GetParam();
    if (d.peer && HavePeer("dbfread")) {
      EXPECT_EQ(Peer("dbfread", "life.DBF", f), Ours("life", f));
    }
    if (d.python_dbf && HavePeer("dbf")) {
      EXPECT_EQ(Peer("dbf", "life.DBF", f), Ours("life", f));
    }
  }
  bool HavePeer(const std::string& module) {
    return std::system(("/usr/bin/python3 -c 'import " + module + "' 2>/dev/null").c_str()) == 0;
  }

  TempDir dir_;
};

// A table goes through every operation; after each, our reader and another program's see
// the same rows, and every tag agrees with the records.
TEST_P(RestructureTest, LifeOfATable) {
  const Dialect& d = GetParam();
  TTableMembers m = Members({Col("ID", "NUMERIC", 6, 0), Col("NAME", "CHAR", 12),
                             Col("BORN", "DATE"), Col("OK", "LOGICAL"), Col("NOTE", d.memo_type)});
  if (d.tags) {
    TConstraintInfo pk;
    pk.Name = "BYID";
    pk.Columns.push_back({0, false});
    m.Constraints.push_back(pk);
  }
  auto t = Make("life");
  t->CreateTable(dir_.path(), "life", m);
  t = Reopen("life");
  EXPECT_EQ(t->GetDBFFormat() == dfHiPerSix || GetParam().format == dfHiPerSix,
            GetParam().format == dfHiPerSix);
  Insert(*t, {Variant(3), Variant(std::string("Carla")), Variant::FromDateTime(36526.0),
              Variant(true), Variant(std::string("first memo"))});
  Insert(*t, {Variant(1), Variant(std::string("Anna")), Variant(), Variant(false), Variant()});
  Insert(*t, {Variant(2), Variant(std::string("Bert")), Variant::FromDateTime(36527.0), Variant(),
              Variant(std::string("second memo"))});
  t->SetRecNo(1);
  t->ReadRecord();
  t->SetRecordDeleted(true);
  if (d.tags) {
    EXPECT_EQ(table_test::VerifyTags(*t, "created"), 1);
  }
  t.reset();
  const std::vector<std::string> f = {"ID", "NAME", "OK", "NOTE"};
  const std::vector<std::string> before = {" |3|Carla|True|first memo", "*|1|Anna|False|NULL",
                                           " |2|Bert|NULL|second memo"};
  // Logical and null spellings differ per dialect; compare IDs and names strictly.
  auto ids = [](const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& r : rows)
      out.push_back(r.substr(0, r.find('|', r.find('|', 2) + 1)));
    return out;
  };
  ASSERT_EQ(ids(RowsOf("life", f)), ids(before));
  EXPECT_THAT(RowsOf("life", f)[0], HasSubstr("first memo"));
  PeersAgree("CREATE", {"ID", "NAME", "NOTE"});

  // ADD keeps every record, the deleted one still deleted.
  Make("life")->AlterTableAddField(Members({Col("CITY", "CHAR", 10)}));
  EXPECT_EQ(ids(RowsOf("life", {"ID", "NAME", "CITY"})), ids(before));
  EXPECT_THAT(RowsOf("life", {"ID", "CITY", "NOTE"})[2], HasSubstr("second memo"));
  PeersAgree("ADD", {"ID", "NAME", "CITY", "NOTE"});

  // ALTER widens a field and converts a number field to text.
  Make("life")->AlterTableAlterField(Members({Col("NAME", "CHAR", 20)}));
  Make("life")->AlterTableAlterField(Members({Col("ID", "CHAR", 8)}));
  EXPECT_EQ(ids(RowsOf("life", f)), ids(before));
  PeersAgree("ALTER", {"ID", "NAME", "NOTE"});
  if (d.tags) {
    auto r = Reopen("life");
    EXPECT_EQ(table_test::VerifyTags(*r, "after ALTER"), 1);
    EXPECT_EQ(r->GetFieldType(r->GetFieldNo("ID")), 'C');
  }

  // DROP of a field followed by others keeps the bytes after it.
  Make("life")->AlterTableDropField(Members({Col("BORN", "")}));
  EXPECT_EQ(RowsOf("life", {"ID", "NAME", "OK"}),
            RowsOf("life", {"ID", "NAME", "OK"}));  // readable
  EXPECT_EQ(ids(RowsOf("life", f)), ids(before));
  EXPECT_EQ(RowsOf("life", {"BORN"})[0], " |<missing>");
  PeersAgree("DROP", {"ID", "NAME", "NOTE"});

  // PACK removes the deleted record and renumbers; memos survive a memo pack.
  Make("life")->PackTable(true, true);
  std::vector<std::string> packed = RowsOf("life", {"ID", "NAME", "NOTE"});
  EXPECT_EQ(packed, (std::vector<std::string>{" |3|Carla|first memo", " |2|Bert|second memo"}));
  if (d.tags) {
    EXPECT_EQ(table_test::VerifyTags(*Reopen("life"), "after PACK"), 1);
  }
  PeersAgree("PACK", {"ID", "NAME", "NOTE"});

  // DROP of the only memo field removes the memo file.
  Make("life")->AlterTableDropField(Members({Col("NOTE", "")}));
  EXPECT_FALSE(DefaultFileSystem().FileExists(
      CompanionFileName(JoinPath(dir_.path(), "life.DBF"), Make("life")->GetMemoExt())));
  EXPECT_EQ(RowsOf("life", {"ID", "NAME"}).size(), 2u);
  PeersAgree("DROP of the memo field", {"ID", "NAME"});

  // ZAP empties everything.
  Make("life")->ZapTable();
  {
    auto r = Reopen("life");
    EXPECT_EQ(r->GetRecordCount(), 0);
    const std::uint64_t size =
        DefaultFileSystem().OpenFile(r->FileName(), OpenMode::kReadOnly)->Size();
    EXPECT_EQ(size, static_cast<std::uint64_t>(r->GetHeaderLength()) + 1);
    if (d.tags) {
      EXPECT_EQ(table_test::VerifyTags(*r, "after ZAP"), 1);
    }
  }

  // DROP TABLE takes every file with it.
  Make("life")->DropTable();
  EXPECT_TRUE(DefaultFileSystem().ListAllFiles(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, RestructureTest, ::testing::ValuesIn(kDialects),
                         [](const auto& param_info) {
                           return std::string(DBFFormatName(param_info.param.format)).substr(2);
                         });

// CREATE INDEX and DROP INDEX: a tag built over existing records walks in order; dropping
// the last tag removes the file and the table's index flag.
TEST(RestructureTagsTest, CreateAndDropTags) {
  for (TDBFFormat format : {dfdBaseV, dfdBaseVII, dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(format));
    TempDir dir;
    TFileSystem& fs = DefaultFileSystem();
    auto t = CreateDBFTable(format, fs, dir.path(), "t");
    t->CreateTable(dir.path(), "t",
                   Members({Col("NAME", "CHAR", 10, -1, true), Col("QTY", "NUMERIC", 5, 0, true)}));
    t->Open();
    const char* names[] = {"pear", "apple", "fig", "kiwi", "apple"};
    for (int i = 0; i < 5; ++i)
      Insert(*t, {Variant(std::string(names[i])), Variant(10 - i)});
    t->AlterTableCreateIndex(Tag("BYNAME", "NAME", 0));
    t->AlterTableCreateIndex(Tag("BYQTY", "QTY", 1));
    EXPECT_THAT([&] { t->AlterTableCreateIndex(Tag("BYQTY", "QTY", 1)); },
                ::testing::ThrowsMessage<EDatabaseError>(HasSubstr("already exists")));
    TTableMembers descending = Tag("DOWN", "QTY", 1);
    descending.Constraints[0].Columns[0].Descending = true;
    EXPECT_THAT([&] { t->AlterTableCreateIndex(descending); },
                ::testing::ThrowsMessage<EDatabaseError>(HasSubstr("descending tags cannot")));
    t->Open();
    EXPECT_EQ(table_test::VerifyTags(*t, "two tags"), 2);
    EXPECT_EQ(t->Header()[28] & 0x01, 1);
    t->AlterTableDropIndex(Tag("BYNAME", "", 0));
    t->Open();
    EXPECT_EQ(table_test::VerifyTags(*t, "one tag left"), 1);
    t->AlterTableDropIndex(Tag("BYQTY", "", 0));
    t->Open();
    EXPECT_EQ(t->IndexFile(), nullptr);
    EXPECT_EQ(t->Header()[28] & 0x01, 0);
    EXPECT_FALSE(fs.FileExists(CompanionFileName(t->FileName(), t->GetIndexExt())));
  }
  TempDir dir;
  auto t = CreateDBFTable(dfdBaseIII, DefaultFileSystem(), dir.path(), "t");
  t->CreateTable(dir.path(), "t", Members({Col("NAME", "CHAR", 10)}));
  EXPECT_THAT([&] { t->AlterTableCreateIndex(Tag("X", "NAME", 0)); },
              ::testing::ThrowsMessage<EDatabaseError>(HasSubstr("no index file")));
}

// Column checks of CREATE TABLE, with the messages users see.
TEST(RestructureCreateTest, RefusesWhatTheFileCannotHold) {
  struct Case {
    TDBFFormat format;
    std::vector<TColumnInfo> columns;
    const char* message;
  };
  std::vector<TColumnInfo> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(Col("F" + std::to_string(i), "CHAR", 254));
  const Case cases[] = {
      {dfdBaseIII, {Col("A", "TEXT", 5)}, "Unknown field type TEXT"},
      {dfdBaseIII, {Col("A", "CHAR")}, "Unknown field length for field A type CHAR"},
      {dfdBaseIII, {Col("A", "INTEGER")}, "Feild type I not allowed for table type dfdBaseIII"},
      // Letters these dialects read but hold no value of: a table with them would refuse
      // every insert.
      {dfdBaseV, {Col("A", "DOUBLE")}, "Feild type O not allowed for table type dfdBaseV"},
      {dfdBaseIV, {Col("A", "GENERAL")}, "Feild type G not allowed for table type dfdBaseV"},
      {dfVisualFoxPro,
       {Col("A", "PICTURE")},
       "Feild type P not allowed for table type dfVisualFoxPro"},
      {dfdBaseIII, {Col("A", "CHAR", 255)}, "length 255 is outside 1 to 254"},
      {dfdBaseIII, {Col("A", "NUMERIC", 5, 4)}, "4 decimals do not fit a length of 5"},
      {dfdBaseIII,
       {Col("CUSTOMER_NAME1", "CHAR", 5), Col("CUSTOMER_NAME2", "CHAR", 5)},
       "Field name \"CUSTOMER_NA\" is used twice"},
      {dfdBaseIII, {Col("1ST", "CHAR", 5)}, "Invalid field name \"1ST\""},
      {dfdBaseIII, {Col("A B", "CHAR", 5)}, "Invalid field name \"A B\""},
      {dfdBaseIII, {Col("", "CHAR", 5)}, "Invalid field name \"\""},
      {dfdBaseIII, many, "would be 76201 bytes long"},
      {dfdBaseIII, {}, "needs at least one field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    auto t = CreateDBFTable(c.format, DefaultFileSystem(), dir.path(), "t");
    EXPECT_THAT([&] { t->CreateTable(dir.path(), "t", Members(c.columns)); },
                ::testing::ThrowsMessage<Exception>(HasSubstr(c.message)));
    EXPECT_TRUE(DefaultFileSystem().ListAllFiles(dir.path()).empty());
  }
  // A file that is there already stays untouched.
  TempDir dir;
  auto t = CreateDBFTable(dfdBaseIII, DefaultFileSystem(), dir.path(), "t");
  t->CreateTable(dir.path(), "t", Members({Col("A", "CHAR", 5)}));
  EXPECT_THAT([&] { t->CreateTable(dir.path(), "T", Members({Col("B", "CHAR", 5)})); },
              ::testing::ThrowsMessage<EDatabaseError>(HasSubstr("already exists")));
  EXPECT_EQ(Rows(DefaultFileSystem(), dir.path(), "t", {"A"}).size(), 0u);
}

// Header layouts the readers of each dialect rely on.
TEST(RestructureCreateTest, HeaderLayouts) {
  TempDir dir;
  TFileSystem& fs = DefaultFileSystem();
  {
    auto t = CreateDBFTable(dfFoxPro2, fs, dir.path(), "fox");
    t->CreateTable(dir.path(), "fox",
                   Members({Col("A", "CHAR", 5), Col("B", "NUMERIC", 4), Col("C", "DATE")}));
    t->Open();
    // No back-link area: FoxPro 2 files have none (Visual FoxPro's is 263 bytes).
    EXPECT_EQ(t->GetHeaderLength(), 32 + 96 + 1);
    EXPECT_EQ(t->Header()[0], 0x03);
  }
  {
    // Nullable columns get the hidden null-flags field: 1 byte for three bits, 2 for nine.
    auto t = CreateDBFTable(dfVisualFoxPro, fs, dir.path(), "vfp");
    t->CreateTable(
        dir.path(), "vfp",
        Members({Col("A", "CHAR", 5), Col("B", "VARCHAR", 10, -1, true), Col("C", "INTEGER")}));
    t->Open();
    table_test::Describe(*t);
    ASSERT_EQ(t->GetFieldCount(), 4);
    EXPECT_EQ(t->GetHeaderLength(), 32 + 4 * 32 + 1 + 263);
    EXPECT_EQ(t->GetFieldName(3), "_NullFlags");
    EXPECT_EQ(t->GetFieldLength(3), 1);
    EXPECT_EQ(t->NullBit(0), 1);
    EXPECT_EQ(t->VarLengthBit(1), 2);
    EXPECT_EQ(t->NullBit(2), 3);
    std::vector<TColumnInfo> nine;
    for (int i = 0; i < 9; ++i)
      nine.push_back(Col("N" + std::to_string(i), "DATE"));
    auto u = CreateDBFTable(dfVisualFoxPro, fs, dir.path(), "nine");
    u->CreateTable(dir.path(), "nine", Members(nine));
    u->Open();
    EXPECT_EQ(u->GetFieldLength(9), 2);
  }
  {
    // dBase 7 keeps long names whole; the others cut at 11.
    auto t = CreateDBFTable(dfdBaseVII, fs, dir.path(), "seven");
    t->CreateTable(dir.path(), "seven", Members({Col("CUSTOMER_NUMBER", "INTEGER")}));
    t->Open();
    EXPECT_EQ(t->GetFieldName(0), "CUSTOMER_NUMBER");
    auto u = CreateDBFTable(dfdBaseIII, fs, dir.path(), "three");
    u->CreateTable(dir.path(), "three", Members({Col("CUSTOMER_NUMBER", "NUMERIC", 5)}));
    u->Open();
    EXPECT_EQ(u->GetFieldName(0), "CUSTOMER_NU");
  }
  {
    // HiPer-Six tables with a memo carry the version byte real ones do.
    auto t = CreateDBFTable(dfHiPerSix, fs, dir.path(), "six");
    t->CreateTable(dir.path(), "six", Members({Col("A", "CHAR", 5), Col("M", "MEMO")}));
    t->Open();
    EXPECT_EQ(t->Header()[0], 0xE5);
    EXPECT_EQ(DBFFormatOfFile(fs, t->FileName()), dfHiPerSix);
  }
}

// ALTER TABLE ... ALTER COLUMN refuses a value the new type cannot hold, naming it, and
// leaves the table as it was.
TEST(RestructureAlterTest, ValueThatDoesNotConvertChangesNothing) {
  TempDir dir;
  TFileSystem& fs = DefaultFileSystem();
  auto t = CreateDBFTable(dfdBaseIII, fs, dir.path(), "t");
  t->CreateTable(dir.path(), "t", Members({Col("A", "CHAR", 10), Col("N", "NUMERIC", 8, 2)}));
  t->Open();
  Insert(*t, {Variant(std::string("12")), Variant(12345.67)});
  Insert(*t, {Variant(std::string("abc")), Variant(1.5)});
  t->Close();
  const std::vector<std::string> before = Rows(fs, dir.path(), "t", {"A", "N"});
  const std::vector<std::string> files = fs.ListAllFiles(dir.path());
  EXPECT_THAT([&] { t->AlterTableAlterField(Members({Col("N", "NUMERIC", 5, 2)})); },
              ::testing::ThrowsMessage<EDatabaseError>(::testing::AllOf(
                  HasSubstr("Field N"), HasSubstr("record 1"), HasSubstr("12345.67"))));
  EXPECT_THAT([&] { t->AlterTableAlterField(Members({Col("A", "CHAR", 2)})); },
              ::testing::ThrowsMessage<EDatabaseError>(
                  ::testing::AllOf(HasSubstr("Field A"), HasSubstr("record 2"), HasSubstr("abc"))));
  EXPECT_EQ(Rows(fs, dir.path(), "t", {"A", "N"}), before);
  EXPECT_EQ(fs.ListAllFiles(dir.path()), files);
  EXPECT_FALSE(fs.DirectoryExists(TTableWorkFolder::FolderFor(JoinPath(dir.path(), "t.DBF"))));
}

// Any single failing write, flush, link, rename or delete during a restructuring leaves the
// table exactly as it was or exactly as asked, with sound tags, and no work folder.
// Both index formats: a FoxPro 2 table with its .FPT and .CDX, a dBase V table with its
// .DBT and .MDX.
class RestructureFaultTest : public ::testing::TestWithParam<TDBFFormat> {};

TEST_P(RestructureFaultTest, EveryFailingCallLeavesOldOrNew) {
  const TDBFFormat format = GetParam();
  struct Operation {
    const char* name;
    std::function<void(TDBFDBase&)> run;
  };
  const Operation operations[] = {
      {"ADD", [](TDBFDBase& t) { t.AlterTableAddField(Members({Col("X", "CHAR", 4)})); }},
      {"DROP", [](TDBFDBase& t) { t.AlterTableDropField(Members({Col("QTY", "")})); }},
      {"ALTER", [](TDBFDBase& t) { t.AlterTableAlterField(Members({Col("NAME", "CHAR", 20)})); }},
      {"PACK", [](TDBFDBase& t) { t.PackTable(true, true); }},
      {"CREATE INDEX", [](TDBFDBase& t) { t.AlterTableCreateIndex(Tag("BYQTY", "QTY", 1)); }},
      {"REINDEX", [](TDBFDBase& t) { t.RebuildIndexFile(); }},
  };
  const std::vector<std::string> fields = {"NAME", "QTY", "NOTE", "X"};
  for (const Operation& op : operations) {
    // A fresh table with a memo, a tag and a deleted record.
    auto fresh = [&, format](TempDir& dir) {
      auto t = CreateDBFTable(format, DefaultFileSystem(), dir.path(), "t");
      TTableMembers m =
          Members({Col("NAME", "CHAR", 10), Col("QTY", "NUMERIC", 5, 0), Col("NOTE", "MEMO")});
      TConstraintInfo pk;
      pk.Name = "BYNAME";
      pk.Columns.push_back({0, false});
      m.Constraints.push_back(pk);
      t->CreateTable(dir.path(), "t", m);
      t->Open();
      for (int i = 0; i < 6; ++i)
        Insert(*t, {Variant("n" + std::to_string(5 - i)), Variant(i),
                    Variant(std::string(i % 2 ? "memo text" : ""))});
      t->SetRecNo(2);
      t->ReadRecord();
      t->SetRecordDeleted(true);
    };
    std::vector<std::string> old_rows, new_rows;
    int counts[6] = {};
    {
      TempDir dir;
      fresh(dir);
      old_rows = Contents(DefaultFileSystem(), dir.path(), fields);
      TFaultFileSystem fs(DefaultFileSystem());
      auto t = CreateDBFTable(format, fs, dir.path(), "t");
      op.run(*t);
      counts[0] = fs.WriteCalls();
      counts[1] = fs.Calls(FaultOp::kFlush);
      counts[2] = fs.Calls(FaultOp::kRename);
      counts[3] = fs.Calls(FaultOp::kDelete);
      counts[4] = fs.Calls(FaultOp::kLink);
      new_rows = Contents(DefaultFileSystem(), dir.path(), fields);
    }
    if (std::string(op.name) != "REINDEX") {
      ASSERT_NE(old_rows, new_rows) << op.name;
    }
    const FaultOp kinds[] = {FaultOp::kOpen /* writes */, FaultOp::kFlush, FaultOp::kRename,
                             FaultOp::kDelete, FaultOp::kLink};
    for (int k = 0; k < 5; ++k) {
      for (int nth = 1; nth <= counts[k]; ++nth) {
        SCOPED_TRACE(std::string(op.name) + " failing call " + std::to_string(nth) + " of kind " +
                     std::to_string(k));
        TempDir dir;
        fresh(dir);
        TFaultFileSystem fs(DefaultFileSystem());
        if (k == 0)
          fs.FailWriteCall(nth, false);
        else
          fs.FailCall(kinds[k], nth);
        auto t = CreateDBFTable(format, fs, dir.path(), "t");
        try {
          op.run(*t);
        } catch (const Exception&) {
        }
        t.reset();
        const std::vector<std::string> rows = Contents(DefaultFileSystem(), dir.path(), fields);
        EXPECT_TRUE(rows == old_rows || rows == new_rows) << ::testing::PrintToString(rows);
        auto check = CreateDBFTable(format, DefaultFileSystem(), dir.path(), "t");
        check->Open();
        EXPECT_GE(table_test::VerifyTags(*check, "after the fault"), 1);
        // A delete that fails while the work folder is cleared away may leave it; it is
        // never read, and the next restructuring removes it.
        if (kinds[k] != FaultOp::kDelete) {
          EXPECT_FALSE(DefaultFileSystem().DirectoryExists(
              TTableWorkFolder::FolderFor(JoinPath(dir.path(), "t.DBF"))));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(IndexFormats, RestructureFaultTest, ::testing::Values(dfFoxPro2, dfdBaseV),
                         [](const auto& param_info) {
                           return std::string(DBFFormatName(param_info.param)).substr(2);
                         });

}  // namespace
}  // namespace xb
