#pragma once

// TDBFDirectLoader: bulk insertion into one table of a direct-mode DBF connection. Each row
// runs the loader's INSERT through a TDBFDirectCommand, so it reaches the table file through
// the SQL layer like any other insert (memo and index files kept in step).
//
//   TDBFDirectLoader loader;
//   loader.SetConnection(&dbf_connection);
//   loader.SetTableName("task");
//   loader.AddColumn("ID"); loader.AddColumn("NAME");
//   loader.Prepare();
//   loader.PutColumnData(0, Variant(1)); loader.PutColumnData(1, Variant("Ann"));
//   loader.LoadRow();
//   loader.Finish();
//
// The DBF connection (not owned) must outlive the loader or be reset first. One thread at a
// time.

#include <memory>

#include "contract/ql_loader.h"

namespace xb {

class TDBFDirectLoader : public TQlSimpleLoader {
 public:
  // The base step, then DBFConnection := `connection`.
  void SetConnection(TQlConnection* connection) override;
  TQlConnection* DBFConnection() const { return dbf_connection_; }

 protected:
  // A new TDBFDirectCommand.
  std::unique_ptr<TQlCommand> CreateCommand() override;

 private:
  TQlConnection* dbf_connection_ = nullptr;  // not owned
};

}  // namespace xb
