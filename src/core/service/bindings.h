#pragma once
// The one table of bound methods: name -> invoker over positional JSON arguments.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "service/app.h"

namespace kestrova {

// Thrown by an invoker when the call must reject: the text is what the page sees.
class CallRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Invoker = std::function<Json(App&, const Json& args)>;
using BindingTable = std::map<std::string, Invoker, std::less<>>;

struct CallOutcome {
  bool ok = false;   // false: the promise rejects
  std::string text;  // JSON text of the answer, or the rejection text
};

CallOutcome invoke(App& app, std::string_view method, const Json& args);
std::vector<std::string> boundMethodNames();
const BindingTable& bindingTable();

// The rows of each area, defined at the end of that area's service file.
void addSystemBindings(BindingTable& t);
void addAccountBindings(BindingTable& t);
void addCustomerBindings(BindingTable& t);
void addFollowBindings(BindingTable& t);
void addAttachmentBindings(BindingTable& t);
void addDriveBindings(BindingTable& t);
void addOrderBindings(BindingTable& t);
void addLossBindings(BindingTable& t);
void addDashboardBindings(BindingTable& t);
void addReportBindings(BindingTable& t);
void addDictBindings(BindingTable& t);
void addLogBindings(BindingTable& t);
void addExportBindings(BindingTable& t);
void addBackupBindings(BindingTable& t);
void addReminderBindings(BindingTable& t);
void addImportBindings(BindingTable& t);
void addStorageBindings(BindingTable& t);

namespace detail {

template <typename T>
struct IsExpected : std::false_type {};
template <typename T>
struct IsExpected<std::expected<T, Error>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R>
Json encode(R&& value) {
  using V = std::decay_t<R>;
  if constexpr (IsExpected<V>::value) {
    if (!value) throw CallRejected(value.error().text);
    if constexpr (std::is_void_v<typename V::value_type>) {
      return nullptr;
    } else {
      return encode(*value);
    }
  } else if constexpr (IsOptional<V>::value) {
    if (!value) return nullptr;
    return Json(*value);
  } else {
    return Json(value);
  }
}

template <typename T>
T decodeArg(const Json& args, size_t i) {
  if (i >= args.size() || args[i].is_null()) {
    if constexpr (std::is_default_constructible_v<T>) return T{};
  }
  try {
    return args[i].get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw CallRejected("调用参数错误：第 " + std::to_string(i + 1) + " 个参数无法解析");
  }
}

template <typename R, typename... Args, size_t... I>
Json call(App& app, R (App::*m)(Args...), const Json& args, std::index_sequence<I...>) {
  return encode((app.*m)(decodeArg<std::decay_t<Args>>(args, I)...));
}

}  // namespace detail

// An invoker for a public method of App; arguments decode positionally into its parameter types.
template <typename R, typename... Args>
Invoker bindMethod(R (App::*m)(Args...)) {
  return [m](App& app, const Json& args) -> Json {
    if (!args.is_array()) throw CallRejected("调用参数错误：参数必须是数组");
    return detail::call(app, m, args, std::index_sequence_for<Args...>{});
  };
}

}  // namespace kestrova
