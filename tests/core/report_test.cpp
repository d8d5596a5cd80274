#include <gtest/gtest.h>

#include "fixtures.h"

namespace kestrova::test {
namespace {

// Today is 2026-03-07.
class ReportTest : public ::testing::Test {
 protected:
  AppFixture fx{"2026-03-07 14:05:09"};
  Rows rows{fx};
  int64_t sA = fx.addUser("sa", "销售A");
  int64_t sB = fx.addUser("sb", "销售B");
  int64_t sC = fx.addUser("sc", "销售C");
  int64_t sD = fx.addUser("sd", "销售D", "sales", "disabled");
  int64_t sE = fx.addUser("se", "销售E");
  int64_t admin = fx.addUser("admin", "店长", "admin");

  // Signs the given account in first and leaves it signed in, so each call replaces the current
  // user. Seller 0 asks for all accounts, and an error is thrown to end the test.
  ReportData report(int64_t who, const std::string& from, const std::string& to, int64_t seller = 0) {
    fx.signIn(who);
    auto r = fx.app().Report(from, to, seller);
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
};

// Puts a whole row into one string so that a mismatch shows all its figures: name, then leads,
// drives, deals, losses and amount.
std::string brief(const ReportRow& r) {
  return fmt::format("{}:{}/{}/{}/{}/{}", r.sellerName, r.leads, r.drives, r.deals, r.losses, r.amount);
}

TEST_F(ReportTest, RowsPerActiveAccountTotalsOfTheirOwn) {
  std::vector<int64_t> a, b;
  for (int i = 0; i < 4; ++i) a.push_back(fx.addCustomer("A客户", sA));
  for (int i = 0; i < 3; ++i) b.push_back(fx.addCustomer("B客户", sB));
  rows.order(a[0], "2026-03-03", sA, 10000);
  // Neither this cancelled order nor the February one below counts, so the first consultant keeps
  // one deal of 10000.
  rows.order(a[1], "2026-03-04", sA, 77700, "已作废");
  rows.order(a[1], "2026-02-28", sA, 100);
  rows.order(b[0], "2026-03-05", sB, 20000);
  rows.order(a[2], "2026-03-01", sC, 30000);  // deals follow the seller, not the owner
  rows.order(a[3], "2026-03-07", sC, 40000);
  rows.order(b[1], "2026-03-06", sD, 50000);  // disabled account: totals only
  int64_t e = fx.addCustomer("E客户", sE);
  // Moved before the range, this customer is no lead in it, but the March loss still counts. The
  // row thus has a loss without leads, and its rate must be 0 instead of a division by zero.
  rows.created(e, "2026-02-10 09:00:00");
  rows.loss(e, "2026-03-02");
  rows.loss(b[2], "2026-03-02", true);  // restored: nowhere
  // A drive belongs to whoever led it, so it appears in the administrator's row and not in that of
  // the customer's owner.
  rows.drive(a[0], "2026-03-05 10:00", admin);

  ReportData r = report(admin, "2026-03-01", "2026-03-07");
  std::vector<std::string> got;
  for (const auto& row : r.rows) got.push_back(brief(row));
  EXPECT_EQ(got, (std::vector<std::string>{"店长:0/1/0/0/0", "销售A:4/0/1/0/10000", "销售B:3/0/1/0/20000",
                                           "销售C:0/0/2/0/70000", "销售E:0/0/0/1/0"}));
  EXPECT_DOUBLE_EQ(r.rows[1].conversion, 25);
  EXPECT_DOUBLE_EQ(r.rows[2].conversion, 100.0 / 3);
  EXPECT_EQ(r.rows[3].conversion, 0);  // deals without leads
  EXPECT_EQ(r.rows[4].lossRate, 0);
  EXPECT_EQ(r.rows[1].sellerId, sA);

  // The rows hold four deals worth 100000; the disabled account's order of 50000 makes it five and
  // 150000.
  EXPECT_EQ(brief(r.total), "合计:7/1/5/1/150000");
  EXPECT_EQ(r.total.sellerId, 0);
  EXPECT_DOUBLE_EQ(r.total.conversion, 5.0 / 7 * 100);
  EXPECT_DOUBLE_EQ(r.total.lossRate, 1.0 / 7 * 100);
  EXPECT_EQ(r.from, "2026-03-01");
  EXPECT_EQ(r.to, "2026-03-07");

  // An administrator narrowing to one account: its row, totals by the seller filter.
  ReportData onlyC = report(admin, "2026-03-01", "2026-03-07", sC);
  ASSERT_EQ(onlyC.rows.size(), 1u);
  EXPECT_EQ(brief(onlyC.total), "合计:0/0/2/0/70000");
}

TEST_F(ReportTest, AConsultantOnlyEverSeesTheirOwnFigures) {
  int64_t mine = fx.addCustomer("自己的", sA);
  int64_t theirs = fx.addCustomer("别人的", sB);
  rows.drive(mine, "2026-03-02 10:00", sA);
  rows.drive(theirs, "2026-03-03 10:00", sA);  // in the row, not in the totals
  rows.drive(mine, "2026-03-03 11:00", sB);    // on the consultant's customer by another seller
  rows.order(theirs, "2026-03-04", sA, 500);

  // The consultant asks for a colleague's figures, and the requested seller is ignored.
  ReportData r = report(sA, "2026-03-01", "2026-03-07", sB);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(brief(r.rows[0]), "销售A:1/2/1/0/500");
  // The row counts both drives this consultant led. The total counts only the one that is also on
  // their own customer, while the order on a colleague's customer counts in both.
  EXPECT_EQ(brief(r.total), "合计:1/1/1/0/500");

  // The same must hold for a call that arrives through the bound JSON interface.
  auto bound = callBound(fx.app(), "Report", Json::array({"2026-03-01", "2026-03-07", sB}));
  ASSERT_TRUE(bound.ok) << bound.text;
  EXPECT_EQ(Json::parse(bound.text)["rows"][0]["sellerId"], sA);
}

TEST_F(ReportTest, DateDefaultsCuttingAndErrors) {
  // Empty dates default to the first of the month and today, which is why a start on the 8th with
  // no end is refused as later than the end. Surrounding spaces, full-width ones included, and a
  // time after the date are cut off.
  struct Case {
    std::string from, to;
    std::string want;  // "from..to" or the error
  } cases[] = {
      {"", "", "2026-03-01..2026-03-07"},
      {" 2026-03-02　", "2026-03-05 23:59", "2026-03-02..2026-03-05"},
      {"2026-03-07", "2026-03-07", "2026-03-07..2026-03-07"},
      {"2026-13-01", "", "请选择正确的统计时间范围"},
      {"2026-03-1", "", "请选择正确的统计时间范围"},
      {"", "2026/03/07", "请选择正确的统计时间范围"},
      {"2026-03-08", "2026-03-07", "开始日期不能晚于结束日期"},
      {"2026-03-08", "", "开始日期不能晚于结束日期"},
  };
  fx.signIn(admin);
  for (const auto& c : cases) {
    auto r = fx.app().Report(c.from, c.to, 0);
    EXPECT_EQ(r ? r->from + ".." + r->to : r.error().text, c.want) << c.from << " / " << c.to;
  }
  fx.signOut();
  EXPECT_EQ(fx.app().Report("", "", 0).error(), kNotSignedIn);
}

TEST_F(ReportTest, OneDayRangeKeepsWholeDays) {
  // The first and last moments lie one second outside the day; the two between are its very edges.
  for (const char* at : {"2026-03-06 23:59:59", "2026-03-07 00:00:00", "2026-03-07 23:59:59", "2026-03-08 00:00:00"}) {
    int64_t c = fx.addCustomer("客户", sA);
    rows.created(c, at);
    rows.drive(c, std::string(at).substr(0, 16), sA);
  }
  rows.order(fx.addCustomer("客户", sA), "2026-03-07", sA, 1);
  // The order on the 8th is outside the range, but its customer is created today and still counts
  // as a lead.
  rows.order(fx.addCustomer("客户", sA), "2026-03-08", sA, 1);
  ReportData r = report(admin, "2026-03-07", "2026-03-07");
  // Leads: the two created on the 7th plus the two order customers created "now" (the 7th).
  EXPECT_EQ(brief(r.total), "合计:4/2/1/0/1");
}

// A deal on every day of February, its day as its price: each range's partial month sums exactly
// its own days, whether read day by day or as the month less the days outside it.
TEST_F(ReportTest, PartialMonthsCountTheirOwnDaysOnly) {
  int64_t c = fx.addCustomer("客户", sA);
  rows.order(c, "2026-01-31", sA, 1000);
  for (int d = 1; d <= 28; ++d) rows.order(c, fmt::format("2026-02-{:02d}", d), sA, d);
  rows.order(c, "2026-03-01", sA, 1000);
  for (auto [from, to] : {std::pair{3, 28}, {1, 26}, {2, 27}, {14, 15}, {1, 1}, {28, 28}}) {
    int64_t amount = 0;
    for (int d = from; d <= to; ++d) amount += d;
    ReportData r = report(admin, fmt::format("2026-02-{:02d}", from), fmt::format("2026-02-{:02d}", to));
    EXPECT_EQ(r.total.deals, to - from + 1) << from << ".." << to;
    EXPECT_EQ(r.total.amount, amount) << from << ".." << to;
  }
  // Across months: the days of January and March inside the range only.
  ReportData r = report(admin, "2026-01-31", "2026-02-27");
  EXPECT_EQ(r.total.amount, 1000 + 27 * 28 / 2);
  r = report(admin, "2026-02-02", "2026-03-01");
  EXPECT_EQ(r.total.amount, 28 * 29 / 2 - 1 + 1000);
}

// The export hands the store its bounds unchecked; odd bounds keep their literal text meaning.
TEST_F(ReportTest, StoreBoundsMatchTheLiteralTextComparison) {
  for (const char* at : {"2026-02-28 10:00:00", "2026-03-01 00:00:00", "2026-03-07 12:30:00", "2026-03-07 13:00:00",
                         "2026-03-08 09:00:00", "2026-03-é1 09:00:00"}) {
    int64_t c = fx.addCustomer("客户", sA);
    rows.created(c, at);
    // Drive times are kept to the minute, hence the first 16 bytes. In the odd date the two-byte
    // letter ends at byte ten, so the cut does not split it.
    rows.drive(c, std::string(at).substr(0, 16), sA);
  }
  std::pair<std::string, std::string> bounds[] = {
      {"", ""},           {"", "2026-03-07"},         {"2026-03", "2026-03-07"}, {"2026-03-07", "2026-03"},
      {"2026-03-01", ""}, {"2026-03-07 12:45", "2026-03-07 13"}, {"2026-03-07", "2026-03-07 12"},
      // Ten bytes but nine characters: the first ten characters of "2026-03-é1…" lie above it.
      {"2026-03-01", "2026-03-é"},
  };
  for (const auto& [from, to] : bounds) {
    auto r = fx.store().Report(from, to, 0, 0);
    ASSERT_TRUE(r) << r.error();
    // Doubled braces survive this first formatting as {0}, which the second one fills with the
    // column name. A bound longer than ten characters sorts after its own day: from "2026-03-07
    // 12:45" leaves out all of the 7th, even 13:00.
    std::string cond = fmt::format("substr({{0}}, 1, 10) >= '{}' AND substr({{0}}, 1, 10) <= '{}'", from, to);
    EXPECT_EQ(r->total.leads, fx.count("SELECT COUNT(*) FROM customer WHERE " + fmt::format(fmt::runtime(cond), "created_at")))
        << from << " / " << to;
    EXPECT_EQ(r->total.drives, fx.count("SELECT COUNT(*) FROM test_drive WHERE " + fmt::format(fmt::runtime(cond), "drive_at")))
        << from << " / " << to;
    // All the customers here belong to one consultant, so the first row, if there is one, must
    // carry all the leads.
    int64_t rowLeads = r->rows.empty() ? 0 : r->rows[0].leads;
    EXPECT_EQ(rowLeads, r->total.leads) << from << " / " << to;
  }
}

}  // namespace
}  // namespace kestrova::test
