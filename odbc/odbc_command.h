#pragma once

// TODBCCommand: a statement run through the driver. ParseSQL turns each :name marker into the
// driver's '?' (a name used twice is bound twice) and classifies the statement; Prepare makes
// the statement handle; InternalExecute binds the parameter values and executes. A statement
// that produces rows leaves its cursor open for TODBCRecordSet.

#include <string>
#include <vector>

#include "contract/ql_command.h"
#include "odbc/odbc_api.h"

namespace xb {

class TODBCConnection;

class TODBCCommand : public TQlCommand {
 public:
  TODBCCommand() = default;
  ~TODBCCommand() override;

  void SetConnection(TQlConnection* connection) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetProp(int prop, Variant& value) const override;

  // While prepared: the driver manager and the statement handle.
  TODBCAPI& API() const;
  odbc::SQLHANDLE Handle() const { return stmt_; }

 protected:
  void InternalExecute() override;

 private:
  // One bound value; kept alive until the next execute.
  struct ParamBuffer {
    std::vector<char> data;
    odbc::SQLLEN indicator = 0;
  };

  TODBCConnection* odbc_connection_ = nullptr;  // not owned
  odbc::SQLHANDLE stmt_ = nullptr;              // statement handle; owned
  std::vector<int> markers_;                    // parameter index of each '?', in order
  std::vector<ParamBuffer> buffers_;            // bound values of the last execute
  std::int64_t rows_affected_ = 0;              // SQLRowCount of the last execute
};

}  // namespace xb
