#pragma once

// TQlCommand: the framework's command base. It holds the SQL text and the text actually
// prepared (after ParseSQL rewrote parameter markers), the parameter descriptors, the
// statement kind, whether the statement returns rows, the cursor state, the batch window and
// the after-execute callback. Providers implement preparing and executing.
//
// Lifecycle: SetSQL (ParseSQL runs, parameters are re-read) -> Prepare (cursor state
// csPrepared) -> Execute (state above csPrepared while rows remain to fetch) -> Unprepare
// (csInactive). One thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/class_ref.h"
#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

class TQlConnection;
class TQlMapRules;

// Rows affected by the last execute (read only).
inline constexpr int prRowsAffected = 9;

enum TParamDirection { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// Whether the prepared statement produces a result set.
enum TCommandType { ctUnknown, ctStatement, ctCursor };

// One parameter of a command. It holds one value per batch row (one for a plain execute).
class TParamDesc {
 public:
  TParamDesc() = default;
  virtual ~TParamDesc() = default;

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& value) { name_ = value; }
  // The data type the value is bound as; ftUnknown means "taken from the value".
  TFieldType GetDataType() const { return data_type_; }
  void SetDataType(TFieldType value) { data_type_ = value; }
  TParamDirection GetParamType() const { return direction_; }
  void SetParamType(TParamDirection value) { direction_ = value; }
  int GetSize() const { return size_; }
  void SetSize(int value) { size_ = value; }

  // The value of batch row 0.
  const Variant& GetValue() const { return values_.front(); }
  void SetValue(const Variant& value) { values_.front() = value; }
  // The value of batch row `index`; rows beyond the array size read as empty.
  const Variant& GetItemValue(int index) const;
  // Grows the array as needed.
  void SetItemValue(int index, const Variant& value);
  int GetArraySize() const { return static_cast<int>(values_.size()); }
  // At least 1; shrinking drops the values beyond.
  void SetArraySize(int value);

  // True when the value of batch row `index` is empty or null.
  bool ItemNull(int index) const;
  // The data type to bind: the declared one, or the one the value of row `index` suggests
  // (integers 10, floats 16, currency 18, dates 23, booleans 26, byte arrays and blobs 30,
  // text 1 or 3).
  TFieldType EffectiveDataType(int index) const;

 private:
  std::string name_;                        // name without the ':' marker
  TFieldType data_type_ = ftUnknown;        // declared data type
  TParamDirection direction_ = pdInput;     // in, out, both, result
  int size_ = 0;                            // declared size of string/bytes values
  std::vector<Variant> values_{Variant()};  // one value per batch row; never empty
};

// The parameter list of a command; owns its descriptors.
class TParamDescs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Requires 0 <= index < Count().
  TParamDesc& operator[](int index) const;
  // The first descriptor named `name` (letter case ignored), or nullptr.
  TParamDesc* FindParam(const std::string& name) const;
  // Takes ownership; returns the added descriptor.
  TParamDesc& Add(std::unique_ptr<TParamDesc> param);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TParamDesc>> items_;  // owned, in order of first appearance
};

class TQlCommand {
 public:
  // Called after every Execute of a non-internal command: true on success, false when the
  // execute raised (the exception is re-raised after the callback).
  using TAfterExecute = std::function<void(bool succeeded)>;

  TQlCommand();
  virtual ~TQlCommand();
  TQlCommand(const TQlCommand&) = delete;
  TQlCommand& operator=(const TQlCommand&) = delete;

  // Not owned; the connection must outlive the command or be reset first.
  virtual void SetConnection(TQlConnection* connection);
  TQlConnection* GetConnection() const { return connection_; }

  const std::string& GetSQL() const { return sql_; }
  // Unprepares, stores the text and runs ParseSQL, which re-reads the parameters: a
  // parameter of the same name keeps its value and data type.
  virtual void SetSQL(const std::string& sql);
  // The text that Prepare uses (ParseSQL's result).
  const std::string& GetFinalSQL() const { return final_sql_; }
  // Classifies `sql` (statement kind) and, when ParamCheck is on, fills `params`; returns the
  // text to prepare. The base: kind stOther, no parameters, the text unchanged.
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params);

  TParamDescs& Params() { return params_; }
  const TParamDescs& Params() const { return params_; }
  // Whether ParseSQL looks for parameter markers. Default: true.
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value) { param_check_ = value; }
  // A new descriptor of the provider's parameter class.
  virtual TClassRef<TParamDesc> GetParamDescClass() const;
  virtual TClassRef<TQlMapRules> GetMapRulesClass() const;

  TStatementType GetSQLType() const { return sql_type_; }
  void SetSQLType(TStatementType value) { sql_type_ = value; }
  TCommandType GetCommandType() const { return command_type_; }
  void SetCommandType(TCommandType value) { command_type_ = value; }

  // The base tracks the cursor state only: Prepare moves csInactive to csPrepared,
  // Unprepare back to csInactive.
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool GetPrepared() const { return cursor_state_ >= csPrepared; }
  virtual TCursorState GetCursorState() const { return cursor_state_; }
  virtual void SetCursorState(TCursorState value) { cursor_state_ = value; }

  // Runs InternalExecute unless a fetch is under way (cursor state above csPrepared), then
  // the after-execute callback unless the command is internal.
  virtual void Execute();
  // Executes parameter rows offset .. offset+iters-1 (InternalExecuteBatch).
  void ExecuteBatch(int iters, int offset = 0);
  int GetBatchIters() const { return batch_iters_; }
  int GetBatchOffset() const { return batch_offset_; }

  void SetAfterExecute(TAfterExecute callback) { after_execute_ = std::move(callback); }
  // An internal command runs on behalf of another object and calls no after-execute callback.
  bool IsInternal() const { return internal_; }
  void SetInternal(bool value) { internal_ = value; }

  // Whether NUMERIC-like columns are fetched as BCD (19) or formatted BCD (20) values.
  bool EnableBCD() const { return enable_bcd_; }
  void SetEnableBCD(bool value) { enable_bcd_ = value; }
  bool EnableFMTBCD() const { return enable_fmtbcd_; }
  void SetEnableFMTBCD(bool value) { enable_fmtbcd_ = value; }

  // Numbered properties; the base knows none and answers false.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value) const;

 protected:
  // Runs the prepared (or preparable) statement for the current batch window.
  virtual void InternalExecute() = 0;
  // The base stores the window, prepares when needed, executes and unprepares what it
  // prepared; the window is reset to one row afterwards.
  virtual void InternalExecuteBatch(int iters, int offset);
  void CallAfterExecute(bool succeeded);

 private:
  TQlConnection* connection_ = nullptr;     // not owned
  std::string sql_;                         // text as set
  std::string final_sql_;                   // ParseSQL's result, what Prepare uses
  TParamDescs params_;                      // owned descriptors
  bool param_check_ = true;                 // ParseSQL looks for :name markers
  TStatementType sql_type_ = stOther;       // statement kind from ParseSQL
  TCommandType command_type_ = ctUnknown;   // rows or no rows, known after prepare
  TCursorState cursor_state_ = csInactive;  // framework cursor state
  int batch_iters_ = 1;                     // parameter rows per execute
  int batch_offset_ = 0;                    // first parameter row of the window
  TAfterExecute after_execute_;             // may be empty
  bool internal_ = false;                   // no after-execute callback
  bool enable_bcd_ = false;                 // NUMERIC columns as BCD
  bool enable_fmtbcd_ = false;              // NUMERIC columns as formatted BCD
};

}  // namespace xb
