/*
 * Fills one table of method names and invokers on first use, then answers calls by name from it. A
 * call's result or failure comes back as a CallOutcome, so a std::exception raised by a service
 * method does not reach the caller.
 */
#include "service/bindings.h"

namespace kestrova {

const BindingTable& bindingTable() {
  // A function-local static is initialised once even if threads race here, and it is const
  // afterwards.
  static const BindingTable table = [] {
    BindingTable t;
    addSystemBindings(t);
    addAccountBindings(t);
    addCustomerBindings(t);
    addFollowBindings(t);
    addAttachmentBindings(t);
    addDriveBindings(t);
    addOrderBindings(t);
    addLossBindings(t);
    addDashboardBindings(t);
    addReportBindings(t);
    addDictBindings(t);
    addLogBindings(t);
    addExportBindings(t);
    addBackupBindings(t);
    addReminderBindings(t);
    addImportBindings(t);
    addStorageBindings(t);
    return t;
  }();
  return table;
}

std::vector<std::string> boundMethodNames() {
  std::vector<std::string> names;
  for (const auto& [name, _] : bindingTable()) names.push_back(name);
  return names;
}

CallOutcome invoke(App& app, std::string_view method, const Json& args) {
  const auto& table = bindingTable();
  // The table's std::less<> lets find compare a string_view directly, without building a
  // std::string key.
  auto it = table.find(method);
  if (it == table.end()) return {false, "未知的服务方法：" + std::string(method)};
  try {
    // A stray invalid byte in a stored text shows as U+FFFD instead of failing the whole answer.
    return {true, it->second(app, args).dump(-1, ' ', false, Json::error_handler_t::replace)};
  } catch (const CallRejected& e) {
    // CallRejected is itself a std::exception, so it must be caught first to keep its text free of
    // the internal-error prefix.
    return {false, e.what()};
  } catch (const std::exception& e) {
    return {false, std::string("服务内部错误：") + e.what()};
  }
}

}  // namespace kestrova
