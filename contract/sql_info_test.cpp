/*
 * Checks the SQL-info object from three sides: quoting names and reading them back, splitting
 * dotted names, and listing the tables a statement reads. The tests run the plain TSQLInfo and
 * BracketInfo, a subclass that writes brackets but reads three quote styles, so shared code is
 * exercised through its virtual hooks. Statement tests go through Parse, which flattens the
 * resulting table list into (name, alias) pairs that can be compared in order with the expected
 * ones.
 */
#include "contract/sql_info.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace xb {
namespace {

// Quotes as the SQLite client does: [ ] when writing, any of the three when reading.
class BracketInfo : public TSQLInfo {
 public:
  explicit BracketInfo(TParserFactory factory = nullptr) : TSQLInfo(std::move(factory)) {}
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  // Opening and closing characters are tested separately, so this accepts a mixed pair such as [x"
  // as well. Unquote then calls UnquoteName, which requires a matching pair and returns such text
  // unchanged.
  bool IsQuoted(std::string_view name) const override {
    return name.size() > 1 && (name.front() == '"' || name.front() == '[' || name.front() == '`') &&
           (name.back() == '"' || name.back() == ']' || name.back() == '`');
  }
};

TEST(SQLInfoTest, QuotesOnlyWhatNeedsQuotesAndReadsItBack) {
  TSQLInfo info;
  struct Case {
    const char* name;
    const char* quoted_if_needed;
  };
  const Case cases[] = {
      {"task", "task"},
      {"Task_2$", "Task_2$"},
      {"", ""},
      {"1abc", "\"1abc\""},
      {"_x", "\"_x\""},
      {"my table", "\"my table\""},
      {"naïve", "\"naïve\""},
      // Spelled like a keyword: unquoted it would be read as the keyword.
      {"order", "\"order\""},
      {"Select", "\"Select\""},
      // A quote inside the name is doubled so the name reads back whole.
      {"a\"b", "\"a\"\"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string q = info.QuoteIfNeed(c.name);
    EXPECT_EQ(q, c.quoted_if_needed);
    EXPECT_EQ(info.Unquote(q), c.name);
    // Normalising an already normalised name must change nothing, since that spelling is the one
    // names are compared under: "order" in quotes is unquoted, found to be a keyword and quoted
    // again.
    EXPECT_EQ(info.NormalizeName(q), q);
  }
}

TEST(SQLInfoTest, BracketQuotingFallsBackForNamesWithBracket) {
  BracketInfo info;
  EXPECT_EQ(info.Quote("a b"), "[a b]");
  EXPECT_EQ(info.Quote("a]b"), "\"a]b\"");
  for (const char* quoted : {"[a b]", "\"a b\"", "`a b`"}) {
    SCOPED_TRACE(quoted);
    EXPECT_TRUE(info.IsQuoted(quoted));
    EXPECT_EQ(info.Unquote(quoted), "a b");
    // Unquote drops whichever quotes were used and QuoteIfNeed adds this class's own, so three
    // spellings of one name meet in a single form.
    EXPECT_EQ(info.NormalizeName(quoted), "[a b]");
  }
  EXPECT_EQ(info.Unquote("\"a]b\""), "a]b");
  EXPECT_EQ(info.Unquote("`x``y`"), "x`y");
  EXPECT_FALSE(info.IsQuoted("["));
  EXPECT_EQ(info.Unquote("["), "[");
  // Quotes that are not needed disappear: task passes the character and keyword tests and stays
  // bare.
  EXPECT_EQ(info.NormalizeName("[task]"), "task");
}

TEST(SQLInfoTest, SplitObjectNameKeepsQuotedParts) {
  TSQLInfo info;
  struct Case {
    const char* name;
    const char* catalog;
    const char* schema;
    const char* object;
  };
  // The last part is the name, the one before it the schema, and what is left is joined again, so
  // w.c.s.t gives the catalog w.c. In "a"".b" the doubled quote keeps the scan inside the quotes,
  // so the dot after it does not split. A trailing dot opens an empty last part, leaving main as
  // the schema.
  const Case cases[] = {
      {"t", "", "", "t"},
      {"s.t", "", "s", "t"},
      {"c.s.t", "c", "s", "t"},
      {"w.c.s.t", "w.c", "s", "t"},
      {"\"my.db\".t", "", "\"my.db\"", "t"},
      {"[x.y].`p.q`", "", "[x.y]", "`p.q`"},
      {"s.\"a\"\".b\"", "", "s", "\"a\"\".b\""},
      {"main.", "", "main", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSQLObjectName split = info.SplitObjectName(c.name);
    EXPECT_EQ(split.Catalog, c.catalog);
    EXPECT_EQ(split.Schema, c.schema);
    EXPECT_EQ(split.Name, c.object);
  }
}

using Tables = std::vector<std::pair<std::string, std::string>>;

Tables Parse(const TSQLInfo& info, const std::string& sql) {
  TQlTablesInfo tables;
  // This entry must be gone from the result; if ParseTablesInfo did not clear the list first, it
  // would show up in the comparisons.
  tables.Add("stale", "");
  info.ParseTablesInfo(sql, tables);
  Tables out;
  for (int i = 0; i < tables.Count(); ++i) {
    EXPECT_EQ(tables[i].TableNameFull, tables[i].TableName);
    out.emplace_back(tables[i].TableName, tables[i].TableAlias);
  }
  return out;
}

TEST(SQLInfoTest, ParseTablesInfoListsTheTablesOfEverySelect) {
  TSQLInfo info;
  struct Case {
    const char* sql;
    Tables tables;
  };
  // Expected pairs follow the order in which the scan meets the tables. The delete yields nothing
  // because its FROM has no SELECT before it, and the insert target x is skipped for the same
  // reason. Words such as GROUP, LIMIT and UNION must end the list rather than become the alias of
  // t, and a repeated (a, x) is listed once while (a, y) is a separate entry.
  const Case cases[] = {
      {"select * from task", {{"task", ""}}},
      {"SELECT * FROM task t, other AS o WHERE t.x = o.x ORDER BY 1",
       {{"task", "t"}, {"other", "o"}}},
      {"select * from a join b on a.x = b.x left outer join c using (k) cross join d",
       {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}},
      // Sub-selects in FROM, in ON and in WHERE, and scalar sub-selects before FROM.
      {"select (select max(x) from a) m from (select * from b) s join c on c.k in (select k "
       "from d) where y in (select y from e)",
       {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}},
      // Lists in parentheses, where clause words do not end the list.
      {"select * from (a inner join b on (a.x = b.x)) where 1", {{"a", ""}, {"b", ""}}},
      // A table-valued function is not a table.
      {"select * from json_each('[1,2]') j, t", {{"t", ""}}},
      {"select * from main.task, \"my table\" m, \"select\"",
       {{"main.task", ""}, {"\"my table\"", "m"}, {"\"select\"", ""}}},
      {"select * from a x, a x, a y", {{"a", "x"}, {"a", "y"}}},
      {"insert into x select * from y; select * from z", {{"y", ""}, {"z", ""}}},
      {"select * from t group by a", {{"t", ""}}},
      {"select * from t limit 5", {{"t", ""}}},
      {"select * from t union select * from u", {{"t", ""}, {"u", ""}}},
      {"select 1", {}},
      {"delete from t", {}},
      {"select * from", {}},
      {"select * from /* c */ t -- x", {{"t", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Parse(info, c.sql), c.tables);
  }
}

TEST(SQLInfoTest, ParseTablesInfoUsesTheProvidersParserAndQuotes) {
  class BracketParser : public TSQLParser {
   public:
    explicit BracketParser(std::string_view text) : TSQLParser(text) { SetIdentQuotes("\"[`"); }
  };
  // The factory serves twice: it makes the lexer for the statement and, inside QuotesNeeded, the
  // one that tests a name for being a keyword. Names and aliases come out in the bracket style,
  // and "x" and [y] lose quotes they do not need.
  BracketInfo info([](std::string_view text) { return std::make_unique<BracketParser>(text); });
  EXPECT_EQ(Parse(info, "select * from `my table` as [t 1], \"x\" join [y] on 1"),
            (Tables{{"[my table]", "[t 1]"}, {"x", ""}, {"y", ""}}));
}

TEST(SQLInfoTest, TablesInfoFindsByNameAndAlias) {
  TQlTablesInfo tables;
  tables.Add("Task", "t");
  tables.Add("other", "");
  EXPECT_EQ(tables.FindByName("TASK"), 0);
  EXPECT_EQ(tables.FindByNameAndAlias("task", "T"), 0);
  // An empty alias is compared like any other value and is no wildcard, so the entry with alias t
  // does not match.
  EXPECT_EQ(tables.FindByNameAndAlias("task", ""), -1);
  EXPECT_EQ(tables.FindByName("none"), -1);
  // The mode is read at each comparison, so the switch applies to entries added earlier.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.FindByName("TASK"), -1);
  EXPECT_EQ(tables.FindByName("Task"), 0);
}

}  // namespace
}  // namespace xb
