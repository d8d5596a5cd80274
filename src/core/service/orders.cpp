/*
 * Lists, saves and voids orders. SaveOrder serves both new orders and edits, told apart by an id
 * above zero: it builds a normalised copy of the request, checks it step by step, and writes only
 * when nothing is refused. Listing is limited by the caller's scope, and voiding needs an
 * administrator.
 */
#include <algorithm>
#include <cctype>
#include <regex>

#include "service/bindings.h"
#include "rules.h"
#include "service/shared.h"

namespace kestrova {

namespace {

// Upper-case letters and digits without I, O and Q, seventeen of them.
const std::regex& vinPattern() {
  // Built on the first call and reused afterwards. Lower-case letters do not match, so SaveOrder
  // runs upperAscii first.
  static const std::regex re("^[A-HJ-NPR-Z0-9]{17}$");
  return re;
}

std::string upperAscii(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for negative values, which bytes of
  // non-ASCII text can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Far above any car's price, and low enough that a million orders still sum inside 64 bits.
constexpr int64_t kMaxPriceCents = 100'000'000'000;

}  // namespace

Expected<OrderPage> App::ListOrders(const OrderQuery& q) {
  return inScope([&](int64_t scope) { return st->ListOrders(q, scope); });
}

Result App::SaveOrder(const OrderInput& req) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto customer = canAccessCustomer(*user, req.customerId);
  if (!customer) return Result::fail(customer.error());

  OrderInput in = req;
  if (req.id > 0) {
    auto stored = st->GetOrder(req.id);
    if (!stored) return Result::fail("成交订单不存在");
    if (stored->status == orderStatus::kVoided) return Result::fail(rules::kVoidedOrder);
    // Everything from here on, the log row included, concerns the order's own customer.
    in.customerId = stored->customerId;
    // The first check covered the customer named in the request; the stored order may belong to
    // another one, so access is checked again and the log row gets the right name and code.
    customer = canAccessCustomer(*user, in.customerId);
    if (!customer) return Result::fail(customer.error());
  }
  if (in.model.empty()) return Result::fail("请选择成交车型");
  if (in.priceCents < 1 || in.priceCents > kMaxPriceCents) return Result::fail("请输入有效的成交价格");
  if (in.depositCents < 0 || in.balanceCents < 0) return Result::fail("定金与尾款不能为负数");
  if (in.depositCents > in.priceCents) return Result::fail("定金不能大于成交价");
  // The balance sent in is replaced, not compared: a price of 20,000,000 cents with a deposit of
  // 500,000 gives 19,500,000. The check above keeps the result from going below zero.
  in.balanceCents = in.priceCents - in.depositCents;

  in.vin = upperAscii(trim(req.vin));
  if (!in.vin.empty() && !std::regex_match(in.vin, vinPattern())) {
    return Result::fail("车架号应为 17 位字母数字（不含 I、O、Q）");
  }

  const std::string today = st->Today();
  in.dealDate = trim(req.dealDate);
  if (in.dealDate.empty()) in.dealDate = today;
  if (in.dealDate.size() > 10) in.dealDate.resize(10);
  if (!validDate(in.dealDate)) return Result::fail("成交日期格式不正确");
  // Both are dates as text, so comparing them as strings follows the calendar; today itself is
  // accepted.
  if (in.dealDate > today) return Result::fail("成交日期不能晚于今天");

  if (req.id <= 0) {
    auto active = st->HasActiveOrder(in.customerId, 0);
    if (active && *active) return Result::fail(rules::kSecondOrder);
  }

  in.sellerId = resolveSeller(*user, req.sellerId);
  // The account checked is the one resolveSeller settled on, which is also the one stored, not the
  // id as requested.
  if (!enabledAccount(in.sellerId)) return Result::fail("请选择有效的销售顾问");

  in.deliveryDate = trim(req.deliveryDate);
  if (!in.deliveryDate.empty()) {
    if (in.deliveryDate.size() > 10) in.deliveryDate.resize(10);
    if (!validDate(in.deliveryDate)) return Result::fail("预计交付日期格式不正确");
  }
  in.deliveryPlace = trim(req.deliveryPlace);

  auto saved = st->SaveOrder(in);
  if (!saved && saved.error().is(ErrorKind::Refused)) return Result::fail(saved.error());
  if (!saved) return Result::fail("保存成交订单失败：" + saved.error());
  log(*user, req.id > 0 ? "编辑成交" : "录入成交", customerTarget(customer->name, customer->code, in.model));
  return Result::success("成交订单已保存", saved->id, saved->code);
}

Result App::VoidOrder(int64_t id, const std::string& reason) {
  auto user = requireAdmin();
  if (!user) return Result::fail(user.error());
  auto order = st->GetOrder(id);
  if (!order) return Result::fail("成交订单不存在");
  if (order->status == orderStatus::kVoided) return Result::fail(rules::kAlreadyVoided);
  std::string why = trim(reason);
  if (runeCount(why) < 4) return Result::fail("请填写作废原因（不少于 4 个字）");
  // The log row is handed to the store along with the voiding, whereas SaveOrder logs in a
  // separate step after its write.
  auto done = st->VoidOrder(id, why, logRow(*user, "作废订单", order->code + "·" + why));
  if (!done && done.error().is(ErrorKind::Refused)) return Result::fail(done.error());
  if (!done) return Result::fail("作废失败：" + done.error());
  return Result::success("订单已作废");
}

void addOrderBindings(BindingTable& t) {
  t["ListOrders"] = bindMethod(&App::ListOrders);
  t["SaveOrder"] = bindMethod(&App::SaveOrder);
  t["VoidOrder"] = bindMethod(&App::VoidOrder);
}

}  // namespace kestrova
