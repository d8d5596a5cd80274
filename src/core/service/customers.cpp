/*
 * Lists, searches, opens, saves and deletes customers for the current user. Lists and searches run
 * inside inScope, which supplies the scope for the store query; opening or editing one customer
 * checks access by id first, and deleting needs an administrator. A save passes the input, status,
 * owner and phone checks before it reaches the store, and a successful save or delete is then
 * logged.
 */
#include "service/bindings.h"
#include "rules.h"
#include "service/inputs.h"
#include "service/shared.h"

namespace kestrova {

Expected<CustomerPage> App::ListCustomers(const CustomerQuery& q) {
  return inScope([&](int64_t scope) { return st->ListCustomers(q, scope); });
}

Expected<std::vector<Customer>> App::CustomerOptions() {
  return inScope([&](int64_t scope) { return st->CustomerOptions(scope); });
}

Expected<std::vector<Customer>> App::SearchCustomerOptions(const std::string& keyword) {
  return inScope([&](int64_t scope) { return st->SearchCustomerOptions(keyword, scope); });
}

Expected<std::vector<Customer>> App::SearchCustomers(const std::string& keyword) {
  return inScope([&](int64_t scope) { return st->SearchCustomers(keyword, scope); });
}

Expected<CustomerDetail> App::GetCustomerDetail(int64_t id) {
  auto user = current();
  if (!user) return std::unexpected(user.error());
  // The reads below take just the customer id and no scope, so this check has to come before them.
  auto c = canAccessCustomer(*user, id);
  if (!c) return std::unexpected(c.error());
  CustomerDetail d;
  d.customer = *c;
  // A list that cannot be read shows empty; the profile still opens.
  if (auto f = st->FollowsByCustomer(id)) d.follows = std::move(*f);
  if (auto dr = st->DrivesByCustomer(id)) d.drives = std::move(*dr);
  if (auto o = st->OrdersByCustomer(id)) d.orders = std::move(*o);
  if (auto l = st->LossesByCustomer(id)) d.losses = std::move(*l);
  if (auto a = st->ListAttachments(id)) d.attachments = std::move(*a);
  return d;
}

Result App::SaveCustomer(const CustomerInput& input) {
  auto user = current();
  if (!user) return Result::fail(user.error());

  // Work on a copy, because ownerId may be replaced below and the store must receive the replaced
  // value.
  CustomerInput in = input;
  if (auto refused = customerInputRefusal(in)) return Result::fail(refused);

  // The stored status counts only for a customer the caller may act on, so a refusal never
  // tells a consultant the status of someone else's customer.
  std::optional<Customer> stored;
  if (in.id > 0) {
    if (auto c = canAccessCustomer(*user, in.id)) stored = *c;
  }
  std::string_view storedStatus = stored ? std::string_view(stored->status) : std::string_view();
  // A null status pointer stands both for a new customer and for one the caller may not act on.
  if (auto refused = rules::closingRefusal(stored ? &storedStatus : nullptr, in.status)) return Result::fail(refused);

  // A non-administrator becomes the owner whatever was sent. An administrator with id 1 who sends
  // 0 gets 1, while a sent 7 stays 7 and must still be an enabled account.
  if (!user->IsAdmin() || in.ownerId == 0) in.ownerId = user->id;
  if (!enabledAccount(in.ownerId)) return Result::fail("请选择有效的归属销售");

  // A failed lookup does not stop the save.
  if (auto used = st->PhoneUsed(in.phone, in.id); used && !used->empty()) {
    return Result::fail("该手机号已被客户 " + *used + " 使用");
  }

  if (in.id <= 0) {
    auto created = st->CreateCustomer(in);
    if (!created) {
      if (created.error().is(ErrorKind::Refused)) return Result::fail(created.error());
      // The phone check above can fail or be overtaken by another save, so a Unique error from the
      // store still gets a readable message.
      if (created.error().is(ErrorKind::Unique)) return Result::fail("该手机号已存在，请勿重复录入");
      return Result::fail("保存失败：" + created.error());
    }
    log(*user, "新增客户", customerTarget(in.name, created->code));
    return Result::success("客户新增成功", created->id, created->code);
  }

  // The earlier access check dropped its error; here the refusal is reported, before anything is
  // written.
  auto c = canAccessCustomer(*user, in.id);
  if (!c) return Result::fail(c.error());
  if (auto refused = rules::reopeningRefusal(c->status, in.status)) return Result::fail(refused);
  if (auto done = st->UpdateCustomer(in); !done) {
    if (done.error().is(ErrorKind::Refused)) return Result::fail(done.error());
    return Result::fail("保存失败：" + done.error());
  }
  // The log entry pairs the newly saved name with the code from the stored record.
  log(*user, "编辑客户", customerTarget(in.name, c->code));
  return Result::success("客户资料已保存", c->id, c->code);
}

Result App::DeleteCustomer(int64_t id) {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  // Read the customer before deleting it: the log entry needs the name and code once the record is
  // gone.
  auto c = st->GetCustomer(id);
  if (!c) return Result::fail(kCustomerMissing);
  if (auto done = st->DeleteCustomer(id); !done) return Result::fail("删除失败：" + done.error());
  log(*user, "删除客户", customerTarget(c->name, c->code));
  return Result::success("客户已删除");
}

void addCustomerBindings(BindingTable& t) {
  t["ListCustomers"] = bindMethod(&App::ListCustomers);
  t["CustomerOptions"] = bindMethod(&App::CustomerOptions);
  t["SearchCustomerOptions"] = bindMethod(&App::SearchCustomerOptions);
  t["SearchCustomers"] = bindMethod(&App::SearchCustomers);
  t["GetCustomerDetail"] = bindMethod(&App::GetCustomerDetail);
  t["SaveCustomer"] = bindMethod(&App::SaveCustomer);
  t["DeleteCustomer"] = bindMethod(&App::DeleteCustomer);
}

}  // namespace kestrova
