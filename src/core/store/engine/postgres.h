#pragma once
// The PostgreSQL engine (libpq). The store's SQL is written once, in the dialect the SQLite engine
// runs; this engine rewrites each text once into PostgreSQL's and keeps SQLite's meaning:
// placeholders, the planner's CROSS JOIN hint, LIKE folding ASCII letters only and knowing no
// escape character, CAST to INTEGER reading a number's leading digits (0 for none), a negative
// LIMIT meaning none, INTEGER columns of 64 bits. Text compares byte by byte: the database must
// use the C collation, which the open checks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/engine/engine.h"

typedef struct pg_conn PGconn;

namespace kestrova {

// A text of the store's SQL in PostgreSQL's dialect, and which of its placeholders it uses
// (index 0 for $1); a gap is bound as text.
struct PgSql {
  std::string sql;
  std::vector<bool> used;
};
PgSql toPostgres(std::string_view sql);

// What a connection string points at, for the user to read: "服务器 host:port/database（用户 name）";
// never the password, which belongs in libpq's password file.
std::string describeServer(const std::string& conninfo);

// The server, port, database and user a connection string reaches, libpq's defaults filled in
// where it names none; never the password.
struct ServerAddress {
  std::string host, port, database, user;
};
ServerAddress serverAddress(const std::string& conninfo);

class PgConnection : public Connection {
 public:
  // Connects with a libpq connection string or URI; the error is the server's or libpq's text.
  static std::unique_ptr<PgConnection> Connect(const std::string& conninfo);
  ~PgConnection() override;

  Engine engine() const override { return Engine::Postgres; }
  std::unique_ptr<StmtImpl> prepare(std::string_view sql) override;
  void execScript(const char* sql) override;
  int64_t changes() override { return changes_; }
  int64_t totalChanges() override { return total_; }
  int64_t lastId() override;
  void begin() override;
  void beginRead() override;
  void commit() override;
  void rollback() noexcept override;
  bool hasTable(const std::string& name) override;
  void setReadOnly(bool on) override;

  PGconn* raw() const { return pg_; }
  // Runs copySql (COPY ... FROM STDIN, text form) with the rows feed writes through put, piece by
  // piece, so that no value has to be held whole on this side. A throw from feed ends the copy
  // as failed and goes on; so does the server's refusal (as DbError).
  using CopyPut = std::function<void(std::string_view)>;
  void copyIn(const std::string& copySql, const std::function<void(const CopyPut& put)>& feed);
  // The rewritten text of sql, rewritten once per connection.
  std::shared_ptr<const PgSql> translated(std::string_view sql);
  // Counts a finished command's changed rows ("INSERT 0 3", "UPDATE 2", "DELETE 1").
  void counted(const char* commandStatus);
  // Before a statement: a connection the server dropped (a restart, the network) is opened
  // again, unless a transaction was under way on it, which fails until it is rolled back.
  void reconnectIfLost();

 private:
  explicit PgConnection(PGconn* pg) : pg_(pg) {}
  void settings();
  void started(const char* beginSql);
  PGconn* pg_;
  bool inTx_ = false, readOnly_ = false;
  int64_t changes_ = 0, total_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const PgSql>> texts_;
};

}  // namespace kestrova
