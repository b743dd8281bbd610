/*
 * Gives programs one way to reach databases through interchangeable providers, which a connection
 * looks up by name in a registry. Connecting turns "name=value" lines into typed properties, hands
 * them with the login to the provider's object and then opens it. A query builds a new record set
 * from that object for each run, and fields read the current row through their query. Connections
 * and queries point at each other without ownership, so each side unlinks itself when destroyed,
 * and disconnecting closes the bound queries first. The registry has a lock; connections and
 * queries have none.
 */
#include "contract/zenta.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>

#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/mem_table.h"
#include "contract/ql_command.h"
#include "contract/ql_connection.h"
#include "contract/ql_loader.h"
#include "contract/ql_meta_data.h"
#include "contract/ql_record_set.h"

namespace xb {

namespace {

// The provider list. A function-local static, so providers registering from static
// initialisers of other translation units always find it constructed.
struct ProviderList {
  // Held by each function that looks up or changes items, since providers may register while
  // another thread connects.
  std::mutex lock;
  std::map<std::string, TZentaProviderInfo> items;  // lower-case name -> info
};

ProviderList& Providers() {
  static ProviderList list;
  return list;
}

// Rows per fetch block of a query: large enough to amortise the per-block work, small
// enough that a streamed result stays within a few hundred kilobytes.
constexpr int kFetchRows = 100;

}  // namespace

// Trims the text and converts it to the option's kind, or raises EDatabaseError naming both value
// and option. SetConnected uses it for the lines given and for the default values, so both follow
// the same rules.
Variant ZentaOptionValue(const TZentaOption& option, const std::string& text) {
  const std::string value = TrimBlanks(text);
  // Builds the exception without throwing it, so that each failing branch ends in a visible throw.
  auto invalid = [&]() {
    return EDatabaseError(Format("Invalid value \"%s\" for option \"%s\"", value, option.name));
  };
  switch (option.kind) {
    case TZentaOptionKind::kText:
      return Variant(value);
    case TZentaOptionKind::kBoolean: {
      const std::string l = AsciiLower(value);
      if (l == "true" || l == "1" || l == "yes")
        return Variant(true);
      // An empty value counts as false, so a boolean option given without a value is switched off.
      if (l == "false" || l == "0" || l == "no" || l.empty())
        return Variant(false);
      throw invalid();
    }
    case TZentaOptionKind::kInteger:
      // The conversion's own error names variant types, which means little to someone setting an
      // option, so it is replaced by one naming the option.
      try {
        return Variant(Variant(value).AsInteger());
      } catch (const EConvertError&) {
        throw invalid();
      }
    case TZentaOptionKind::kEnumeration: {
      const std::string l = AsciiLower(value);
      for (std::size_t i = 0; i < option.enum_names.size(); ++i) {
        const std::string name = AsciiLower(option.enum_names[i]);
        const std::string prefix = AsciiLower(option.enum_prefix);
        // The name matches in any case, with or without its prefix: with the prefix "md" and the
        // name "mdFast", both "mdfast" and "fast" match. The result is the position in enum_names.
        if (l == name ||
            (!prefix.empty() && name.rfind(prefix, 0) == 0 && l == name.substr(prefix.size()))) {
          return Variant(static_cast<int>(i));
        }
      }
      // Only after no name has matched may plain digits give the position. Signs, points and
      // exponents are refused here, although AsInteger would accept them.
      if (!l.empty() && std::all_of(l.begin(), l.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
          })) {
        const int ordinal = Variant(value).AsInteger();
        // With three names, 0 to 2 are accepted, and 3 goes on to the error.
        if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < option.enum_names.size())
          return Variant(ordinal);
      }
      throw invalid();
    }
  }
  // Each case returns or throws by itself, so this is reached only when kind holds none of the
  // listed values.
  throw invalid();
}

// ---------------------------------------------------------------------------------------
// TStrings

std::string TStrings::Value(const std::string& name, bool* found) const {
  // Cleared first, so the caller can tell a missing name from one whose value is empty; both
  // return an empty string.
  if (found != nullptr)
    *found = false;
  std::string result;
  for (const std::string& line : lines_) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    // The loop runs on after a match, so the last line with the name wins. Names match in any
    // ASCII case and without outer blanks.
    if (SameTextAscii(TrimBlanks(line.substr(0, eq)), TrimBlanks(name))) {
      // Only the first "=" separates, and the value is not trimmed: "a=b=c" gives "b=c".
      result = line.substr(eq + 1);
      if (found != nullptr)
        *found = true;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// TZentaProviders

void TZentaProviders::Register(const TZentaProviderInfo& info) {
  ProviderList& list = Providers();
  std::lock_guard<std::mutex> guard(list.lock);
  // Registering a name again overwrites its entry in place, so a pointer Find returned earlier
  // then shows the new info.
  list.items[AsciiLower(info.name)] = info;
}

void TZentaProviders::Unregister(const std::string& name) {
  ProviderList& list = Providers();
  std::lock_guard<std::mutex> guard(list.lock);
  // Erasing a name that is not there does nothing.
  list.items.erase(AsciiLower(name));
}

const TZentaProviderInfo* TZentaProviders::Find(const std::string& name) {
  ProviderList& list = Providers();
  std::lock_guard<std::mutex> guard(list.lock);
  auto it = list.items.find(AsciiLower(name));
  // Entries are never moved by later insertions into a std::map, so the pointer stays
  // valid until that provider is unregistered.
  return it == list.items.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------
// TZentaConnection

struct TZentaConnection::Impl {
  std::string provider_name;
  TStrings options;
  std::string database;
  bool login_prompt = false;
  std::string username;
  std::string password;
  std::unique_ptr<TQlConnection> connection;  // the provider's object; kept across reconnects
  std::string connection_provider;            // provider the object was made by
  std::vector<TZentaQuery*> queries;          // queries bound to this component; not owned
};

TZentaConnection::TZentaConnection() : impl_(std::make_unique<Impl>()) {}

TZentaConnection::~TZentaConnection() {
  // The queries' record sets use this connection's object, so they close before it goes. Detaching
  // clears the query's pointer, so its own destructor will not call RemoveQuery on a destroyed
  // component.
  for (TZentaQuery* q : impl_->queries) {
    q->Close();
    q->DetachConnection();
  }
  impl_->queries.clear();
  try {
    SetConnected(false);
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
}

void TZentaConnection::SetProviderName(const std::string& name) {
  if (name == impl_->provider_name)
    return;
  // Disconnects while the old provider's object is still in place. That object stays until the
  // next connect, which decides whether it can be used again.
  SetConnected(false);
  impl_->provider_name = name;
}

const std::string& TZentaConnection::ProviderName() const {
  return impl_->provider_name;
}

// Hands out the live list; edits to it are read at the next connect.
TStrings& TZentaConnection::SpecificOptions() {
  return impl_->options;
}

// Only stores the name. As with the user name and password, the provider's object gets it at the
// next connect, so an open connection is unaffected.
void TZentaConnection::SetDatabase(const std::string& database) {
  impl_->database = database;
}

const std::string& TZentaConnection::Database() const {
  return impl_->database;
}

void TZentaConnection::SetLoginPrompt(bool value) {
  impl_->login_prompt = value;
}

bool TZentaConnection::LoginPrompt() const {
  return impl_->login_prompt;
}

void TZentaConnection::SetUsername(const std::string& value) {
  impl_->username = value;
}

void TZentaConnection::SetPassword(const std::string& value) {
  impl_->password = value;
}

bool TZentaConnection::Connected() const {
  // Asks the provider's object instead of keeping a flag here, so the answer is the object's own
  // state.
  return impl_->connection != nullptr && impl_->connection->GetConnected();
}

void TZentaConnection::SetConnected(bool value) {
  if (value == Connected())
    return;
  if (!value) {
    // Queries close while the connection is still up, because their record sets depend on it.
    // Close leaves the list itself alone, so the loop stays valid.
    for (TZentaQuery* q : impl_->queries)
      q->Close();
    // The early return above guarantees an object here, since Connected() was true. It is
    // disconnected but kept for the next connect.
    impl_->connection->Disconnect();
    return;
  }
  // The lookup waits until connect time, so the name may be set before its provider registers.
  const TZentaProviderInfo* info = TZentaProviders::Find(impl_->provider_name);
  if (info == nullptr || !info->create) {
    throw EDatabaseError(Format("Provider \"%s\" is not registered", impl_->provider_name));
  }
  // Every value is checked before the provider's object sees any of them.
  std::vector<std::pair<int, Variant>> props;
  for (const std::string& raw : impl_->options.Lines()) {
    const std::string line = TrimBlanks(raw);
    if (line.empty())
      continue;
    const std::size_t eq = line.find('=');
    // A line without "=" makes eq npos, and substr then returns the whole line: it is a name with
    // an empty value, which switches a boolean option off.
    const std::string name = TrimBlanks(line.substr(0, eq));
    const std::string text = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    const TZentaOption* option = nullptr;
    for (const TZentaOption& o : info->connection_options) {
      if (SameTextAscii(o.name, name))
        option = &o;
    }
    if (option == nullptr)
      throw EDatabaseError(Format("Unknown option \"%s\"", name));
    props.emplace_back(option->prop, ZentaOptionValue(*option, text));
  }
  // The same provider keeps its object across reconnects; another one needs a new object. The
  // names are compared ignoring case, so a change of case alone does not replace it.
  if (!impl_->connection || !SameTextAscii(impl_->connection_provider, info->name)) {
    impl_->connection.reset();
    impl_->connection = info->create();
    impl_->connection_provider = info->name;
  }
  TQlConnection& c = *impl_->connection;
  // Options not given fall back to their defaults, so removing a line takes effect at the
  // next connect.
  for (const TZentaOption& o : info->connection_options) {
    bool given = false;
    for (const auto& p : props)
      given = given || p.first == o.prop;
    // An option counts as given when a line set its property, even to an empty value, so the
    // default cannot override an explicit choice.
    if (!given && !o.default_value.empty())
      c.SetProp(o.prop, ZentaOptionValue(o, o.default_value));
  }
  // Applied in the order of the lines, so the last of several lines for one option wins, just as
  // in TStrings::Value.
  for (const auto& p : props)
    c.SetProp(p.first, p.second);
  // Set after the options, so the component's own database name overrides an option line for the
  // same property.
  c.SetProp(prDatabase, Variant(impl_->database));
  c.SetUsername(impl_->username);
  c.SetPassword(impl_->password);
  c.Connect(std::string());
}

TQlConnection* TZentaConnection::InternalConnection() const {
  // The pointer is handed out only while connected, so a kept but disconnected object is never
  // used; callers turn null into their own error.
  return Connected() ? impl_->connection.get() : nullptr;
}

std::unique_ptr<MemTable> TZentaConnection::GetMetaData(const std::string& kind,
                                                        const TStrings& restrictions) {
  TQlConnection* c = InternalConnection();
  if (c == nullptr)
    throw EDatabaseError("Connection is not active");
  const TClassRef<TQlMetaData> meta_class = c->GetMetaDataClass();
  // An empty class reference is how a provider shows that it offers no metadata.
  if (!meta_class)
    throw EDatabaseError("Unsupported metadata kind");
  std::unique_ptr<TQlMetaData> meta = meta_class.Create();
  meta->SetConnection(c);
  return meta->GetMetaData(kind, restrictions);
}

// The caller owns the loader. It is not listed here as queries are, so disconnecting does not
// close it.
std::unique_ptr<TQlSimpleLoader> TZentaConnection::CreateLoader() {
  TQlConnection* c = InternalConnection();
  if (c == nullptr)
    throw EDatabaseError("Connection is not active");
  std::unique_ptr<TQlSimpleLoader> loader = c->GetLoaderClass().Create();
  loader->SetConnection(c);
  return loader;
}

std::int64_t TZentaConnection::ExecSQL(const std::string& sql) {
  // The temporary query registers itself with this connection and is removed again by its
  // destructor, also when ExecSQL throws.
  TZentaQuery q;
  q.SetConnection(this);
  q.SetSQL(sql);
  return q.ExecSQL();
}

void TZentaConnection::AddQuery(TZentaQuery* query) {
  impl_->queries.push_back(query);
}

void TZentaConnection::RemoveQuery(TZentaQuery* query) {
  auto& v = impl_->queries;
  // A query that is not in the list leaves it unchanged.
  v.erase(std::remove(v.begin(), v.end(), query), v.end());
}

// ---------------------------------------------------------------------------------------
// TZentaQuery

struct TZentaQuery::Impl {
  TZentaConnection* connection = nullptr;  // not owned
  std::string sql;
  std::deque<TZentaParam> params;            // stable addresses for ParamByName references
  std::unique_ptr<TQlRecordSet> record_set;  // while open
  // Stays -1 until ExecSQL has stored a count; Open sets it back to -1.
  std::int64_t rows_affected = -1;
};

TZentaQuery::TZentaQuery() : impl_(std::make_unique<Impl>()) {}

TZentaQuery::~TZentaQuery() {
  try {
    Close();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
  // The connection would otherwise keep a pointer to a destroyed query and close it at the next
  // disconnect.
  if (impl_->connection != nullptr)
    impl_->connection->RemoveQuery(this);
}

void TZentaQuery::DetachConnection() {
  // Called by the connection's destructor while it walks its list, so it must not call
  // RemoveQuery, which would erase from that list during the loop.
  impl_->connection = nullptr;
}

void TZentaQuery::SetConnection(TZentaConnection* connection) {
  if (connection == impl_->connection)
    return;
  // An open record set belongs to the old connection, so it closes before the query is bound to
  // the new one.
  Close();
  if (impl_->connection != nullptr)
    impl_->connection->RemoveQuery(this);
  impl_->connection = connection;
  if (connection != nullptr)
    connection->AddQuery(this);
}

TZentaConnection* TZentaQuery::Connection() const {
  return impl_->connection;
}

void TZentaQuery::SetSQL(const std::string& sql) {
  // An open result came from the old text, so it is closed. Parameters are kept, so values set
  // before the change still apply to matching names.
  Close();
  impl_->sql = sql;
}

const std::string& TZentaQuery::SQL() const {
  return impl_->sql;
}

TZentaParam& TZentaQuery::ParamByName(const std::string& name) {
  for (TZentaParam& p : impl_->params) {
    if (SameTextAscii(p.Name(), name))
      return p;
  }
  // An unknown name is added, so values may be set before the SQL. Those the statement never
  // mentions are ignored when it runs.
  impl_->params.emplace_back(name);
  return impl_->params.back();
}

// A record set of the connection's provider, bound to the connection, with the query's text
// and parameter values.
std::unique_ptr<TQlRecordSet> TZentaQuery::MakeRecordSet() {
  if (impl_->connection == nullptr)
    throw EDatabaseError("Connection is not defined");
  TQlConnection* c = impl_->connection->InternalConnection();
  if (c == nullptr)
    throw EDatabaseError("Connection is not active");
  std::unique_ptr<TQlRecordSet> rs = c->GetRecordSetClass().Create();
  rs->SetConnection(c);
  // Rows are read forwards only and in blocks, so a large result is not loaded as a whole.
  rs->SetUnidirectional(true);
  rs->SetFetchAll(false);
  rs->SetFetchRows(kFetchRows);
  // The text goes in before the parameters are read, because the loop below fills the descriptions
  // that belong to this statement.
  rs->SetSQL(impl_->sql);
  TQlCommand& command = rs->GetCommand();
  TParamDescs& params = command.Params();
  for (int i = 0; i < params.Count(); ++i) {
    for (const TZentaParam& p : impl_->params) {
      // Matching is by name, so a parameter described more than once gets the value each time, and
      // one without a stored value is left as it is.
      if (SameTextAscii(p.Name(), params[i].GetName()))
        params[i].SetValue(p.Value());
    }
  }
  // The hook is installed only if a handler exists at this point, and it checks again when it
  // fires, because the handler may have been removed since. Capturing this is sound because the
  // record set lives inside the query or within one of its calls.
  if (AfterExecute) {
    command.SetAfterExecute([this](bool) {
      if (AfterExecute)
        AfterExecute();
    });
  }
  return rs;
}

void TZentaQuery::Open() {
  Close();
  std::unique_ptr<TQlRecordSet> rs = MakeRecordSet();
  // The record set is stored only after it has opened, so a failing statement leaves the query
  // closed.
  rs->Open();
  impl_->rows_affected = -1;
  impl_->record_set = std::move(rs);
}

void TZentaQuery::Close() {
  if (!impl_->record_set)
    return;
  // Taken out of the query before closing, so if Close throws, the query already counts as closed
  // and a second Close does nothing.
  std::unique_ptr<TQlRecordSet> rs = std::move(impl_->record_set);
  rs->Close();
}

bool TZentaQuery::Active() const {
  return impl_->record_set != nullptr && impl_->record_set->GetActive();
}

std::int64_t TZentaQuery::ExecSQL() {
  Close();
  std::unique_ptr<TQlRecordSet> rs = MakeRecordSet();
  rs->ExecSQL();
  Variant rows;
  // A provider that reports no count, or an empty or null one, gives 0.
  impl_->rows_affected =
      rs->GetCommand().GetProp(prRowsAffected, rows) && !rows.IsEmptyOrNull() ? rows.AsInt64() : 0;
  return impl_->rows_affected;
}

std::int64_t TZentaQuery::RowsAffected() const {
  return impl_->rows_affected;
}

bool TZentaQuery::Eof() const {
  // A closed query counts as being at the end, so a loop that runs until Eof ends at once.
  if (!impl_->record_set)
    return true;
  return impl_->record_set->Eof();
}

void TZentaQuery::Next() {
  if (impl_->record_set)
    impl_->record_set->Next();
}

int TZentaQuery::FieldCount() const {
  return impl_->record_set ? impl_->record_set->FieldCount() : 0;
}

TZentaField TZentaQuery::Fields(int index) const {
  // A closed query has no fields, so every index is refused here.
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError(Format("Field index %d out of range", index));
  // The field holds only the query and a position, so it shows the current row each time it is
  // read, and it must not outlive the query.
  return TZentaField(this, index);
}

TZentaField TZentaQuery::FieldByName(const std::string& name) const {
  const int index = impl_->record_set ? impl_->record_set->FindField(name) : -1;
  if (index < 0)
    throw EDatabaseError(Format("Field '%s' not found", name));
  return TZentaField(this, index);
}

const TFieldDesc& TZentaQuery::FieldDesc(int index) const {
  // Needs an open query, as there is no description without a record set.
  return impl_->record_set->GetField(index);
}

const Variant& TZentaQuery::FieldValue(int index) const {
  // Being closed and being past the last row are treated alike: neither has a row to read.
  if (!impl_->record_set || impl_->record_set->Eof())
    throw EDatabaseError("No current record");
  return impl_->record_set->GetFieldValue(index);
}

std::span<const Variant> TZentaQuery::RowValues() const {
  if (!impl_->record_set || impl_->record_set->Eof())
    throw EDatabaseError("No current record");
  // The span owns no values, so it must not be used after the query closes.
  return impl_->record_set->CurrentRecord();
}

// ---------------------------------------------------------------------------------------
// TZentaField

const std::string& TZentaField::FieldName() const {
  return query_->FieldDesc(index_).name;
}

int TZentaField::DataType() const {
  return query_->FieldDesc(index_).data_type;
}

int TZentaField::Size() const {
  const TFieldDesc& d = query_->FieldDesc(index_);
  // The length takes precedence, and the size is used only where the length is zero.
  return d.length != 0 ? d.length : d.size;
}

int TZentaField::Scale() const {
  return query_->FieldDesc(index_).scale;
}

bool TZentaField::IsNull() const {
  return query_->FieldValue(index_).IsEmptyOrNull();
}

Variant TZentaField::Value() const {
  const Variant& v = query_->FieldValue(index_);
  // Empty and null values both come back as Null, so callers have one case to test.
  if (v.IsEmptyOrNull())
    return Variant::Null();
  return v;
}

std::string TZentaField::AsString() const {
  const Variant& v = query_->FieldValue(index_);
  if (v.IsEmptyOrNull())
    return std::string();
  switch (v.VarType()) {
    case varOleStr: {
      std::string_view utf8;
      // Text already held as UTF-8 is copied directly, which spares a conversion to UTF-16 and
      // back.
      return v.Utf8View(utf8) ? std::string(utf8) : Utf16ToUtf8(v.AsWideString());
    }
    case varByRef: {
      const std::shared_ptr<TBlob> blob = v.AsBlob();
      if (!blob)
        return std::string();
      if (blob->IsUnicode()) {
        const auto bytes = blob->Bytes();
        // Two bytes make one unit, so an odd last byte is dropped: 5 bytes give 2 units.
        std::u16string text(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
          // The low byte comes first: 0xAC, 0x20 becomes 0x20AC. This matches how wide text is
          // stored in a blob, and putting the bytes together by hand does not depend on the
          // machine's byte order.
          text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        return Utf16ToUtf8(text);
      }
      const auto bytes = blob->Bytes();
      // The bytes of a blob that is not Unicode are returned as they are, without any conversion.
      return std::string(bytes.begin(), bytes.end());
    }
    default:
      return v.AsString();
  }
}

}  // namespace xb
