#pragma once
// The request envelope both hosts read: the window's bridge and the headless host.
#include <expected>
#include <string>
#include <string_view>

#include "service/bindings.h"

namespace kestrova {

// Room for the largest attachment (10 MiB as Base64 is about 13.4 MiB) and its envelope.
inline constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;
// Far deeper than any method's arguments; bounded so that no value can exhaust the stack.
inline constexpr int kMaxRequestDepth = 32;

struct Request {
  Json id;  // null when absent
  std::string method;
  Json args = Json::array();
  std::string saveAs;    // what the save dialog answers during this call; empty = cancelled
  std::string openPath;  // what the open dialog answers during this call; empty = cancelled
};

struct RequestError {
  enum class Kind { NotJson, NoMethod, TooLarge, TooDeep } kind;
  Json id;           // the request's id when it could be read, else null
  std::string text;  // short, and never a copy of the input
};

// {"id": …, "method": "…", "args": […], "saveAs": "…", "openPath": "…"}; all but method optional.
std::expected<Request, RequestError> parseRequest(std::string_view text);
RequestError requestTooLarge();

// One answer line of the headless host, without its line break: the service's JSON text is
// written as it is, not parsed again.
std::string answerLine(const Json& id, const CallOutcome& outcome);
std::string errorLine(const Json& id, const std::string& text);

}  // namespace kestrova
