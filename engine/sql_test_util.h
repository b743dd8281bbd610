#pragma once

// Test support for statements run on a folder through the direct connector, and for the
// files they leave: copies of corpus tables and byte snapshots of a folder.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/file_system.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/tag_test_util.h"
#include "engine/dbf_direct_connector.h"
#include "vquery/virtual_connection.h"

namespace xb::engine_test {

// A folder connected in direct mode (the connector's journal included). The folder must
// outlive the object.
class Folder {
 public:
  explicit Folder(const std::string& path, TFileSystem& fs = DefaultFileSystem())
      : connector_(nullptr, fs, path) {
    connector_.Connect();
  }
  void Exec(const std::string& sql) {
    TQlVirtualCommand command;
    command.SetConnection(connector_.GetInternalConnection());
    command.SetSQL(sql);
    command.Execute();
  }
  // The first column of the first row ("" without rows, "NULL" for null).
  std::string Value(const std::string& sql) {
    TQlVirtualRecordSet rs;
    rs.SetConnection(connector_.GetInternalConnection());
    rs.SetSQL(sql);
    rs.Open();
    return rs.Eof() ? "" : (rs.GetNull(0) ? "NULL" : rs.GetFieldValue(0).AsAnsiString());
  }
  // Every row, its values joined by '|'; returns the number of rows.
  std::vector<std::string> Rows(const std::string& sql) {
    TQlVirtualRecordSet rs;
    rs.SetConnection(connector_.GetInternalConnection());
    rs.SetSQL(sql);
    rs.Open();
    std::vector<std::string> out;
    for (; !rs.Eof(); rs.Next()) {
      std::string line;
      for (int i = 0; i < rs.FieldCount(); ++i) {
        if (i > 0)
          line += '|';
        line += rs.GetNull(i) ? "NULL" : rs.GetFieldValue(i).AsAnsiString();
      }
      out.push_back(line);
    }
    return out;
  }

  TDBFDirectConnector& Connector() { return connector_; }

 private:
  TDBFDirectConnector connector_;
};

// Copies a table with every file named like it (memo, index) and the database container
// beside it (whose long field names its tags may use) from `table`'s folder into `dir`,
// writable; returns the table's file name.
inline std::string CopyTableFiles(const std::filesystem::path& table,
                                  const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(table.parent_path())) {
    std::string ext = entry.path().extension().string();
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool container = ext == ".dbc" || ext == ".dct" || ext == ".dcx";
    if (entry.path().stem() != table.stem() &&
        (!container || std::filesystem::exists(dir / entry.path().filename())))
      continue;
    if (std::filesystem::exists(dir / entry.path().filename()))
      continue;
    const std::filesystem::path target = dir / entry.path().filename();
    std::filesystem::copy_file(entry.path(), target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return table.filename().string();
}

using FolderBytes = std::map<std::string, std::vector<std::uint8_t>>;

// Every file of the folder by name.
inline FolderBytes Snapshot(const std::filesystem::path& dir) {
  FolderBytes files;
  TFileSystem& fs = DefaultFileSystem();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto stream = fs.OpenFile(entry.path().string(), OpenMode::kReadOnly);
    std::vector<std::uint8_t>& bytes = files[entry.path().filename().string()];
    bytes.resize(static_cast<std::size_t>(stream->Size()));
    bytes.resize(stream->ReadAt(0, bytes.data(), bytes.size()));
  }
  return files;
}

// Opens `folder`/`name` as an application finds it (its index attached) and checks every
// sound tag against its records (table_test::VerifyTags). Returns the tags checked.
inline int CheckTags(const std::string& folder, const std::string& name) {
  TFileSystem& fs = DefaultFileSystem();
  auto table = CreateDBFTable(DBFFormatOfFile(fs, folder + "/" + name), fs, folder, name);
  table->Open();
  table_test::Describe(*table);
  return table_test::VerifyTags(*table, name);
}

}  // namespace xb::engine_test
