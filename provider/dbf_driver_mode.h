#pragma once

// The thin classes a TDBFConnection hands out in driver mode; everything not listed is the
// ODBC client's behaviour (odbc/).
//   TDBFCommand      prepares only when its connection is not in direct mode; map rules
//                    TDBFMapRules
//   TDBFRecordSet    its command is a TDBFCommand
//   TDBFLoader       its command is a TDBFCommand
//   TDBFTransaction  the ODBC transaction, unchanged

#include <memory>

#include "odbc/odbc_command.h"
#include "odbc/odbc_loader.h"
#include "odbc/odbc_record_set.h"
#include "odbc/odbc_transaction.h"

namespace xb {

class TDBFCommand : public TODBCCommand {
 public:
  void Prepare() override;
  TClassRef<TQlMapRules> GetMapRulesClass() const override;
};

class TDBFRecordSet : public TODBCRecordSet {
 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
};

class TDBFLoader : public TODBCLoader {
 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
};

class TDBFTransaction : public TODBCTransaction {};

}  // namespace xb
