#include "engine/dbf_schema.h"

#include <string>

#include "vquery/virtual_data.h"

namespace xb {

namespace {

// The dialect as the DBFFormat option and dbfsql's --dialect accept it ("VisualFoxPro").
std::string DialectName(TDBFFormat format) {
  const std::string name = DBFFormatName(format);
  return name.rfind("df", 0) == 0 ? name.substr(2) : name;
}

// Both SQLite (CREATE TABLE) and the engine's CREATE INDEX read a double-quoted name as the
// name itself.
std::string Name(const std::string& name) {
  const bool bare =
      !name.empty() && !TVirtualData::QuotesNeeded(name) && name.find('$') == std::string::npos;
  if (bare)
    return name;
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

std::string Measures(int length, int decimals) {
  return "(" + std::to_string(length) + "," + std::to_string(decimals) + ")";
}

std::string Measure(int length) {
  return "(" + std::to_string(length) + ")";
}

bool IsAutoIncrement(const TDBFFieldStructure& field, TDBFFormat format) {
  return field.Type == '+' ||
         (format == dfVisualFoxPro && field.Type == 'I' && (field.Flags & 0x08) != 0);
}

std::string TypeText(const TDBFFieldStructure& field, TDBFFormat format) {
  if (IsAutoIncrement(field, format))
    return "AUTOINC";
  switch (field.Type) {
    case 'C':
      return "CHAR" + Measure(field.Length);
    case 'N':
      return "NUMERIC" + Measures(field.Length, field.Decimals);
    case 'F':
      return "FLOAT" + Measures(field.Length, field.Decimals);
    case 'D':
      return "DATE";
    case 'L':
      return "LOGICAL";
    case 'M':
      return "MEMO";
    case 'G':
      return "GENERAL";
    case 'P':
      return "PICTURE";
    case 'I':
      return "INTEGER";
    case 'Y':
      return "CURRENCY";
    case 'T':
      return "DATETIME";
    case '@':
      return "TIMESTAMP";
    case 'O':
      return field.Decimals > 0 ? "DOUBLE" + Measures(field.Length, field.Decimals) : "DOUBLE";
    case 'B':
      // Visual FoxPro's B is a double in the record; the other dialects' B is binary in the
      // memo file.
      if (format != dfVisualFoxPro)
        return "BINARY";
      return field.Decimals > 0 ? "DOUBLE" + Measures(field.Length, field.Decimals) : "DOUBLE";
    case 'V':
      return "VARCHAR" + Measure(field.Length);
    case 'Q':
      return "VARBINARY" + Measure(field.Length);
    case 'W':
      return "BLOB";
    default:
      return std::string(1, field.Type);
  }
}

}  // namespace

std::string SchemaSQL(const TDBFTableStructure& structure) {
  const TDBFFormat format = structure.Format;
  const std::string table = Name(structure.TableName);
  std::string out = "CREATE TABLE " + table + " (";
  for (std::size_t i = 0; i < structure.Fields.size(); ++i) {
    const TDBFFieldStructure& field = structure.Fields[i];
    out += i == 0 ? "\n  " : ",\n  ";
    out += Name(field.Name) + " " + TypeText(field, format);
    // Nullability lives in the Visual FoxPro field flags only; an autoincrement column is
    // never null and creation marks it so by itself.
    if (format == dfVisualFoxPro && (field.Flags & 0x02) == 0 && !IsAutoIncrement(field, format))
      out += " NOT NULL";
  }
  out += structure.Fields.empty() ? ");" : "\n);";
  std::string notes;
  for (const TDBFTagStructure& tag : structure.Tags) {
    if (tag.Creatable) {
      out += "\nCREATE INDEX " + Name(tag.Name) + " ON " + table + " (" +
             Name(structure.Fields.at(static_cast<std::size_t>(tag.FieldNo)).Name) + ");";
      continue;
    }
    notes += "\n-- tag " + tag.Name + ": KEY " + tag.Expression;
    if (!tag.Filter.empty())
      notes += " FOR " + tag.Filter;
    if (tag.Unique)
      notes += " UNIQUE";
    if (tag.Descending)
      notes += " DESCENDING";
  }
  out += notes;
  for (const TDBFFieldStructure& field : structure.Fields) {
    if (!field.Creatable) {
      out += "\n-- field " + field.Name + ": type " + std::string(1, field.Type) +
             " cannot be created in " + DialectName(format) + " tables";
    }
    // The binary flag of a text field keeps its bytes out of code-page conversion; no type
    // name of the grammar asks for it.
    if (format == dfVisualFoxPro && (field.Flags & 0x04) != 0 &&
        (field.Type == 'C' || field.Type == 'M' || field.Type == 'V')) {
      out += "\n-- field " + field.Name + ": binary (its text is not converted between code pages)";
    }
  }
  out += "\n-- dialect: " + DialectName(format);
  out += "\n-- code page: " + structure.CodePage;
  out +=
      "\n-- memo file: " + (structure.MemoFile.empty()
                                ? std::string("none")
                                : structure.MemoFile + (structure.MemoMissing ? " (missing)" : ""));
  out += "\n-- index file: " +
         (structure.IndexFile.empty()
              ? std::string("none")
              : structure.IndexFile + (structure.IndexMissing ? " (missing or unreadable)" : ""));
  return out;
}

std::string SchemaText(TDBFData& data) {
  return SchemaSQL(ReadTableStructure(data));
}

}  // namespace xb
