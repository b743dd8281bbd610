#pragma once

// TSQLiteLoader: bulk insertion through TSQLiteCommand, optionally inside transactions that
// are committed every CommitInterval rows (0: once, at the end).

#include "contract/ql_loader.h"

namespace xb {

// Loader settings: run inside transactions (5), rows per transaction (1017).
inline constexpr int prUseTransactions = 5;
inline constexpr int prCommitInterval = 1017;

class TSQLiteLoader : public TQlSimpleLoader {
 public:
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) const override;
  // Commits the running transaction of the loader, then the base finish.
  void Finish() override;

 protected:
  std::unique_ptr<TQlCommand> CreateCommand() override;
  void DoPrepare() override;
  void DoLoadRow() override;

 private:
  void Restart();

  bool use_transactions_ = false;  // setting 5
  bool transactional_ = false;     // effective flag, fixed at prepare
  int commit_interval_ = 0;        // setting 1017; 0 commits only at the end
};

}  // namespace xb
