/*
 * Reads one request text into a Request or a RequestError and writes the matching answer lines.
 * The size and nesting limits are tested on the raw text, so oversized or too deep input is turned
 * away before a JSON tree is built; the fields are picked out only after that.
 */
#include "service/request.h"

#include <fmt/format.h>

namespace kestrova {

namespace {

// Whether arrays and objects nest deeper than max anywhere in the text (strings skipped).
bool nestsDeeperThan(std::string_view text, int max) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return true;
    } else if (c == ']' || c == '}') {
      // Unmatched closing brackets can take the depth below zero; such text is not JSON, so the
      // parse that follows refuses it.
      --depth;
    }
  }
  return false;
}

// Invalid UTF-8 is replaced instead of throwing, so an answer can still be written whatever bytes
// a text holds.
std::string dumpSafe(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

RequestError requestTooLarge() {
  return {RequestError::Kind::TooLarge, nullptr,
          fmt::format("请求过大：一次调用不能超过 {} MB", kMaxRequestBytes / (1024 * 1024))};
}

std::expected<Request, RequestError> parseRequest(std::string_view text) {
  using Kind = RequestError::Kind;
  if (text.size() > kMaxRequestBytes) return std::unexpected(requestTooLarge());
  if (nestsDeeperThan(text, kMaxRequestDepth)) {
    return std::unexpected(
        RequestError{Kind::TooDeep, nullptr, fmt::format("请求嵌套层数过多：最多 {} 层", kMaxRequestDepth)});
  }
  Json req;
  try {
    req = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(RequestError{Kind::NotJson, nullptr, fmt::format("请求不是有效的 JSON（第 {} 个字节处）", e.byte)});
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(RequestError{Kind::NotJson, nullptr, "请求不是有效的 JSON"});
  }
  Request out;
  // Taken before the method is checked, so that a request without a method is still answered under
  // its own id.
  if (req.is_object() && req.contains("id")) out.id = req["id"];
  if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) {
    return std::unexpected(RequestError{Kind::NoMethod, out.id, "请求缺少 method"});
  }
  out.method = req["method"].get<std::string>();
  if (req.contains("args")) out.args = std::move(req["args"]);
  // A value that is not a string is ignored, which leaves the field empty, as if the dialog had
  // been cancelled.
  if (req.contains("saveAs") && req["saveAs"].is_string()) out.saveAs = req["saveAs"].get<std::string>();
  if (req.contains("openPath") && req["openPath"].is_string()) out.openPath = req["openPath"].get<std::string>();
  return out;
}

std::string answerLine(const Json& id, const CallOutcome& outcome) {
  if (!outcome.ok) return errorLine(id, outcome.text);
  // The outcome's text must already be JSON: id 7 with text [1,2] gives {"id":7,"result":[1,2]}.
  return "{\"id\":" + dumpSafe(id) + ",\"result\":" + outcome.text + "}";
}

std::string errorLine(const Json& id, const std::string& text) {
  return dumpSafe(Json{{"id", id}, {"error", text}});
}

}  // namespace kestrova
