// A sales consultant never reaches another consultant's customer, whichever method is called.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrova::test {
namespace {

TEST(CustomerScope, ConsultantNeverReachesAnotherConsultantsCustomer) {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  int64_t s1 = fx.addUser("s1", "张三");
  int64_t s2 = fx.addUser("s2", "李四");
  int64_t mine = fx.addCustomer("我的客户", s1, "跟进中", "13900000001");
  int64_t theirs = fx.addCustomer("别人的客户", s2, "已成交", "13900000002");

  // The administrator may write to both customers, so this block gives each one a follow-up and
  // gives theirs an attachment. The closing counts of 1 rest on exactly these rows.
  fx.signIn(admin);
  FollowInput f;
  f.customerId = theirs;
  f.content = "管理员替别人记录的跟进内容";
  f.nextAt = "2026-03-01";
  f.followAt = "2026-03-01 10:00";
  ASSERT_TRUE(fx.app().AddFollow(f).ok);
  f.customerId = mine;
  ASSERT_TRUE(fx.app().AddFollow(f).ok);
  auto att = fx.app().UploadAttachment(theirs, "别人的.pdf", "YQ==");
  ASSERT_TRUE(att.ok);
  // Joins the columns an edit could change into one string. Including updated_at means that a
  // refused call which merely touched the row would show up too.
  auto theirRow = [&] {
    return fx.column("SELECT name||phone||status||owner_id||updated_at FROM customer WHERE id=" +
                     std::to_string(theirs));
  };
  auto before = theirRow();
  // Counted after the administrator's own logged work, so the final comparison covers just what
  // happens from the consultant's sign-in onwards.
  int64_t logs = fx.count("SELECT COUNT(*) FROM op_log");
  fx.signIn(s1);

  Json edit = {{"id", theirs}, {"name", "改名"}, {"phone", "13900000002"}, {"model", "m"}, {"source", "s"}};
  Json editKeepStatus = edit;
  editKeepStatus["status"] = "已成交";
  const std::string notOwner = "只能操作自己名下的客户";
  // A refusal comes in two shapes. Here the call itself succeeds and its JSON result carries
  // ok=false with a message; in rejectedWith the call fails and the text is the bare message.
  auto refusedWith = [](const std::string& msg) {
    return [msg](const CallOutcome& out) {
      ASSERT_TRUE(out.ok) << out.text;
      Json r = Json::parse(out.text);
      EXPECT_FALSE(r["ok"].get<bool>());
      EXPECT_EQ(r["message"], msg);
    };
  };
  auto rejectedWith = [](const std::string& msg) {
    return [msg](const CallOutcome& out) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text, msg);
    };
  };
  // Takes either a plain array or a page object with a list. Rows with an ownerId must belong to
  // s1; rows without one, such as customer options, are matched by customerId against mine.
  auto onlyOwn = [&](const CallOutcome& out) {
    ASSERT_TRUE(out.ok) << out.text;
    Json j = Json::parse(out.text);
    const Json& rows = j.is_array() ? j : j["list"];
    for (const auto& row : rows) {
      EXPECT_EQ(row.contains("ownerId") ? row["ownerId"].get<int64_t>() : row["customerId"].get<int64_t>(),
                row.contains("ownerId") ? s1 : mine);
    }
    // Counters can leak as well as rows: a total above the rows returned would reveal hidden
    // customers. s1 has one customer with one follow-up, so pending cannot exceed 1.
    if (j.is_object()) {
      EXPECT_EQ(j["total"].get<int64_t>(), int64_t(rows.size()));
      EXPECT_LE(j["pending"].get<int64_t>(), 1);
    }
  };
  auto empty = [](const CallOutcome& out) {
    ASSERT_TRUE(out.ok) << out.text;
    Json j = Json::parse(out.text);
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["pending"], 0);
    EXPECT_TRUE(j["list"].empty());
  };

  // args is the JSON array of positional arguments, so a single filter object still sits inside an
  // outer array.
  struct Case {
    std::string method;
    Json args;
    std::function<void(const CallOutcome&)> check;
  };
  std::vector<Case> cases = {
      {"ListCustomers", {Json::object()}, onlyOwn},
      {"ListCustomers", {{{"status", "已成交"}}}, empty},
      {"ListCustomers", {{{"ownerId", s2}}}, empty},
      {"ListCustomers", {{{"keyword", "别人的客户"}}}, empty},
      {"CustomerOptions", Json::array(), onlyOwn},
      {"SearchCustomerOptions", {"客户"}, onlyOwn},
      {"SearchCustomerOptions", {"13900000002"}, [](const CallOutcome& out) {
         ASSERT_TRUE(out.ok) << out.text;
         EXPECT_EQ(out.text, "[]");
       }},
      {"GetCustomerDetail", {theirs}, rejectedWith(notOwner)},
      {"SaveCustomer", {edit}, refusedWith(notOwner)},
      // Refused as for any customer the caller cannot see: the stored status stays unknown.
      {"SaveCustomer", {editKeepStatus}, refusedWith("成交状态请通过「录入成交」登记成交信息后自动变更")},
      {"ListFollows", {Json::object()}, onlyOwn},
      {"ListFollows", {{{"ownerId", s2}}}, empty},
      {"ListFollows", {{{"keyword", "别人的客户"}}}, empty},
      {"AddFollow", {{{"customerId", theirs}, {"content", "想偷偷记录一条跟进内容"}}}, refusedWith(notOwner)},
      {"UploadAttachment", {theirs, "x.txt", "YQ=="}, refusedWith(notOwner)},
      {"OpenAttachment", {att.id}, refusedWith(notOwner)},
      {"DeleteAttachment", {att.id}, refusedWith(notOwner)},
      {"DeleteCustomer", {theirs}, refusedWith("无权限执行该操作，仅管理员可操作")},
  };
  // The cases share one database and run in sequence, so a call that wrongly succeeded could also
  // upset later ones. The trace names the method and arguments of the failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args.dump());
    c.check(callBound(fx.app(), c.method, c.args));
  }

  // A correct refusal message is not enough: the row, its dependants, the log and the opened file
  // must all be as they were before the loop.
  EXPECT_EQ(theirRow(), before);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM follow WHERE customer_id=" + std::to_string(theirs)), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment WHERE customer_id=" + std::to_string(theirs)), 1);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log"), logs);
  EXPECT_EQ(fx.opened().file, "");

  // The same calls on the consultant's own customer go through.
  EXPECT_TRUE(callBound(fx.app(), "GetCustomerDetail", {mine}).ok);
  f.customerId = mine;
  EXPECT_TRUE(fx.app().AddFollow(f).ok);
  EXPECT_TRUE(fx.app().UploadAttachment(mine, "mine.txt", "YQ==").ok);
}

}  // namespace
}  // namespace kestrova::test
