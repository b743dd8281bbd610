#pragma once

// TODBCRecordSet: the rows of a TODBCCommand's cursor. Columns are described with
// SQLDescribeCol and each value is read with SQLGetData in the C type its SQL type suggests:
// text as UTF-8 strings, integers as 64-bit, other numbers as doubles, dates and times as
// TDateTime, bits as booleans, binary as bytes.

#include <memory>

#include "contract/ql_record_set.h"

namespace xb {

class TODBCCommand;

class TODBCRecordSet : public TQlRecordSet {
 public:
  TODBCRecordSet() = default;
  ~TODBCRecordSet() override;

 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
  void CreateFieldDescs() override;
  void FetchBlock(std::vector<TRecord>& block) override;

 private:
  TODBCCommand& Command();
  std::vector<short> sql_types_;  // SQL type of each column, as described
};

}  // namespace xb
