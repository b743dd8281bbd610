/*
 * Implements a DBF connection that runs in one of two modes, chosen by `direct_`: through an ODBC
 * driver, where most work falls to the TODBCConnection base, or directly on the table files
 * through a TDBFDirectConnector. The class getters tell the framework which command, record set,
 * transaction, loader and metadata classes belong to the current mode. SetProp collects settings
 * in members, and Connect hands them to the connector in direct mode, while GetConnectionString
 * turns them into driver text for the other. So in direct mode the database, table options and
 * Unicode flag have to be set before Connect to count for that session.
 */
#include "provider/dbf_connection.h"

#include <utility>

#include "contract/assert.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "engine/dbf_direct_command.h"
#include "engine/dbf_direct_loader.h"
#include "engine/dbf_meta_data.h"
#include "odbc/odbc_meta_data.h"
#include "provider/dbf_driver_mode.h"
#include "provider/dbf_map_rules.h"

namespace xb {

namespace {

constexpr const char* kDirectAccess = "direct access";
// Longest text a DBF character field holds.
constexpr int kMaxStringSize = 254;

}  // namespace

// Starts on the default file system; CreateConnector passes whichever one `file_system_` points to
// at that time.
TDBFConnection::TDBFConnection() : file_system_(&DefaultFileSystem()) {}

TDBFConnection::~TDBFConnection() {
  try {
    if (connector_)
      connector_->Disconnect();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
  // The connector was built with a pointer to this connection, so it is destroyed here, while the
  // members of the connection still exist.
  connector_.reset();
}

// `direct_` is read at each call, so a change of mode alters the class returned from then on. The
// getters below follow the same rule and must agree with each other, since a session works with
// classes of one mode.
TClassRef<TQlCommand> TDBFConnection::GetCommandClass() const {
  if (!direct_)
    return MakeClassRef<TDBFCommand, TQlCommand>("TDBFCommand");
  return MakeClassRef<TDBFDirectCommand, TQlCommand>("TDBFDirectCommand");
}

TClassRef<TQlRecordSet> TDBFConnection::GetRecordSetClass() const {
  if (!direct_)
    return MakeClassRef<TDBFRecordSet, TQlRecordSet>("TDBFRecordSet");
  return MakeClassRef<TDBFDirectRecordSet, TQlRecordSet>("TDBFDirectRecordSet");
}

TClassRef<TQlTransaction> TDBFConnection::GetTransactionClass() const {
  if (!direct_)
    return MakeClassRef<TDBFTransaction, TQlTransaction>("TDBFTransaction");
  return MakeClassRef<TDBFDirectTransaction, TQlTransaction>("TDBFDirectTransaction");
}

TClassRef<TQlSimpleLoader> TDBFConnection::GetLoaderClass() const {
  if (!direct_)
    return MakeClassRef<TDBFLoader, TQlSimpleLoader>("TDBFLoader");
  return MakeClassRef<TDBFDirectLoader, TQlSimpleLoader>("TDBFDirectLoader");
}

TClassRef<TQlMetaData> TDBFConnection::GetMetaDataClass() const {
  if (!direct_)
    return MakeClassRef<TODBCMetaData, TQlMetaData>("TODBCMetaData");
  return MakeClassRef<TDBFMetaData, TQlMetaData>("TDBFMetaData");
}

// The one class getter that does not depend on the mode: both share the same mapping rules.
TClassRef<TQlMapRules> TDBFConnection::GetMapRulesClass() const {
  return MakeClassRef<TDBFMapRules, TQlMapRules>("TDBFMapRules");
}

void TDBFConnection::CreateConnector(const std::string& database_name) {
  XB_ASSERT_MSG(direct_, "CreateConnector outside direct mode");
  connector_ = std::make_unique<TDBFDirectConnector>(this, *file_system_, database_name);
  // SetProgress may have been called before there was a connector; the stored callback is passed
  // on now.
  connector_->SetProgress(progress_);
}

void TDBFConnection::SetProgress(TProgressFn progress) {
  progress_ = std::move(progress);
  if (connector_)
    connector_->SetProgress(progress_);
}

std::vector<TDBFSkippedFile> TDBFConnection::SkippedFiles() const {
  // The cast yields null both for a missing connector and for one of another type, and either case
  // gives an empty list.
  if (const auto* direct = dynamic_cast<const TDBFDirectConnector*>(connector_.get()))
    return direct->SkippedFiles();
  return {};
}

void TDBFConnection::Connect(const std::string& connect_string) {
  if (!direct_) {
    TODBCConnection::Connect(connect_string);
    return;
  }
  // A second Connect on an open connection does nothing, so a database name changed meanwhile
  // waits for the next Disconnect and Connect.
  if (GetConnected())
    return;
  try {
    if (connector_) {
      // A connector left from an earlier session is closed before it is given the new database
      // name.
      connector_->Disconnect();
      connector_->SetDatabaseName(database_);
    } else {
      CreateConnector(database_);
    }
    // Done on every connect, for a reused connector too, so that options changed through SetProp
    // since the last session are picked up.
    connector_->SetTableOptions(table_options_);
    TQlVirtualConnection* internal = connector_->GetInternalConnection();
    internal->SetProp(prUseUnicode, Variant(use_unicode_));
    connector_->Connect();
    // The base steps only (connected and native flags): no driver is involved.
    TQlConnection::Connect(connect_string);
  } catch (const EFailOver&) {
    // The framework's fail-over signal leaves the flags as they were.
  } catch (...) {
    SetConnected(false);
    // A failed connect leaves nothing registered for the next one.
    try {
      if (connector_)
        connector_->Disconnect();
    } catch (...) {
      // The connect failure is the error to report.
    }
    // Rethrows the connect failure itself: the inner handler has already ended, so an error from
    // the cleanup does not replace it.
    throw;
  }
}

void TDBFConnection::Disconnect() {
  // An open direct connection ends here without reaching TODBCConnection::Disconnect, as no driver
  // was involved in opening it.
  if (direct_ && GetConnected()) {
    if (connector_)
      connector_->Disconnect();
    SetConnected(false);
    return;
  }
  if (connector_)
    connector_->Disconnect();
  TODBCConnection::Disconnect();
}

std::string TDBFConnection::GetConnectionString() {
  const std::size_t delimiter = database_.find_last_of('/');
  // Keeps the trailing slash: "/data/shop" gives the folder "/data/", and a name without a slash
  // gives an empty one. DBQ still carries the whole name.
  const std::string folder =
      delimiter == std::string::npos ? std::string() : database_.substr(0, delimiter + 1);
  std::string text = "DRIVER={" + odbc_driver_ + "};DefaultDir=" + folder + ";DBQ=" + database_ +
                     ";UID=" + Username() + ";PWD=" + Password();
  // From here on, a setting appears in the text only if it is set; an absent key leaves the choice
  // to the driver.
  if (!collating_sequence_.empty())
    text += ";CollatingSequence=" + collating_sequence_;
  if (!table_options_.CodePage.empty())
    text += ";CodePage=" + table_options_.CodePage;
  if (table_options_.TrimLongText)
    text += ";TrimLongText=True";
  if (table_options_.BadValuesNull)
    text += ";BadValues=null";
  if (table_options_.ReadOnly)
    text += ";ReadOnly=True";
  return text;
}

std::string TDBFConnection::GetServerVersion() {
  return direct_ ? kDirectAccess : TODBCConnection::GetServerVersion();
}

std::string TDBFConnection::GetServerVersionFull() {
  return direct_ ? kDirectAccess : TODBCConnection::GetServerVersionFull();
}

std::string TDBFConnection::GetClientVersion() {
  return direct_ ? kDirectAccess : TODBCConnection::GetClientVersion();
}

void TDBFConnection::Assign(const TQlConnection& source) {
  TODBCConnection::Assign(source);
  // A source of another connection class makes the cast null, and the database name stays as it
  // was.
  if (const auto* dbf = dynamic_cast<const TDBFConnection*>(&source))
    database_ = dbf->database_;
}

bool TDBFConnection::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prDatabase:
      database_ = value.AsString();
      return true;
    case prCollatingSequence:
      collating_sequence_ = value.AsString();
      return true;
    case prDirect:
      SetDirect(value.AsBoolean());
      return true;
    case prDBFFormat: {
      const int ordinal = value.AsInteger();
      // Checked before the cast to the enum, so a number outside the range raises and leaves the
      // format unchanged. A format added after dfHiPerSix needs this bound moved.
      if (ordinal < dfdBaseIII || ordinal > dfHiPerSix) {
        throw EDatabaseError("Invalid DBFFormat value " + std::to_string(ordinal));
      }
      SetFormat(static_cast<TDBFFormat>(ordinal));
      return true;
    }
    case prUseUnicode:
      use_unicode_ = value.AsBoolean();
      return true;
    case prODBCDriver:
      odbc_driver_ = value.AsString();
      return true;
    case prCodePage:
      // Runs before the assignment, so a name it rejects by raising leaves the earlier code page
      // in place.
      CheckCodePageOption(value.AsString());
      table_options_.CodePage = value.AsString();
      return true;
    case prTrimLongText:
      table_options_.TrimLongText = value.AsBoolean();
      return true;
    case prBadValues:
      // Only 1 turns bad values into nulls; any other number switches that off, and GetProp then
      // reports 0.
      table_options_.BadValuesNull = value.AsInteger() == 1;
      return true;
    case prReadOnly:
      table_options_.ReadOnly = value.AsBoolean();
      return true;
    default:
      return TODBCConnection::SetProp(prop, value);
  }
}

bool TDBFConnection::GetProp(int prop, Variant& value) const {
  switch (prop) {
    case prDatabase:
      value = Variant(database_);
      return true;
    case prMaxStringSize:
      // 254 just fits the unsigned byte, whose largest value is 255; a higher limit would need a
      // wider type here.
      value = Variant(static_cast<std::uint8_t>(kMaxStringSize));
      return true;
    case prCollatingSequence:
      value = Variant(collating_sequence_);
      return true;
    case prDirect:
      value = Variant(direct_);
      return true;
    case prDBFFormat:
      value = Variant(static_cast<int>(dbf_format_));
      return true;
    case prUseUnicode:
      value = Variant(use_unicode_);
      return true;
    case prODBCDriver:
      value = Variant(odbc_driver_);
      return true;
    case prCodePage:
      value = Variant(table_options_.CodePage);
      return true;
    case prBadValues:
      value = Variant(table_options_.BadValuesNull ? 1 : 0);
      return true;
    case prTrimLongText:
      value = Variant(table_options_.TrimLongText);
      return true;
    case prReadOnly:
      value = Variant(table_options_.ReadOnly);
      return true;
    default:
      return TODBCConnection::GetProp(prop, value);
  }
}

}  // namespace xb
