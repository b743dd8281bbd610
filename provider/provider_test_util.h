#pragma once

// Test support for the provider's end-to-end tests: small tables of any dialect (written
// through the engine's test tables) and statements run through the public components.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/file_system.h"
#include "contract/zenta.h"
#include "engine/table_test_util.h"
#include "provider/dbf_provider.h"

namespace xb::provider_test {

using engine_test::FieldLayout;
using engine_test::Null;
using engine_test::Row;
using engine_test::TableOptions;
using engine_test::Val;
using engine_test::VersionByte;
using engine_test::WriteTable;

// A connected direct-mode connection on `folder`.
inline std::unique_ptr<TZentaConnection> Connect(const std::string& folder, bool unicode = true) {
  RegisterDBFProvider();
  auto con = std::make_unique<TZentaConnection>();
  con->SetProviderName("DBF");
  con->SpecificOptions().Add("Direct=True");
  if (unicode)
    con->SpecificOptions().Add("UseUnicode=true");
  con->SetDatabase(folder);
  con->SetConnected(true);
  return con;
}

// Every row of `sql`, each as its values' text joined by '|' (NULL as "NULL").
inline std::vector<std::string> Rows(TZentaConnection& con, const std::string& sql) {
  TZentaQuery q;
  q.SetConnection(&con);
  q.SetSQL(sql);
  q.Open();
  std::vector<std::string> out;
  for (; !q.Eof(); q.Next()) {
    std::string line;
    for (int i = 0; i < q.FieldCount(); ++i) {
      if (i > 0)
        line += '|';
      const TZentaField f = q.Fields(i);
      line += f.IsNull() ? "NULL" : f.AsString();
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace xb::provider_test
