#include "PgEngine.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "PgDialect.h"
#include "PgSchema.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Text.h"

namespace quorin {

namespace {

// BEGIN and the advisory lock every transaction takes (any fixed number:
// "Quorin", and the schema: sites in other schemas of the same server do
// not wait for each other), exclusive in one round trip, or shared for a
// keyed transaction.
constexpr const char* kBeginExclusive =
    "begin; select pg_advisory_xact_lock(5166113, hashtext(current_schema()))";
constexpr const char* kLockShared =
    "select pg_advisory_xact_lock_shared(5166113, hashtext(current_schema()))";
// A keyed transaction's own locks (one 64-bit key each: another space than
// the pair above), in the array's order (sorted), mixed with the schema's
// hash, which keeps one order within a schema.
constexpr const char* kLockKeys =
    "select pg_advisory_xact_lock(k # hashtextextended(current_schema(), 0)) from "
    "unnest($1::bigint[]) as k";

std::string Trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The server's own message of a failed result (as SQLite's messages: no
// severity, no position), else the connection's.
std::string ResultMessage(const PGresult* r, PGconn* conn) {
  if (const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr)
    return primary;
  const std::string s = Trimmed(conn ? PQerrorMessage(conn) : nullptr);
  return s.empty() ? "The vote database did not answer" : s;
}

// The time zone of this process, for the session: SQLite's 'localtime' is
// the program's local time, and so must the server's be.
std::string LocalZone() {
  std::string file = "/etc/localtime";
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    const std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (name[0] != '/') return name;  // a zone's name, as the server knows them
    file = name;                      // a zone file, named by its link
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(file, ec).string();
  if (const size_t at = target.find("zoneinfo/"); !ec && at != std::string::npos)
    return target.substr(at + 9);
  // An offset in POSIX form, whose sign is the opposite of ISO's.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const long west = -local.tm_gmtoff;
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%+03ld%02ld>%+ld:%02ld", -west / 3600,
                (std::labs(west) / 60) % 60, west / 3600, (std::labs(west) / 60) % 60);
  return buf;
}

TSQLiteTable::TStorage StorageOf(Oid type) {
  using S = TSQLiteTable::TStorage;
  switch (type) {
    case 16:  // bool
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
      return S::Integer;
    case 700:   // float4
    case 701:   // float8
    case 1700:  // numeric
      return S::Float;
    default:
      return S::Text;
  }
}

bool IsRead(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '(')) ++i;
  const std::string head = AsciiLower(sql.substr(i, 6));
  return head == "select" || head.starts_with("with ");
}

}  // namespace

// One libpq connection with the statements prepared on it. Not thread-safe:
// the engine uses each under its own mutex.
class TPgConnection {
 public:
  explicit TPgConnection(const std::string& url) : url_(url) { Open(); }
  ~TPgConnection() {
    if (conn_) PQfinish(conn_);
  }

  bool Broken() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }
  // Closes a connection left in a state of unknown use (Broken from now).
  void Drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
  }
  int BackendPid() const { return conn_ ? PQbackendPID(conn_) : 0; }
  PGconn* Get() const { return conn_; }

  void Open() {
    Drop();
    // A database that does not answer must not hold a thread for ever:
    // bounds on connecting and on a silent network, unless the URI names
    // its own (its parameters come last and win).
    const char* keys[] = {"connect_timeout",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "dbname",
                          nullptr};
    const char* values[] = {"5", "10", "5", "3", "15000", url_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (opened_) DatabaseReconnects().Add();  // a connection again after one that broke
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = Trimmed(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw ESqliteException("Cannot connect to the vote database: " + message);
    }
    try {
      Configure();
    } catch (...) {
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
    opened_ = true;
  }

  // The session's settings, once connected.
  void Configure() {
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    Native("set client_encoding to 'UTF8'");
    if (url_.find("application_name") == std::string::npos)
      Native("set application_name to 'quorind'");
    // A ballot is acknowledged after its commit: a server set not to wait
    // for the log on disk still does for us.
    if (Scalar("show synchronous_commit") == "off") Native("set synchronous_commit to on");
    const std::string zone = LocalZone();
    char* quoted = PQescapeLiteral(conn_, zone.c_str(), zone.size());
    if (quoted) {
      Native(std::string("set time zone ") + quoted);
      PQfreemem(quoted);
    }
  }

  // A statement of the server's own dialect, without values.
  void Native(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    const std::string message = ResultMessage(r, conn_);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw ESqliteException(message);
  }

  // The one value a statement of the server's dialect reads ("" when
  // there is none or it fails).
  std::string Scalar(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    std::string value =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return value;
  }

  // A statement of the layer's dialect; `changes` gets the rows it changed.
  TSQLiteTable Run(std::string_view sql, const TSqlParams& params, int64_t& changes) {
    if (!conn_) throw ESqliteException("The vote database is not connected");
    const std::string& name = Prepared(sql, false);
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) values[i] = Text(params[i], texts[i]);
    PGresult* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                                 values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const std::string message = ResultMessage(r, conn_);
      PQclear(r);
      throw ESqliteException(message);
    }
    TSQLiteTable table = Table(r);
    changes = std::atoll(PQcmdTuples(r));
    PQclear(r);
    return table;
  }

  // The steps, in order, sent together and answered in one round trip
  // (pipeline mode); each one's rows (none for a command). Raises the first
  // failure's message: the transaction is then aborted. A connection left
  // in doubt is dropped (Broken from then on).
  std::vector<TSQLiteTable> Pipeline(const std::vector<TPgStep>& steps, int64_t& changes) {
    if (!conn_) throw ESqliteException("The vote database is not connected");
    std::vector<const std::string*> names;  // prepared first, each on its own
    for (const TPgStep& step : steps) names.push_back(&Prepared(step.Sql, step.Native));
    if (!PQenterPipelineMode(conn_)) throw ESqliteException(ResultMessage(nullptr, conn_));
    bool sent = true;
    for (size_t i = 0; i < steps.size() && sent; ++i) {
      const TSqlParams& params = steps[i].Params;
      std::vector<std::string> texts(params.size());
      std::vector<const char*> values(params.size());
      for (size_t v = 0; v < params.size(); ++v) values[v] = Text(params[v], texts[v]);
      sent = PQsendQueryPrepared(conn_, names[i]->c_str(), static_cast<int>(params.size()),
                                 values.data(), nullptr, nullptr, 0) == 1;
    }
    if (!sent || !PQpipelineSync(conn_)) return Doubtful();
    std::vector<TSQLiteTable> tables;
    std::string error;
    for (size_t i = 0; i < steps.size(); ++i) {
      PGresult* r = PQgetResult(conn_);
      if (!r) return Doubtful();
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        tables.push_back(Table(r));
        if (status == PGRES_COMMAND_OK) changes = std::atoll(PQcmdTuples(r));
      } else {
        tables.emplace_back();
        if (status != PGRES_PIPELINE_ABORTED && error.empty()) error = ResultMessage(r, conn_);
      }
      PQclear(r);
      if (PGresult* extra = PQgetResult(conn_)) {  // each step's answer ends with none
        PQclear(extra);
        return Doubtful();
      }
    }
    PGresult* sync = PQgetResult(conn_);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (!synced || !PQexitPipelineMode(conn_)) return Doubtful();
    if (!error.empty()) throw ESqliteException(error);
    return tables;
  }

  // Whether a transaction is open on the server (in error or not).
  bool InTransaction() const {
    return conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
           PQtransactionStatus(conn_) != PQTRANS_UNKNOWN;
  }

 private:
  [[noreturn]] std::vector<TSQLiteTable> Doubtful() {
    const std::string message = ResultMessage(nullptr, conn_);
    Drop();
    throw ESqliteException(message);
  }

  const std::string& Prepared(std::string_view sql, bool native) {
    const std::string key = (native ? "native:" : "") + std::string(sql);
    auto it = prepared_.find(key);
    if (it != prepared_.end()) return it->second;
    std::string name = "q" + std::to_string(prepared_.size() + 1);
    const std::string text = native ? std::string(sql) : ToPostgresSql(sql);
    PGresult* r = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string message = ResultMessage(r, conn_);
    PQclear(r);
    if (!ok) throw ESqliteException("Error prepare SQL statement \"" + key + "\" : " + message);
    return prepared_.emplace(key, std::move(name)).first->second;
  }

  static const char* Text(const TSqlValue& value, std::string& text) {
    if (std::holds_alternative<std::nullptr_t>(value)) return nullptr;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      text = std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      text = buf;
    } else {
      text = std::get<std::string>(value);
    }
    return text.c_str();
  }

  static TSQLiteTable Table(PGresult* r) {
    TSQLiteTable table;
    const int columns = PQnfields(r);
    for (int c = 0; c < columns; ++c) table.AddColumn(PQfname(r, c), StorageOf(PQftype(r, c)));
    for (int row = 0; row < PQntuples(r); ++row) {
      table.AddRow();
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(r, row, c)) continue;
        const char* v = PQgetvalue(r, row, c);
        if (PQftype(r, c) == 16) v = (v[0] == 't') ? "1" : "0";
        table.SetText(c, std::string_view(v, PQftype(r, c) == 16 ? 1 : PQgetlength(r, row, c)));
      }
    }
    return table;
  }

  const std::string url_;
  bool opened_ = false;  // once connected
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

namespace {

bool IsUri(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// Whether libpq reads `location` as a list of its "key=value" parameters
// (it names every key it knows, so a file path is never one).
bool IsKeyValueList(std::string_view location) {
  if (location.find('=') == std::string_view::npos) return false;
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(location).c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

bool IsSecretKey(std::string_view key) {
  return key == "password" || key == "sslpassword";
}

// The URI with the password of its user part and its secret query
// parameters shown as "***".
std::string MaskUri(std::string shown) {
  const size_t scheme = shown.find("://") + 3;
  const size_t query = shown.find('?', scheme);
  const size_t at = shown.find('@', scheme);
  const size_t colon = shown.find(':', scheme);
  if (at != std::string::npos && at < query && colon < at)
    shown.replace(colon + 1, at - colon - 1, "***");
  for (size_t from = shown.find('?', scheme); from != std::string::npos;) {
    const size_t start = from + 1;
    const size_t end = std::min(shown.find('&', start), shown.size());
    const size_t equals = shown.find('=', start);
    if (equals < end && IsSecretKey(std::string_view(shown).substr(start, equals - start))) {
      shown.replace(equals + 1, end - equals - 1, "***");
      from = shown.find('&', equals);
    } else {
      from = end < shown.size() ? end : std::string::npos;
    }
  }
  return shown;
}

// "key = value" pairs as libpq reads them (a value quoted with '' may hold
// blanks and \' escapes), with the secret ones' values shown as "***".
std::string MaskKeyValues(std::string_view text) {
  std::string shown;
  size_t i = 0;
  const auto blank = [&] {
    return i < text.size() && std::isspace(static_cast<unsigned char>(text[i]));
  };
  while (i < text.size()) {
    const size_t keyStart = i;
    while (i < text.size() && text[i] != '=' && !blank()) ++i;
    const std::string_view key = text.substr(keyStart, i - keyStart);
    while (blank() || (i < text.size() && text[i] == '=')) ++i;
    shown.append(text.substr(keyStart, i - keyStart));
    const size_t valueStart = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !blank()) {
        if (text[i] == '\\') ++i;
        ++i;
      }
    }
    i = std::min(i, text.size());
    shown.append(IsSecretKey(key) ? std::string_view("***")
                                  : text.substr(valueStart, i - valueStart));
    const size_t gap = i;
    while (blank()) ++i;
    shown.append(text.substr(gap, i - gap));
  }
  return shown;
}

}  // namespace

bool IsDatabaseUrl(std::string_view location) {
  return IsUri(location) || IsKeyValueList(location);
}

std::string DatabaseUrlProblem(std::string_view location) {
  if (IsDatabaseUrl(location)) return "";
  std::string detail;
  if (!IsUri(location)) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(std::string(location).c_str(), &error);
    if (options) PQconninfoFree(options);
    if (error) {
      detail = "：" + Trimmed(error);
      PQfreemem(error);
    }
  }
  return "Config.ini 的 DatabaseUrl 不是 PostgreSQL 的连接串（应为 postgresql://… 或 "
         "host=… dbname=… 的形式）" +
         detail;
}

std::string ShownLocation(std::string_view location) {
  if (IsUri(location)) return MaskUri(std::string(location));
  if (IsKeyValueList(location)) return MaskKeyValues(location);
  return std::string(location);
}

TPgEngine::TPgEngine(std::string url, std::function<void(bool)> onOutsideWrite)
    : url_(std::move(url)), onOutsideWrite_(std::move(onOutsideWrite)) {
  writer_ = std::make_unique<TPgConnection>(url_);
  reader_ = std::make_unique<TPgConnection>(url_);
  writerPid_ = writer_->BackendPid();
  listener_ = std::thread([this] { Listen(); });
}

TPgEngine::~TPgEngine() {
  stop_ = true;
  if (listener_.joinable()) listener_.join();
}

bool TPgEngine::OwnsTransaction() const {
  return owner_.load() == std::this_thread::get_id();
}

TSQLiteTable TPgEngine::Run(std::string_view sql, const TSqlParams& params) {
  int64_t changes = 0;
  if (OwnsTransaction() && !pending_.empty()) {  // goes with what waits to be sent
    TSQLiteTable t = std::move(Flush({{std::string(sql), false, params}}).back());
    if (!IsRead(sql)) ++writes_;
    return t;
  }
  if (OwnsTransaction()) {
    TSQLiteTable t = writer_->Run(sql, params, changes);
    changes_ = changes;
    if (!IsRead(sql)) ++writes_;
    return t;
  }
  if (IsRead(sql)) {
    std::lock_guard guard(readMutex_);
    if (reader_->Broken()) reader_->Open();
    try {
      return reader_->Run(sql, params, changes);
    } catch (const ESqliteException&) {
      if (!reader_->Broken()) throw;
      reader_->Open();  // the server went away and is back: read again
      return reader_->Run(sql, params, changes);
    }
  }
  std::lock_guard guard(writeMutex_);
  if (writer_->Broken()) OpenWriter();
  TSQLiteTable t = writer_->Run(sql, params, changes);
  changes_ = changes;
  ++writes_;
  return t;
}

void TPgEngine::OpenWriter() {
  writer_->Open();
  writerPid_ = writer_->BackendPid();
}

void TPgEngine::RunNative(const std::vector<std::string>& statements) {
  Begin(TLock::Exclusive);
  try {
    for (const auto& s : statements) writer_->Native(s);
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
}

void TPgEngine::Begin(TLock lock) {
  writeMutex_.lock();
  try {
    if (writer_->Broken()) OpenWriter();
    BeginOn(lock);
  } catch (...) {
    if (writer_->Broken()) {
      // Found broken by BEGIN itself: a new connection, once.
      try {
        OpenWriter();
        BeginOn(lock);
        owner_ = std::this_thread::get_id();
        return;
      } catch (...) {
      }
    }
    writeMutex_.unlock();
    throw;
  }
  owner_ = std::this_thread::get_id();
}

void TPgEngine::BeginOn(TLock lock) {
  if (lock == TLock::Exclusive) {
    writer_->Native(kBeginExclusive);
    begun_ = true;
    return;
  }
  // Sent with the transaction's first round trip.
  pending_ = {{"begin", true, {}}, {kLockShared, true, {}}};
  begun_ = false;
}

std::vector<TSQLiteTable> TPgEngine::Flush(std::vector<TPgStep> steps) {
  const size_t queued = pending_.size();
  steps.insert(steps.begin(), std::make_move_iterator(pending_.begin()),
               std::make_move_iterator(pending_.end()));
  pending_.clear();
  int64_t changes = 0;
  std::vector<TSQLiteTable> tables;
  try {
    tables = writer_->Pipeline(steps, changes);
  } catch (const ESqliteException&) {
    const bool again = !begun_ && writer_->Broken();
    begun_ = begun_ || !writer_->Broken();
    if (!again) throw;
    // The connection was found broken before anything of the transaction
    // reached the server: a new one, once.
    OpenWriter();
    try {
      tables = writer_->Pipeline(steps, changes);
    } catch (const ESqliteException&) {
      begun_ = !writer_->Broken();
      throw;
    }
  }
  begun_ = true;
  changes_ = changes;
  tables.erase(tables.begin(), tables.begin() + static_cast<std::ptrdiff_t>(queued));
  return tables;
}

std::vector<TSQLiteTable> TPgEngine::RunBatch(const std::vector<TSqlStatement>& statements,
                                              std::vector<int64_t> lockKeys) {
  if (!OwnsTransaction()) throw ESqliteException("A batch runs inside a transaction");
  std::sort(lockKeys.begin(), lockKeys.end());
  lockKeys.erase(std::unique(lockKeys.begin(), lockKeys.end()), lockKeys.end());
  std::vector<TPgStep> steps;
  if (!lockKeys.empty()) {
    std::string array;
    for (const int64_t key : lockKeys) array += (array.empty() ? "{" : ",") + std::to_string(key);
    steps.push_back({kLockKeys, true, {array + "}"}});
  }
  for (const TSqlStatement& st : statements)
    steps.push_back({std::string(st.Sql), false, st.Params});
  std::vector<TSQLiteTable> tables = Flush(std::move(steps));
  if (!lockKeys.empty()) tables.erase(tables.begin());
  return tables;
}

void TPgEngine::QueueWrites(const std::vector<TSqlStatement>& statements) {
  if (!OwnsTransaction()) throw ESqliteException("Writes are queued inside a transaction");
  for (const TSqlStatement& st : statements)
    pending_.push_back({std::string(st.Sql), false, st.Params});
}

void TPgEngine::Commit() {
  // The transaction ends whether COMMIT succeeds or not (a failed one is
  // rolled back by the server; one whose queued writes failed, here).
  try {
    if (!begun_ && pending_.size() <= 2) {
      pending_.clear();  // a keyed transaction that never reached the server
    } else if (!pending_.empty()) {
      Flush({{"commit", true, {}}});
    } else {
      writer_->Native("commit");
    }
  } catch (...) {
    pending_.clear();
    if (writer_->InTransaction()) {
      try {
        writer_->Native("rollback");
      } catch (...) {
      }
    }
    owner_ = std::thread::id();
    writeMutex_.unlock();
    throw;
  }
  owner_ = std::thread::id();
  ++writes_;
  writeMutex_.unlock();
}

void TPgEngine::Rollback() {
  owner_ = std::thread::id();
  pending_.clear();
  try {
    if (writer_->InTransaction()) writer_->Native("rollback");
  } catch (...) {
    writeMutex_.unlock();
    throw;
  }
  ++writes_;
  writeMutex_.unlock();
}

void TPgEngine::RunOutside(const std::string& sql) {
  std::lock_guard guard(writeMutex_);
  if (writer_->Broken()) OpenWriter();
  writer_->Native(sql);
}

void TPgEngine::Listen() {
  std::unique_ptr<TPgConnection> conn;
  std::string schema;  // the notifications of this schema's tables only
  bool missed = false;
  while (!stop_) {
    if (!conn || conn->Broken()) {
      missed = missed || conn != nullptr;
      try {
        conn = std::make_unique<TPgConnection>(url_);
        conn->Native(std::string("listen ") + PgWriteChannel);
        schema = conn->Scalar("select current_schema()");
        if (missed) onOutsideWrite_(false);
        missed = false;
      } catch (const std::exception&) {
        conn.reset();
        missed = true;
        for (int i = 0; i < 10 && !stop_; ++i) usleep(50000);
        continue;
      }
    }
    pollfd fd{PQsocket(conn->Get()), POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    if (!PQconsumeInput(conn->Get())) {
      missed = true;
      continue;
    }
    // The payload is the schema, with ":b" when only ballots' tables changed.
    bool outside = false, other = false;
    while (PGnotify* n = PQnotifies(conn->Get())) {
      const std::string_view extra = n->extra;
      if (n->be_pid != writerPid_.load() && extra.starts_with(schema)) {
        const std::string_view rest = extra.substr(schema.size());
        outside = outside || rest.empty() || rest == ":b";
        other = other || rest.empty();
      }
      PQfreemem(n);
    }
    if (outside) onOutsideWrite_(!other);
  }
}

}  // namespace quorin
