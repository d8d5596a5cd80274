#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/json.h"

namespace kestrova {

struct Error;

// What an answer is, for callers to decide on; the message is only ever shown.
enum class ResultKind {
  Done,       // carried out
  Refused,    // a check or rule refused it; the message says why
  Cancelled,  // the user closed a dialog: nothing to show
  Failed,     // the database or the file system failed
};
NLOHMANN_JSON_SERIALIZE_ENUM(ResultKind, {{ResultKind::Done, "done"},
                                          {ResultKind::Refused, "refused"},
                                          {ResultKind::Cancelled, "cancelled"},
                                          {ResultKind::Failed, "failed"}})

// The answer of every changing service method; a refusal is ok=false, never an error.
struct Result {
  bool ok = false;
  std::string message;
  int64_t id = 0;
  std::string code;
  std::string path;
  ResultKind kind = ResultKind::Refused;

  static Result fail(std::string msg, ResultKind kind = ResultKind::Refused) {
    return Result{false, std::move(msg), 0, "", "", kind};
  }
  static Result fail(const char* msg) { return fail(std::string(msg)); }
  // A failure's text, with the kind its own kind gives (defined beside Error).
  static Result fail(const Error& e);
  static Result cancelled(std::string msg) { return fail(std::move(msg), ResultKind::Cancelled); }
  static Result success(std::string msg, int64_t id = 0, std::string code = "", std::string path = "") {
    return Result{true, std::move(msg), id, std::move(code), std::move(path), ResultKind::Done};
  }
};
KESTROVA_JSON(Result, ok, message, id, code, path, kind)

// Paging shared by every list: normalise, then LIMIT pageSize OFFSET (page-1)*pageSize.
struct Paging {
  int page = 1;
  int pageSize = 20;
  int64_t offset() const { return int64_t(page - 1) * pageSize; }
  static Paging normalise(int page, int pageSize) {
    Paging p;
    p.page = page < 1 ? 1 : page;
    p.pageSize = pageSize < 1 ? 20 : (pageSize > 10000 ? 10000 : pageSize);
    return p;
  }
  int totalPage(int64_t total) const {
    return total == 0 ? 1 : int((total + pageSize - 1) / pageSize);
  }
};

}  // namespace kestrova
