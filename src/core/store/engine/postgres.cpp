#include "store/engine/postgres.h"

#include <libpq-fe.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <regex>

namespace kestrova {

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One pass over a text of the store's SQL, quotes and comments kept as they are.
class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  PgSql run() {
    copy(in_.size());
    return PgSql{std::move(out_), std::move(used_)};
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  int highest_ = 0;
  std::string out_;
  std::vector<bool> used_;
  std::string last_;  // the last word copied, upper-cased, while nothing but spaces followed it
  int subqueries_ = 0;

  char at(size_t i) const { return i < in_.size() ? in_[i] : '\0'; }

  void copy(size_t end) {
    while (pos_ < end) unit(end);
  }

  // The end of the quoted text or comment starting at i.
  size_t skipQuoted(size_t i) const {
    char q = in_[i];
    if (q == '-') {
      size_t nl = in_.find('\n', i);
      return nl == std::string_view::npos ? in_.size() : nl;
    }
    if (q == '$') {
      size_t e = in_.find("$$", i + 2);
      return e == std::string_view::npos ? in_.size() : e + 2;
    }
    for (size_t j = i + 1; j < in_.size(); ++j) {
      if (in_[j] == q) {
        if (at(j + 1) == q) {
          ++j;
          continue;
        }
        return j + 1;
      }
    }
    return in_.size();
  }
  bool quoteStart(size_t i) const {
    return in_[i] == '\'' || in_[i] == '"' || (in_[i] == '-' && at(i + 1) == '-') || (in_[i] == '$' && at(i + 1) == '$');
  }

  // The position of the parenthesis that closes the one at open.
  size_t closing(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < in_.size();) {
      if (quoteStart(i)) {
        i = skipQuoted(i);
        continue;
      }
      if (in_[i] == '(') ++depth;
      if (in_[i] == ')' && --depth == 0) return i;
      ++i;
    }
    throw DbError("SQL 括号不匹配：" + std::string(in_));
  }

  void spaces() {
    while (pos_ < in_.size() && std::isspace(static_cast<unsigned char>(in_[pos_]))) out_ += in_[pos_++];
  }
  size_t afterSpaces(size_t i) const {
    while (i < in_.size() && std::isspace(static_cast<unsigned char>(in_[i]))) ++i;
    return i;
  }
  std::string wordAt(size_t i) const {
    size_t j = i;
    while (j < in_.size() && wordChar(in_[j])) ++j;
    return upper(in_.substr(i, j - i));
  }

  void placeholder() {
    ++pos_;
    size_t s = pos_;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) ++pos_;
    int n = highest_ + 1;
    if (pos_ > s) std::from_chars(in_.data() + s, in_.data() + pos_, n);
    if (n < 1) throw DbError("SQL 参数编号无效");
    highest_ = std::max(highest_, n);
    if (used_.size() < size_t(n)) used_.resize(size_t(n));
    used_[size_t(n - 1)] = true;
    out_ += "$" + std::to_string(n);
  }

  void unit(size_t end) {
    char c = in_[pos_];
    if (quoteStart(pos_)) {
      size_t e = std::min(skipQuoted(pos_), end);
      out_.append(in_.substr(pos_, e - pos_));
      pos_ = e;
    } else if (c == '?') {
      placeholder();
    } else if (wordChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
      word(end);
    } else if (c == '(') {
      // A group is copied through its closing parenthesis, so that words inside are seen alike.
      bool derived = (last_ == "FROM" || last_ == "JOIN") && wordAt(afterSpaces(pos_ + 1)) == "SELECT";
      size_t close = closing(pos_);
      out_ += '(';
      ++pos_;
      copy(close);
      out_ += ')';
      pos_ = close + 1;
      last_.clear();
      // PostgreSQL 15 wants a name for every subquery in FROM; SQLite needs none.
      if (derived && !aliased()) out_ += " AS kestrova_sub" + std::to_string(++subqueries_);
    } else if (c == '+' && unaryBeforeName()) {
      // SQLite's unary plus before a column only keeps the planner off its index; PostgreSQL
      // knows no plus for text, and plans on its own statistics.
      ++pos_;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) last_.clear();
      out_ += c;
      ++pos_;
    }
  }

  // Whether the '+' at pos_ is a sign before a name rather than an addition.
  bool unaryBeforeName() const {
    char next = at(pos_ + 1);
    if (!wordChar(next) || std::isdigit(static_cast<unsigned char>(next))) return false;
    if (!last_.empty()) {
      static const char* const before[] = {"AND", "OR", "NOT", "WHERE", "ON", "SELECT", "BY", "WHEN", "THEN", "ELSE", "SET"};
      for (const char* k : before)
        if (last_ == k) return true;
      return false;
    }
    size_t i = out_.find_last_not_of(" \t\r\n");
    return i == std::string::npos || std::string_view("(,=<>").find(out_[i]) != std::string_view::npos;
  }

  // Whether a name follows at pos_ (not a clause's keyword nor the end of the expression).
  bool aliased() const {
    size_t j = afterSpaces(pos_);
    char c = at(j);
    if (c == '\0' || c == ')' || c == ',' || c == ';') return false;
    static const char* const clauses[] = {"UNION", "WHERE", "ORDER", "GROUP", "LIMIT", "JOIN", "LEFT", "INNER",
                                          "CROSS", "ON", "HAVING", "EXCEPT", "INTERSECT", "OFFSET", "RIGHT", "FULL"};
    std::string w = wordAt(j);
    if (w.empty()) return false;
    for (const char* k : clauses)
      if (w == k) return false;
    return true;
  }

  // One operand after LIKE: a placeholder, a literal, a group, or a name or call.
  void operand(size_t end) {
    if (pos_ >= end) return;
    char c = in_[pos_];
    if (c == '?' || quoteStart(pos_) || c == '(') {
      unit(end);
      return;
    }
    while (pos_ < end && (wordChar(in_[pos_]) || in_[pos_] == '.')) out_ += in_[pos_++];
    if (at(pos_) == '(') unit(end);
  }

  void word(size_t end) {
    size_t s = pos_;
    while (pos_ < end && wordChar(in_[pos_])) ++pos_;
    std::string_view orig = in_.substr(s, pos_ - s);
    std::string w = upper(orig);
    last_ = w;
    if (w == "CROSS") {
      // SQLite's hint to keep the join order; PostgreSQL plans the join itself.
      size_t j = afterSpaces(pos_);
      if (wordAt(j) == "JOIN") {
        out_ += "JOIN";
        pos_ = j + 4;
        last_ = "JOIN";
        return;
      }
    } else if (w == "LIKE") {
      out_ += "ILIKE";
      spaces();
      operand(end);
      if (wordAt(afterSpaces(pos_)) != "ESCAPE") out_ += " ESCAPE ''";
      return;
    } else if (w == "CAST") {
      size_t open = afterSpaces(pos_);
      if (at(open) == '(') {
        size_t close = closing(open);
        // The last top-level " AS " before the closing parenthesis.
        size_t as = std::string_view::npos;
        int depth = 0;
        for (size_t i = open + 1; i < close;) {
          if (quoteStart(i)) {
            i = skipQuoted(i);
            continue;
          }
          if (in_[i] == '(') ++depth;
          if (in_[i] == ')') --depth;
          if (depth == 0 && std::isspace(static_cast<unsigned char>(in_[i])) && wordAt(i + 1) == "AS" &&
              std::isspace(static_cast<unsigned char>(at(i + 3))))
            as = i;
          ++i;
        }
        if (as != std::string_view::npos) {
          std::string type = upper(in_.substr(as + 4, close - as - 4));
          while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
          while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.erase(0, 1);
          if (type == "INTEGER") {
            out_ += "kestrova_int(";
            pos_ = open + 1;
            copy(as);
            out_ += ")";
            pos_ = close + 1;
            return;
          }
        }
      }
    } else if (w == "LIMIT") {
      out_.append(orig);
      spaces();
      if (at(pos_) == '?') {
        out_ += "kestrova_limit(";
        placeholder();
        out_ += ")";
      }
      return;
    }
    out_.append(orig);
  }
};

// SQLite's column types as PostgreSQL's, in table definitions only.
std::string tableTypes(std::string sql) {
  static const std::regex autoId(R"(\bINTEGER\s+PRIMARY\s+KEY\s+AUTOINCREMENT\b)", std::regex::icase);
  static const std::regex integer(R"(\bINTEGER\b)", std::regex::icase);
  static const std::regex noRowid(R"(\)\s*WITHOUT\s+ROWID)", std::regex::icase);
  sql = std::regex_replace(sql, autoId, "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  sql = std::regex_replace(sql, integer, "BIGINT");
  return std::regex_replace(sql, noRowid, ")");
}

ErrorKind kindOfState(const char* state) {
  std::string_view s = state ? state : "";
  if (s == "23505") return ErrorKind::Unique;
  if (s == "40001" || s == "40P01") return ErrorKind::Conflict;
  if (s == "55P03" || s == "57014") return ErrorKind::Busy;
  if (s == "25006") return ErrorKind::ReadOnly;
  if (s == "42P01" || s == "42883") return ErrorKind::Undefined;
  if (s.starts_with("08") || s.starts_with("53") || s.starts_with("58") || s.starts_with("57P")) return ErrorKind::Io;
  return ErrorKind::Db;
}

struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* p = nullptr) : r(p) {}
  ~Result() { PQclear(r); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    std::swap(r, o.r);
    return *this;
  }
};

// The user's words for a failure whose meaning its SQLSTATE alone tells; "" for the others.
const char* plainWordsOf(std::string_view state) {
  // Another PC's write (a restore into the server, most often) held the writer lock past lock_timeout.
  if (state == "55P03") return "服务器数据库正忙，其他电脑正在恢复数据或写入大量数据，请稍后再试";
  return "";
}

[[noreturn]] void failWith(PGconn* pg, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = primary && *primary ? primary : PQerrorMessage(pg);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The server's own text stays, in brackets, for whoever looks after the server.
  if (const char* plain = plainWordsOf(state ? state : ""); *plain) text = std::string(plain) + "（" + text + "）";
  ErrorKind kind = state ? kindOfState(state) : (PQstatus(pg) == CONNECTION_BAD ? ErrorKind::Io : ErrorKind::Db);
  throw DbError(text, kind);
}

// Runs a result-checked command on the connection.
Result checked(PgConnection& c, PGresult* r) {
  Result res(r);
  auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) failWith(c.raw(), r);
  c.counted(PQcmdStatus(r));
  return res;
}

class PgStmt : public StmtImpl {
 public:
  PgStmt(PgConnection& c, std::shared_ptr<const PgSql> sql) : c_(c), text_(std::move(sql)), sql_(*text_), values_(sql_.used.size()) {}

  void bind(int index, const SqlValue& v) override {
    if (index < 1) throw DbError("SQL 参数编号无效");
    if (size_t(index) > values_.size()) values_.resize(size_t(index));
    values_[size_t(index - 1)] = v;
  }

  bool step() override {
    if (!ran_) execute();
    ++row_;
    return row_ < rows_;
  }

  void reset() override {
    res_ = Result();
    ran_ = false;
    row_ = -1;
    rows_ = 0;
    for (auto& v : values_) v = SqlValue();
  }

  int64_t getInt(int col) const override {
    const char* v = cell(col);
    if (!v || !*v) return 0;
    if (v[0] == 't' && v[1] == '\0') return 1;
    if (v[0] == 'f' && v[1] == '\0') return 0;
    int64_t n = 0;
    const char* end = v + std::strlen(v);
    auto [p, ec] = std::from_chars(v, end, n);
    if (ec == std::errc::result_out_of_range) throw DbError("integer overflow");
    if (ec != std::errc() || (p != end && *p != '.')) return 0;
    return n;
  }

  std::string getText(int col) const override {
    const char* v = cell(col);
    return v ? std::string(v, size_t(PQgetlength(res_.r, row_, col))) : std::string();
  }

  // bytea arrives in the hex output format ("\\x" and two digits a byte).
  std::string getBlob(int col) const override {
    static const auto digits = [] {
      std::array<int8_t, 256> t{};
      t.fill(-1);
      for (int i = 0; i < 10; ++i) t['0' + i] = int8_t(i);
      for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = int8_t(10 + i);
      return t;
    }();
    const char* v = cell(col);
    if (!v) return {};
    size_t n = size_t(PQgetlength(res_.r, row_, col));
    if (n < 2 || v[0] != '\\' || v[1] != 'x' || n % 2 != 0) throw DbError("二进制数据格式无法识别");
    std::string out((n - 2) / 2, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(v + 2);
    int bad = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      int hi = digits[in[2 * i]], lo = digits[in[2 * i + 1]];
      bad |= hi | lo;
      out[i] = char(hi << 4 | lo);
    }
    if (bad < 0) throw DbError("二进制数据格式无法识别");
    return out;
  }

  bool isNull(int col) const override { return !cell(col); }

 private:
  PgConnection& c_;
  std::shared_ptr<const PgSql> text_;
  const PgSql& sql_;
  std::vector<SqlValue> values_;
  Result res_;
  bool ran_ = false;
  int row_ = -1, rows_ = 0;

  const char* cell(int col) const {
    if (!res_.r || row_ < 0 || row_ >= rows_ || col >= PQnfields(res_.r) || PQgetisnull(res_.r, row_, col)) return nullptr;
    return PQgetvalue(res_.r, row_, col);
  }

  void execute() {
    c_.reconnectIfLost();
    size_t n = std::max(values_.size(), sql_.used.size());
    std::vector<std::string> texts(n);
    std::vector<const char*> ptrs(n, nullptr);
    std::vector<Oid> types(n, 0);
    std::vector<int> lengths(n, 0), formats(n, 0);
    static const SqlValue none;
    for (size_t i = 0; i < n; ++i) {
      const SqlValue& v = i < values_.size() ? values_[i] : none;
      if (v.kind == SqlValue::Kind::Int) texts[i] = std::to_string(v.i);
      if (v.kind == SqlValue::Kind::Text) texts[i] = v.s;
      if (v.kind == SqlValue::Kind::Blob) {
        // Sent as binary bytea: no escaping, and a NUL byte is data like any other.
        ptrs[i] = v.s.data();
        lengths[i] = int(v.s.size());
        formats[i] = 1;
        types[i] = 17;
        continue;
      }
      if (v.kind != SqlValue::Kind::Null) ptrs[i] = texts[i].c_str();
      // A value the text never reads still needs a type.
      if (i >= sql_.used.size() || !sql_.used[i]) types[i] = 25;
    }
    auto run = [&] {
      return PQexecParams(c_.raw(), sql_.sql.c_str(), int(n), types.data(), ptrs.data(), lengths.data(),
                          formats.data(), 0);
    };
    PGresult* r = run();
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && (std::strcmp(state, "42P18") == 0 || std::strcmp(state, "42725") == 0)) {
      // A placeholder whose type the text alone does not tell: typed by its value.
      PQclear(r);
      for (size_t i = 0; i < n; ++i)
        if (types[i] == 0) types[i] = i < values_.size() && values_[i].kind == SqlValue::Kind::Int ? 20 : 25;
      r = run();
    }
    res_ = checked(c_, r);
    rows_ = PQresultStatus(res_.r) == PGRES_TUPLES_OK ? PQntuples(res_.r) : 0;
    ran_ = true;
  }
};

}  // namespace

PgSql toPostgres(std::string_view sql) {
  PgSql out = Translator(sql).run();
  if (upper(sql).find("CREATE TABLE") != std::string::npos) out.sql = tableTypes(std::move(out.sql));
  return out;
}

std::string describeServer(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    PQfreemem(err);
    return "服务器（连接串无法解析）";
  }
  std::string host, port, db, user;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    std::string_view k = o->keyword;
    std::string v = o->val ? o->val : "";
    if (k == "host") host = v;
    if (k == "port") port = v;
    if (k == "dbname") db = v;
    if (k == "user") user = v;
  }
  PQconninfoFree(opts);
  std::string out = "服务器 " + (host.empty() ? std::string("本机") : host) + (port.empty() ? "" : ":" + port) + "/" + db;
  if (!user.empty()) out += "（用户 " + user + "）";
  return out;
}

ServerAddress serverAddress(const std::string& conninfo) {
  ServerAddress out;
  auto take = [&](PQconninfoOption* opts) {
    for (PQconninfoOption* o = opts; o && o->keyword; ++o) {
      std::string_view k = o->keyword;
      std::string* into = k == "host" ? &out.host : k == "port" ? &out.port : k == "dbname" ? &out.database
                          : k == "user" ? &out.user : nullptr;
      if (into && into->empty() && o->val && *o->val) *into = o->val;
    }
    PQconninfoFree(opts);
  };
  char* err = nullptr;
  take(PQconninfoParse(conninfo.c_str(), &err));
  PQfreemem(err);
  take(PQconndefaults());
  if (out.host.empty()) out.host = "本机";
  if (out.database.empty()) out.database = out.user;
  return out;
}

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& conninfo) {
  PGconn* pg = PQconnectdb(conninfo.c_str());
  if (!pg) throw DbError("out of memory", ErrorKind::Io);
  if (PQstatus(pg) != CONNECTION_OK) {
    std::string text = PQerrorMessage(pg);
    PQfinish(pg);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw DbError(text, ErrorKind::Io);
  }
  std::unique_ptr<PgConnection> c(new PgConnection(pg));
  // The notices of IF NOT EXISTS and the like are not the user's concern.
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
  c->settings();
  return c;
}

void PgConnection::settings() {
  // No JIT: a list's statement runs in milliseconds, less than compiling it takes.
  checked(*this, PQexec(pg_, readOnly_ ? "SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; "
                                         "SET lock_timeout = '5s'; SET jit = off; SET default_transaction_read_only = on"
                                       : "SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; "
                                         "SET lock_timeout = '5s'; SET jit = off"));
}

void PgConnection::reconnectIfLost() {
  if (PQstatus(pg_) == CONNECTION_OK) return;
  if (inTx_) throw DbError("与服务器数据库的连接已断开，本次操作未完成", ErrorKind::Io);
  PQreset(pg_);
  if (PQstatus(pg_) != CONNECTION_OK) {
    std::string text = PQerrorMessage(pg_);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    throw DbError("无法连接服务器数据库：" + text, ErrorKind::Io);
  }
  settings();
}

PgConnection::~PgConnection() { PQfinish(pg_); }

std::shared_ptr<const PgSql> PgConnection::translated(std::string_view sql) {
  auto it = texts_.find(std::string(sql));
  if (it != texts_.end()) return it->second;
  // The lists build their texts from a few fixed fragments; a cap keeps odd callers from piling up.
  if (texts_.size() > 2048) texts_.clear();
  auto text = std::make_shared<const PgSql>(toPostgres(sql));
  texts_.emplace(std::string(sql), text);
  return text;
}

void PgConnection::counted(const char* status) {
  std::string_view s = status ? status : "";
  if (!(s.starts_with("INSERT") || s.starts_with("UPDATE") || s.starts_with("DELETE") || s.starts_with("MERGE"))) return;
  size_t space = s.rfind(' ');
  int64_t n = 0;
  if (space != std::string_view::npos) std::from_chars(s.data() + space + 1, s.data() + s.size(), n);
  changes_ = n;
  total_ += n;
}

std::unique_ptr<StmtImpl> PgConnection::prepare(std::string_view sql) {
  return std::make_unique<PgStmt>(*this, translated(sql));
}

void PgConnection::execScript(const char* sql) {
  reconnectIfLost();
  std::string text = toPostgres(sql).sql;
  checked(*this, PQexec(pg_, text.c_str()));
}

void PgConnection::copyIn(const std::string& copySql, const std::function<void(const CopyPut& put)>& feed) {
  reconnectIfLost();
  {
    Result start(PQexec(pg_, copySql.c_str()));
    if (PQresultStatus(start.r) != PGRES_COPY_IN) failWith(pg_, start.r);
  }
  // Every result up to the end of the copy, the first failure thrown.
  auto finish = [this] {
    std::optional<Result> failed;
    while (PGresult* r = PQgetResult(pg_)) {
      Result res(r);
      if (PQresultStatus(r) != PGRES_COMMAND_OK && !failed) failed.emplace(std::move(res));
    }
    if (failed) failWith(pg_, failed->r);
  };
  try {
    feed([this](std::string_view piece) {
      if (PQputCopyData(pg_, piece.data(), int(piece.size())) != 1) failWith(pg_, nullptr);
    });
  } catch (...) {
    PQputCopyEnd(pg_, "copy abandoned");
    try {
      finish();
    } catch (const DbError&) {
      // The failure that ended the copy is the one to report.
    }
    throw;
  }
  if (PQputCopyEnd(pg_, nullptr) != 1) failWith(pg_, nullptr);
  finish();
}

int64_t PgConnection::lastId() {
  reconnectIfLost();
  Result r = checked(*this, PQexec(pg_, "SELECT lastval()"));
  if (PQntuples(r.r) < 1) return 0;
  return std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
}

// One writing transaction at a time across every connection, as SQLite's BEGIN IMMEDIATE gives:
// a rule's check and the write it decides (the next code, one active order, a free phone, the
// first account) never interleave with another PC's. Read committed, so that every statement
// after the lock sees what the writer before committed.
void PgConnection::begin() { started("BEGIN; SELECT pg_advisory_xact_lock(hashtextextended('kestrova-writer', 0))"); }

void PgConnection::beginRead() { started("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

void PgConnection::started(const char* sql) {
  reconnectIfLost();
  inTx_ = true;
  try {
    checked(*this, PQexec(pg_, sql));
  } catch (const DbError&) {
    // The BEGIN may have taken effect before the lock gave up: no half-open transaction stays.
    rollback();
    throw;
  }
}

void PgConnection::commit() {
  reconnectIfLost();
  inTx_ = false;
  Result r = checked(*this, PQexec(pg_, "COMMIT"));
  // A transaction that failed earlier answers COMMIT with a rollback, not an error.
  if (std::strcmp(PQcmdStatus(r.r), "ROLLBACK") == 0) throw DbError("事务已中止，未能提交");
}

void PgConnection::rollback() noexcept {
  inTx_ = false;
  if (PQstatus(pg_) == CONNECTION_OK) PQclear(PQexec(pg_, "ROLLBACK"));
}

bool PgConnection::hasTable(const std::string& name) {
  Stmt st(this, "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=current_schema() AND table_name=?");
  st.bindValues(name);
  return st.step() && st.getInt(0) > 0;
}

void PgConnection::setReadOnly(bool on) {
  execScript(on ? "SET default_transaction_read_only = on" : "SET default_transaction_read_only = off");
  readOnly_ = on;
}



}  // namespace kestrova
