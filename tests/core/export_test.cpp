/*
 * Exercises the Excel export for every kind of list, from the refusals to the cells of the
 * finished workbook. exportAs signs a user in, sets the path that the save dialog will return,
 * calls the bound Export and parses its Result; the test then opens the file with readWorkbook and
 * compares cells. The fixed clock makes default file names and the closing note predictable. In
 * the sheets checked here the header is row 1, the data follows, a totals row comes next where the
 * kind has one, and after a blank row the note closes the sheet.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "xlsx_reader.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// The end of the note under each table; the export time and the user's name come before it.
constexpr const char* kNoteTail = "　软件：Lumaret Kestrova（Brenholt）";

class ExportTest : public ::testing::Test {
 protected:
  // fx comes first because rows and the accounts are built from it. Files go to the temporary
  // folder out, which holds nothing but what the test exports.
  AppFixture fx{"2026-03-07 14:05:09"};
  Rows rows{fx};
  TempDir out;
  int64_t admin = fx.addUser("admin", "店长", "admin");
  int64_t s1 = fx.addUser("s1", "销售一");
  int64_t s2 = fx.addUser("s2", "销售二");

  // An empty file name stands for a cancelled dialog. A refusal comes back as a Result with ok
  // false, whereas a call that fails in the binding throws, so the two cannot be confused.
  Result exportAs(int64_t who, Json req, const std::string& file) {
    fx.signIn(who);
    fx.saveAs = file.empty() ? "" : (out.path() / file).string();
    auto r = callBound(fx.app(), "Export", Json::array({req}));
    if (!r.ok) throw std::runtime_error(r.text);
    return Json::parse(r.text).get<Result>();
  }
  int64_t exportLogs() { return fx.count("SELECT COUNT(*) FROM op_log WHERE action LIKE '导出%'"); }
};

TEST_F(ExportTest, RefusalsWriteAndLogNothing) {
  // A usable path is set before anyone signs in, so an export that skipped the sign-in check would
  // leave a file for the last check to find.
  fx.saveAs = (out.path() / "x.xlsx").string();
  auto anon = callBound(fx.app(), "Export", Json::array({{{"kind", "customers"}}}));
  // ok only says that the call went through; the refusal itself is inside the JSON.
  ASSERT_TRUE(anon.ok);
  EXPECT_EQ(Json::parse(anon.text)["message"], kNotSignedIn);
  EXPECT_EQ(Json::parse(anon.text)["kind"], "refused");

  struct Case {
    int64_t who;
    std::string kind, saveAs, message;
    // The default keeps the four permission and type cases short; only the cancelled dialogs name
    // another kind.
    ResultKind answer = ResultKind::Refused;
  } cases[] = {
      {admin, "nope", "x.xlsx", "未知的导出类型"},
      {s1, "logs", "x.xlsx", "无权限导出操作日志"},
      {s1, "dicts", "x.xlsx", "无权限导出字典"},
      {s1, "accounts", "x.xlsx", "无权限导出账号列表"},
      {admin, "customers", "", "已取消导出", ResultKind::Cancelled},
      {admin, "customers", "   ", "已取消导出", ResultKind::Cancelled},
  };
  for (const auto& c : cases) {
    fx.signIn(c.who);
    // Blank paths are passed on as they are. Joined to the folder they would become a real
    // location and no longer look cancelled.
    fx.saveAs = c.saveAs.empty() || c.saveAs == "   " ? c.saveAs : (out.path() / c.saveAs).string();
    Result r = Json::parse(callBound(fx.app(), "Export", Json::array({{{"kind", c.kind}}})).text).get<Result>();
    EXPECT_FALSE(r.ok) << c.kind;
    EXPECT_EQ(r.message, c.message) << c.kind;
    EXPECT_EQ(r.kind, c.answer) << c.kind << " " << c.message;
  }
  // The parent folder does not exist, so the write itself fails after a path was chosen. That is
  // Failed, not Refused.
  Result bad = exportAs(admin, {{"kind", "customers"}}, "missing/folder/x.xlsx");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.message.starts_with("写入 Excel 失败：")) << bad.message;
  EXPECT_EQ(bad.kind, ResultKind::Failed);
  // The message must be longer than its prefix, so some cause has to follow it.
  EXPECT_GT(bad.message.size(), std::string("写入 Excel 失败：").size());

  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_EQ(exportLogs(), 0);
}

TEST_F(ExportTest, CustomersDialogPathLogAndLayout) {
  for (const char* n : {"甲", "乙", "丙"}) fx.addCustomer(n, s1);
  fx.addCustomer("别人的", s2);
  // Only one customer gets a follow-up time, so the other two must show a dash in column K.
  fx.exec("UPDATE customer SET last_follow_at = '2026-03-06 10:00' WHERE name = '甲'");

  // A consultant asking for another owner's customers gets none of them.
  Result other = exportAs(s1, {{"kind", "customers"}, {"customer", {{"ownerId", s2}}}}, "other.xlsx");
  ASSERT_TRUE(other.ok) << other.message;
  // With no data rows the totals move up to row 2. The consultant's own scope still applies on top
  // of the owner filter, which leaves 0 customers rather than his own three.
  EXPECT_EQ(cellOf(readWorkbook(other.path), "B2")["value"], "0 位客户");
  // Clears the entry of the first export, so the log query below sees only the next one.
  fx.exec("DELETE FROM op_log");

  // Paging of the filter is ignored: the export reads the first 10000 rows.
  Result r = exportAs(s1, {{"kind", "customers"}, {"customer", {{"page", 3}, {"pageSize", 1}}}}, "leads");
  // The name was given as leads, so the extension must have been added before writing, and the
  // same full path must appear in the answer and the log.
  std::string path = (out.path() / "leads.xlsx").string();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.path, path);
  EXPECT_EQ(r.message, "导出成功：" + path);
  EXPECT_EQ(fx.lastDialog.title, "选择导出位置");
  EXPECT_EQ(fx.lastDialog.defaultName, "客户线索_20260307_1405.xlsx");
  EXPECT_EQ(fx.lastDialog.filterName, "Excel 工作簿 (*.xlsx)");
  EXPECT_EQ(fx.lastDialog.filterPattern, "*.xlsx");
  EXPECT_EQ(fx.column("SELECT user_name || '|' || role || '|' || action || '|' || target || '|' || result FROM op_log "
                      "WHERE action LIKE '导出%'"),
            std::vector<std::string>{"销售一|销售顾问|导出客户线索|customers|成功：" + path});

  Json wb = readWorkbook(path);
  EXPECT_EQ(wb["sheets"], Json::array({"客户线索"}));
  EXPECT_EQ(cellOf(wb, "A1")["value"], "客户编号");
  EXPECT_EQ(cellOf(wb, "N1")["value"], "备注");
  EXPECT_EQ(wb["filter"], "A1:N1");
  EXPECT_EQ(wb["freeze"], "A2");
  // Three customers fill rows 2 to 4, the totals take row 5, row 6 stays blank and the note is
  // merged across row 7. Had the page size of 1 been used, the totals would sit higher.
  EXPECT_EQ(cellOf(wb, "A5")["value"], "合计");
  EXPECT_EQ(cellOf(wb, "B5")["value"], "3 位客户");
  EXPECT_EQ(wb["merged"], Json::array({"A7:N7"}));
  EXPECT_EQ(cellOf(wb, "A7")["value"], std::string("导出时间：2026-03-07 14:05　导出人：销售一") + kNoteTail);
  // Printed: landscape for its 14 columns, the export time above every page.
  EXPECT_EQ(wb["print"]["orientation"], "landscape");
  EXPECT_EQ(wb["print"]["header"]["right"], "导出时间：2026-03-07 14:05");
  EXPECT_EQ(wb["print"]["titleRows"], "$1:$1");
  std::vector<std::string> names, lastFollow;
  for (std::string row : {"2", "3", "4"}) {
    names.push_back(cellOf(wb, "B" + row)["value"]);
    lastFollow.push_back(cellOf(wb, "K" + row)["value"]);
  }
  // Sorted before comparing, so the test does not depend on the order of the rows. The sort is by
  // bytes, which puts 丙 before 乙 and 甲.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"丙", "乙", "甲"}));
  EXPECT_EQ(std::count(lastFollow.begin(), lastFollow.end(), "—"), 2);
  EXPECT_EQ(std::count(lastFollow.begin(), lastFollow.end(), "2026-03-06 10:00"), 1);

  // A capital extension is kept as chosen.
  Result caps = exportAs(admin, {{"kind", "customers"}}, "ALL.XLSX");
  EXPECT_EQ(caps.path, (out.path() / "ALL.XLSX").string());
  // The administrator sees all four customers, so the totals are one row lower than in the
  // consultant's file.
  EXPECT_EQ(cellOf(readWorkbook(caps.path), "B6")["value"], "4 位客户");
}

TEST_F(ExportTest, OrdersMoneyColumnsAndFooter) {
  int64_t c = fx.addCustomer("甲", s1);
  // Prices are stored in cents and exported in yuan: 1250 becomes 12.5 and 123456789 becomes
  // 1234567.89.
  rows.order(c, "2026-03-02", s1, 1250);
  rows.order(c, "2026-03-03", s1, 123456789, "已作废");
  fx.exec("UPDATE sale_order SET deposit_cents = 50, balance_cents = 1200, void_reason = '客户反悔' "
          "WHERE status = '已作废'");
  Result r = exportAs(admin, {{"kind", "orders"}}, "o.xlsx");
  ASSERT_TRUE(r.ok) << r.message;
  Json wb = readWorkbook(r.path);
  EXPECT_EQ(wb["sheets"], Json::array({"成交订单"}));
  EXPECT_EQ(cellOf(wb, "G1")["value"], "成交价(元)");
  // Number format 4 is the built-in one with thousands separators and two decimals. The cells stay
  // numbers, so they can still be summed in the sheet.
  for (std::string col : {"G", "H", "I"})
    for (std::string row : {"2", "3"}) EXPECT_EQ(cellOf(wb, col + row)["numFmtId"], 4) << col << row;
  // Compared as a set because the test does not fix which order comes first.
  std::set<double> prices = {cellOf(wb, "G2")["value"].get<double>(), cellOf(wb, "G3")["value"].get<double>()};
  EXPECT_EQ(prices, (std::set<double>{12.5, 1234567.89}));
  EXPECT_EQ(cellOf(wb, "A4")["value"], "合计");
  // The count includes the voided order, while the sum in G4 leaves it out. Both orders together
  // would give 1234580.39.
  EXPECT_EQ(cellOf(wb, "B4")["value"], "2 台");
  EXPECT_EQ(cellOf(wb, "G4")["value"], 12.5);  // valid orders only
  EXPECT_EQ(cellOf(wb, "G4")["numFmtId"], 0);
  EXPECT_EQ(cellOf(wb, "K2")["value"], "—");
  EXPECT_EQ(wb["merged"], Json::array({"A6:N6"}));
}

TEST_F(ExportTest, ReportPercentagesAndTheUncheckedRange) {
  for (int i = 0; i < 4; ++i) fx.addCustomer("客户", s1);
  // 880000 cents are 8800 yuan. One order over four customers gives the 0.25 expected in F2 and
  // again in the totals.
  rows.order(fx.count("SELECT MIN(id) FROM customer"), "2026-03-05", s1, 880000);
  // The consultant asks for s2's figures, but the report must still show his own row.
  Result r = exportAs(s1, {{"kind", "report"}, {"report", {{"from", "2026-03-01"}, {"to", "2026-03-07"}, {"sellerId", s2}}}},
                      "r.xlsx");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fx.lastDialog.defaultName, "销售统计报表_20260307_1405.xlsx");
  EXPECT_EQ(fx.column("SELECT action FROM op_log WHERE action LIKE '导出%'"), std::vector<std::string>{"导出销售统计报表"});
  Json wb = readWorkbook(r.path);
  EXPECT_EQ(wb["sheets"], Json::array({"销售统计"}));
  EXPECT_EQ(cellOf(wb, "A2")["value"], "销售一");
  EXPECT_EQ(cellOf(wb, "B2")["value"], 4);
  EXPECT_EQ(cellOf(wb, "E2")["value"], 8800);
  EXPECT_EQ(cellOf(wb, "E2")["numFmtId"], 4);
  EXPECT_EQ(cellOf(wb, "F2")["value"], 0.25);
  // Format 10 is the built-in percentage with two decimals, so the cell holds the fraction 0.25
  // and is displayed as 25.00%.
  EXPECT_EQ(cellOf(wb, "F2")["numFmtId"], 10);
  EXPECT_EQ(cellOf(wb, "H2")["numFmtId"], 10);
  EXPECT_EQ(cellOf(wb, "A3")["value"], "合计");
  EXPECT_EQ(cellOf(wb, "F3")["value"], 0.25);
  EXPECT_EQ(wb["merged"], Json::array({"A5:H5"}));

  // Empty bounds are not defaulted as the report page's service does: nothing is in range.
  Result empty = exportAs(admin, {{"kind", "report"}, {"report", {{"from", ""}, {"to", ""}}}}, "e.xlsx");
  Json e = readWorkbook(empty.path);
  EXPECT_EQ(cellOf(e, "A2")["value"], "合计");
  EXPECT_EQ(cellOf(e, "B2")["value"], 0);
  // No seller rows at all: header, totals in row 2, a blank row and the note in row 4.
  EXPECT_EQ(e["maxRow"], 4);
}

TEST_F(ExportTest, EveryOtherKindReadsBack) {
  int64_t c = fx.addCustomer("甲", s1);
  rows.follow(c, "2026-03-05 10:00", "");
  rows.drive(c, "2026-03-05 11:00", s1);
  rows.loss(c, "2026-03-06");
  // Writes a log entry without a user, so the log export also has to cope with a row that belongs
  // to no account.
  fx.app().log(std::nullopt, "测试", "无人");
  // Leaves one disabled option, so the dictionary export at the end shows both states.
  fx.exec("UPDATE dict SET enabled = 0 WHERE id = (SELECT MIN(id) FROM dict)");
  // maxRow follows from the layout: one data row, a blank and the note end at row 4, and the
  // totals of losses push that to 5. Three accounts fill rows 2 to 4, so their note is in row 6.
  struct Case {
    std::string kind, sheet, a1, lastHeader, a2, footer;
    int maxRow;
  } cases[] = {
      {"follows", "跟进记录", "跟进时间", "K1", "2026-03-05 10:00", "", 4},
      {"drives", "试驾记录", "试驾编号", "J1", "SJ-T-1", "", 4},
      {"losses", "战败客户", "战败日期", "I1", "2026-03-06", "1 位客户", 5},
      {"accounts", "账号列表", "登录账号", "F1", "admin", "", 6},
  };
  for (const auto& k : cases) {
    Result r = exportAs(admin, {{"kind", k.kind}}, k.kind + ".xlsx");
    ASSERT_TRUE(r.ok) << k.kind << ": " << r.message;
    Json wb = readWorkbook(r.path);
    EXPECT_EQ(wb["sheets"], Json::array({k.sheet})) << k.kind;
    EXPECT_EQ(cellOf(wb, "A1")["value"], k.a1) << k.kind;
    EXPECT_FALSE(cellOf(wb, k.lastHeader)["value"].is_null()) << k.kind;
    EXPECT_EQ(cellOf(wb, "A2")["value"], k.a2) << k.kind;
    // Only losses names a totals text here; the other kinds skip this check.
    if (!k.footer.empty()) EXPECT_EQ(cellOf(wb, "B3")["value"], k.footer) << k.kind;
    EXPECT_EQ(wb["maxRow"], k.maxRow) << k.kind;
  }
  Json follows = readWorkbook((out.path() / "follows.xlsx").string());
  EXPECT_EQ(cellOf(follows, "H2")["value"], "—");
  EXPECT_EQ(cellOf(follows, "I2")["value"], "否");
  Json accounts = readWorkbook((out.path() / "accounts.xlsx").string());
  EXPECT_EQ(cellOf(accounts, "C2")["value"], "管理员");
  EXPECT_EQ(cellOf(accounts, "C3")["value"], "销售顾问");
  EXPECT_EQ(cellOf(accounts, "D3")["value"], "正常");
  EXPECT_EQ(cellOf(accounts, "E3")["value"], "—");

  // Logs: each row keeps the role text stored with it.
  ASSERT_TRUE(exportAs(s1, {{"kind", "drives"}}, "mine.xlsx").ok);
  // The consultant's export just before leaves a log row with his role, which the full log export
  // needs below. The keyword narrows this file to the earlier accounts export.
  Result logs = exportAs(admin, {{"kind", "logs"}, {"log", {{"keyword", "账号列表"}}}}, "logs.xlsx");
  ASSERT_TRUE(logs.ok) << logs.message;
  Json lw = readWorkbook(logs.path);
  EXPECT_EQ(cellOf(lw, "D2")["value"], "导出账号列表");
  EXPECT_EQ(cellOf(lw, "C2")["value"], "管理员");
  Result all = exportAs(admin, {{"kind", "logs"}}, "all-logs.xlsx");
  Json aw = readWorkbook(all.path);
  std::set<std::string> roles;
  // Stops before the last two rows, the blank one and the note. With maxRow 10 it reads rows 2 to
  // 8.
  for (int row = 2; row < aw["maxRow"].get<int>() - 1; ++row) {
    Json role = cellOf(aw, "C" + std::to_string(row))["value"];  // an empty text reads back as a blank cell
    roles.insert(role.is_null() ? "" : role.get<std::string>());
  }
  EXPECT_EQ(roles, (std::set<std::string>{"管理员", "销售顾问", "", "system"}));

  // Dictionaries: labels and states; with none left, only the header and the note.
  Result d = exportAs(admin, {{"kind", "dicts"}}, "dicts.xlsx");
  Json dw = readWorkbook(d.path);
  // The type is written as its label 车型, not as the stored value model.
  EXPECT_EQ(cellOf(dw, "A2")["value"], "车型");
  EXPECT_EQ(cellOf(dw, "C2")["value"], "停用");
  EXPECT_EQ(cellOf(dw, "C3")["value"], "启用");
  fx.exec("DELETE FROM dict");
  Json none = readWorkbook(exportAs(admin, {{"kind", "dicts"}}, "none.xlsx").path);
  // Without options there is no totals row either: header, blank row, note in row 3.
  EXPECT_EQ(none["maxRow"], 3);
  EXPECT_EQ(none["merged"], Json::array({"A3:C3"}));
}

}  // namespace
}  // namespace kestrova::test
