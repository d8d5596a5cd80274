#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/json.h"

namespace kestrova {

// The answer of every changing service method; a refusal is ok=false, never an error.
struct Result {
  bool ok = false;
  std::string message;
  int64_t id = 0;
  std::string code;
  std::string path;

  static Result fail(std::string msg) { return Result{false, std::move(msg), 0, "", ""}; }
  static Result success(std::string msg, int64_t id = 0, std::string code = "", std::string path = "") {
    return Result{true, std::move(msg), id, std::move(code), std::move(path)};
  }
};
KESTROVA_JSON(Result, ok, message, id, code, path)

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
