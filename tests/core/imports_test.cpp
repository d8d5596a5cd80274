// The customer import through the real headless host, on files that openpyxl and Python's codecs
// wrote: the check, the commit, the refusals, the tokens and the undo.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fixtures.h"
#include "host.h"
#include "xlsx_reader.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// The files are written once per run of this test program.
const fs::path& files() {
  static TempDir dir;
  // The static initializer runs the script on the first call only. If it throws, the variable
  // stays uninitialized and the next call tries again.
  static bool made = [] {
    std::string cmd = std::string(debianPython()) + " '" + KESTROVA_SOURCE_DIR + "/tests/core/import_files.py' '" +
                      dir.path().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("writing the import files failed");
    return true;
  }();
  (void)made;
  return dir.path();
}

// Gives each test its own data folder and host, with the administrator signed in at the start.
class ImportTest : public ::testing::Test {
 protected:
  // Declared before the host, so it is destroyed after it: the process has ended by the time the
  // folder's owner goes away.
  TempDir dir;
  std::unique_ptr<Host> h;

  void SetUp() override {
    // Called first so that a failure to write the import files shows before any host is started.
    files();
    h = std::make_unique<Host>(dir.path());
    ASSERT_TRUE(okOf(h->call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
    signIn("admin");
    for (auto [login, name] : {std::pair{"gua", "顾问甲"}, {"gub", "顾问乙"}, {"off", "停用顾问"}})
      ASSERT_TRUE(okOf(h->call("CreateUser", {login, name, "secret1", "sales"})));
    // The user list supplies the id that SetUserEnabled needs. The disabled account is there for
    // rows that name an owner who may not receive customers.
    auto users = h->call("ListUsers")["result"];
    for (const auto& u : users)
      if (u["username"] == "off") ASSERT_TRUE(okOf(h->call("SetUserEnabled", {u["id"], false})));
  }

  // Works for each account of the fixture because they share one password. The host holds one
  // current user, so signing in replaces the previous one.
  void signIn(const std::string& login) { ASSERT_TRUE(okOf(h->call("Login", {login, "secret1"}))); }

  // Goes through round because call has no parameter for the open dialog. An empty path is left
  // out of the request, which the host treats as a dialog closed without a choice.
  Json callWith(const std::string& method, Json args, const std::string& openPath, const std::string& saveAs = "") {
    auto answers = h->round({HostCall{method, std::move(args), saveAs, openPath}});
    return answers.begin()->second["result"];
  }
  // An empty file name gives an empty path, and so the cancelled dialog.
  Json preview(const std::string& file, Json options = Json::object()) {
    return callWith("PreviewImport", Json::array({options}), file.empty() ? "" : (files() / file).string());
  }
  // For files outside the shared folder, such as a copy that the test changes or a workbook the
  // host has just saved.
  Json previewPath(const fs::path& p, Json options = Json::object()) {
    return callWith("PreviewImport", Json::array({options}), p.string());
  }
  Json commit(const Json& token) { return h->call("CommitImport", Json::array({token}))["result"]; }
  Json customers(const std::string& keyword = "") {
    return h->call("ListCustomers", Json::array({Json{{"keyword", keyword}, {"pageSize", 100}}}))["result"];
  }
  // The keyword may match more than one customer, so the exact name is looked for in the page. A
  // miss records a failure and returns null, which the caller can test.
  Json customerNamed(const std::string& name) {
    Json page = customers(name);
    for (const auto& c : page["list"])
      if (c["name"] == name) return c;
    ADD_FAILURE() << name << ": " << page.dump();
    return Json();
  }
  // Reads the total rather than the length of the list, so the count isn't limited by the page
  // size.
  int64_t logRows(const std::string& action) {
    return h->call("ListLogs", Json::array({Json{{"action", action}, {"pageSize", 100}}}))["result"]["total"].get<int64_t>();
  }
  // The problems of the preview as "sheet row field: reason".
  static std::vector<std::string> problems(const Json& p) {
    std::vector<std::string> out;
    for (const auto& x : p["problems"])
      out.push_back(fmt::format("{} {} {} {}: {}", x["sheet"].get<std::string>(), x["row"].get<int>(),
                                x["kind"].get<std::string>(), x["field"].get<std::string>(),
                                x["reason"].get<std::string>()));
    return out;
  }
  // The number after the last dash: a code ending in `-0012` gives 12. A code without a dash is
  // read from its start, since npos + 1 is 0.
  static int codeNumber(const Json& c) {
    std::string code = c["code"];
    return std::stoi(code.substr(code.rfind('-') + 1));
  }
};

TEST_F(ImportTest, ACleanWorkbookIsCheckedThenCommittedInFileOrder) {
  // addDicts is asked for here but takes effect only at the commit; the check still reports the
  // unknown model and source.
  Json p = preview("clean.xlsx", Json::object({{"addDicts", true}}));
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  EXPECT_EQ(p["format"], "xlsx");
  EXPECT_EQ(p["headerRow"], 3) << "below the merged title row and an empty row";
  EXPECT_EQ(p["sheets"], Json({"客户线索", "跟进记录"}));
  EXPECT_EQ(p["followSheet"], "跟进记录");
  std::vector<std::string> fields;
  for (const auto& c : p["columns"]) fields.push_back(c["field"]);
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "phone", "gender", "model", "color", "budget", "source",
                                              "status", "owner", "remark", "createdAt"}));
  // All four customer rows can be created although row 6 has two warnings, because a warning
  // doesn't block a row. The two follow errors are the last two entries of the problem list below.
  EXPECT_EQ(p["figures"], Json({{"rows", 4}, {"create", 4}, {"duplicates", 0}, {"errors", 0}, {"follows", 2},
                                {"followSkipped", 0}, {"followErrors", 2}}));
  EXPECT_EQ(p["unknownModels"], Json({"海豹 07"}));
  EXPECT_EQ(p["unknownSources"], Json({"车展"}));
  EXPECT_EQ(problems(p), (std::vector<std::string>{
                             "customers 6 warning 意向车型: 车型「海豹 07」不在字典中",
                             "customers 6 warning 来源: 来源「车展」不在字典中",
                             "follows 4 error 内容: 跟进内容不少于 10 个字，请描述沟通要点",
                             "follows 5 error 手机号: 未找到该手机号对应的导入客户",
                         }));
  EXPECT_EQ(customers()["total"], 0) << "a dry run writes nothing";

  // The commit gets nothing but the token; the file and the options come from the check.
  Json c = commit(p["token"]);
  ASSERT_TRUE(c["ok"].get<bool>()) << c.dump();
  EXPECT_EQ(c["created"], 4);
  EXPECT_EQ(c["follows"], 2);
  EXPECT_EQ(commit(p["token"])["message"], "预检结果已失效，请重新选择文件预检") << "a token is valid once";

  struct Want {
    std::string name, phone, owner, status, createdAt, budget, lastFollowAt;
  };
  std::vector<Want> want = {
      {"王小明", "13812345678", "顾问甲", "跟进中", "2025-12-03 10:30:00", "25-30 万", "2025-12-10 11:00"},
      {"李丽", "13912345678", "顾问甲", "跟进中", "2025-11-02 00:00:00", "10-12 万", ""},
      {"赵强", "13712345678", "顾问甲", "邀约到店", "2025-11-30 00:00:00", "", ""},
      {"孙悦", "13500001111", "管理员", "试驾", "2025-10-08 00:00:00", "", ""},
  };
  // Only the distance between codes is compared: the first customer sets the base and customer i
  // must have base + i, whatever number the series starts with.
  int first = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    Json got = customerNamed(want[i].name);
    ASSERT_FALSE(got.is_null()) << want[i].name << customers().dump();
    EXPECT_EQ(got["phone"], want[i].phone) << want[i].name;
    EXPECT_EQ(got["ownerName"], want[i].owner) << want[i].name;
    EXPECT_EQ(got["status"], want[i].status) << want[i].name;
    EXPECT_EQ(got["createdAt"], want[i].createdAt) << want[i].name;
    EXPECT_EQ(got["budget"], want[i].budget) << want[i].name;
    EXPECT_EQ(got["lastFollowAt"], want[i].lastFollowAt) << want[i].name;
    if (i == 0) first = codeNumber(got);
    EXPECT_EQ(codeNumber(got), first + int(i)) << "codes in file order";
  }
  EXPECT_EQ(customerNamed("王小明")["nextFollowAt"], "2026-03-25");
  EXPECT_EQ(c["firstCode"], customerNamed("王小明")["code"]);
  EXPECT_EQ(logRows("导入客户"), 1);
  auto log = h->call("ListLogs", Json::array({Json{{"action", "导入客户"}}}))["result"]["list"][0];
  // The log names the file without its folder and repeats the figures of the commit.
  EXPECT_EQ(log["target"], "clean.xlsx·新增 4 位客户，跟进 2 条，跳过重复 0 行，错误 0 行");
  bool added = false;
  Json dicts = h->call("ListDicts")["result"];
  // Collects over the whole list, since the position of the new entry doesn't matter.
  for (const auto& d : dicts) added |= d["type"] == "model" && d["value"] == "海豹 07";
  EXPECT_TRUE(added) << "the unknown model was added as asked";
}

TEST_F(ImportTest, CsvFilesInGbkAndUtf8WithBomAreReadAndShowTheirEncoding) {
  Json gbk = preview("gbk.csv");
  ASSERT_TRUE(gbk["ok"].get<bool>()) << gbk.dump();
  // A GBK file is reported as GB18030, the larger encoding that contains GBK.
  EXPECT_EQ(gbk["encoding"], "GB18030");
  EXPECT_EQ(gbk["headerRow"], 2);
  EXPECT_EQ(gbk["figures"]["create"], 2);
  // Forcing the wrong encoding must refuse the file rather than import garbled names.
  Json forced = preview("gbk.csv", Json::object({{"encoding", "UTF-8"}}));
  EXPECT_FALSE(forced["ok"].get<bool>());
  EXPECT_EQ(forced["message"], "文件内容不是有效的 UTF-8 编码，请选择其他编码");
  // The first check's token still works after the failed second check, so a refused check doesn't
  // spend it.
  ASSERT_TRUE(commit(gbk["token"])["ok"].get<bool>());
  // The quotes and the comma inside the quoted CSV field arrive as part of the text.
  EXPECT_EQ(customerNamed("周杰")["remark"], "说\"要\"白色, 带天窗");

  // The same customers again, as UTF-8 with a BOM: both phones are taken now.
  Json bom = preview("bom.csv");
  ASSERT_TRUE(bom["ok"].get<bool>()) << bom.dump();
  EXPECT_EQ(bom["encoding"], "UTF-8");
  EXPECT_EQ(bom["figures"]["create"], 0);
  EXPECT_EQ(bom["figures"]["duplicates"], 2);
  std::string code = customerNamed("周杰")["code"];
  EXPECT_EQ(problems(bom)[0], "customers 3 duplicate 手机号: 该手机号已被客户 " + code + " 使用");
  // A check that finds only duplicates succeeds and gives a token, but its commit is refused.
  EXPECT_EQ(commit(bom["token"])["message"], "没有可导入的客户");
}

TEST_F(ImportTest, EachBadRowIsNamedWithItsRowFieldAndReasonAndTheCheckResultCanBeSaved) {
  // Row 10 of the file has this customer's phone number, which makes it a duplicate of a stored
  // customer, while row 9 repeats a phone within the file.
  ASSERT_TRUE(okOf(h->call("SaveCustomer", Json::array({Json{{"name", "老客户"}, {"phone", "13600000001"},
                                                               {"model", "汉 DM-i"}, {"source", "到店"}}}))));
  Json before = customerNamed("老客户");
  Json p = preview("bad.xlsx");
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  // One row to create, two duplicates and eight errors account for the eleven data rows 2 to 12;
  // row 2 is the only one without a problem.
  EXPECT_EQ(p["figures"]["create"], 1);
  EXPECT_EQ(p["figures"]["duplicates"], 2);
  EXPECT_EQ(p["figures"]["errors"], 8) << p["problems"].dump();
  std::string oldCode = before["code"];
  EXPECT_EQ(problems(p), (std::vector<std::string>{
                             "customers 3 error 姓名: 请填写客户姓名（1-20 个字）",
                             "customers 4 error 手机号: 请输入正确的 11 位手机号码",
                             "customers 5 error 意向车型: 请选择意向车型",
                             "customers 6 error 状态: 成交状态请通过「录入成交」登记成交信息后自动变更",
                             "customers 7 error 状态: 战败状态请通过「登记战败」记录战败原因后自动变更",
                             "customers 8 error 归属销售: 请选择有效的归属销售",
                             "customers 9 duplicate 手机号: 与第 2 行手机号重复",
                             "customers 10 duplicate 手机号: 该手机号已被客户 " + oldCode + " 使用",
                             "customers 11 error 创建时间: 创建时间格式不正确",
                             "customers 12 error 手机号: 手机号以科学计数法保存，已丢失位数，请将该列设为文本后重新导出",
                         }));

  fs::path out = dir.path() / "检查结果.xlsx";
  Json saved = callWith("ImportCheckResult", Json::array({p["token"]}), "", out.string());
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  Json wb = readWorkbook(out.string());
  // The result sheet has its heading in row 1, so each line here keeps the row number of the
  // source: I9 holds the verdict on row 9.
  EXPECT_EQ(cellOf(wb, "A1")["value"], "行号");
  EXPECT_EQ(cellOf(wb, "I1")["value"], "检查结果");
  EXPECT_EQ(cellOf(wb, "I2")["value"], "将新增");
  EXPECT_EQ(cellOf(wb, "I3")["value"], "错误：姓名：请填写客户姓名（1-20 个字）");
  EXPECT_EQ(cellOf(wb, "I9")["value"], "跳过：与第 2 行手机号重复");

  ASSERT_TRUE(commit(p["token"])["ok"].get<bool>()) << "the check result leaves the token to its commit";
  // The customer saved beforehand plus row 2 of the file.
  EXPECT_EQ(customers()["total"], 2);
  EXPECT_EQ(customerNamed("老客户"), before) << "an import never changes an existing customer";
}

TEST_F(ImportTest, FilesThatCannotBeImportedAreRefusedWithNothingWritten) {
  // The extension alone doesn't decide: `notes.xlsx` gets the same refusal as the picture.
  struct Case {
    std::string file, message;
  } cases[] = {
      {"", "已取消导入"},
      {"photo.png", "所选文件不是 Excel 工作簿（.xlsx）或 CSV 文件"},
      {"notes.xlsx", "所选文件不是 Excel 工作簿（.xlsx）或 CSV 文件"},
      {"locked.xlsx", "该工作簿设置了打开密码，请在 Excel 中取消密码后再导入"},
      {"damaged.xlsx", "文件已损坏，无法读取："},
      {"empty.xlsx", "工作表「Sheet」为空，没有可导入的数据"},
      {"noheader.xlsx", "未找到表头：请确认表格含有“姓名”和“手机号”列（可在标题行下方）"},
      {"toolong.csv", "文件超过 50,000 行，请拆分后再导入"},
      {"huge.csv", "文件超过 20 MB，请拆分后再导入"},
  };
  for (const auto& c : cases) {
    Json p = preview(c.file);
    EXPECT_FALSE(p["ok"].get<bool>()) << c.file;
    // Only the beginning is compared, because the message for a damaged file goes on with a detail
    // after the colon.
    EXPECT_TRUE(p["message"].get<std::string>().starts_with(c.message)) << c.file << ": " << p["message"];
    EXPECT_EQ(p["kind"], c.file.empty() ? "cancelled" : "refused") << c.file;
    // Without a token there is nothing that could be committed.
    EXPECT_EQ(p["token"], "") << c.file;
  }
  EXPECT_EQ(customers()["total"], 0);
  EXPECT_EQ(h->call("ListImports")["result"].size(), 0u);
}

TEST_F(ImportTest, ATokenServesOnlyItsOwnUserAndOnlyWhileTheFileIsUnchanged) {
  // The test changes the file, so it works on a copy; the shared one is used by other tests.
  fs::path copy = dir.path() / "three.xlsx";
  fs::copy_file(files() / "three.xlsx", copy);
  Json p = previewPath(copy);
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  signIn("gua");
  // The other user gets the same message as for a spent token. The attempt doesn't use the token
  // up: the administrator's own commit below gets as far as the file check.
  EXPECT_EQ(commit(p["token"])["message"], "预检结果已失效，请重新选择文件预检");
  signIn("admin");
  {
    // One appended byte is enough to count as a change. The scope closes the stream so that the
    // byte is in the file before the commit.
    std::ofstream f(copy, std::ios::app | std::ios::binary);
    f << "x";
  }
  EXPECT_EQ(commit(p["token"])["message"], "文件在预检后已被修改或移走，请重新预检");
  EXPECT_EQ(customers()["total"], 0);
}

TEST_F(ImportTest, TheMappingCanBeCorrectedAndCheckedAgainWithoutChoosingTheFileAgain) {
  // Column -1 leaves the source unmapped, so each of the three rows lacks a required field.
  Json p = preview("three.xlsx", Json::object({{"mapping", Json::object({{"source", -1}})}}));
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  EXPECT_EQ(p["figures"]["errors"], 3);
  EXPECT_EQ(p["problems"][0]["reason"], "请选择线索来源");
  // The token takes the place of the file choice, so no path is given. The mapping isn't carried
  // over from the first check: without it the columns are detected afresh and all three rows pass.
  Json again = callWith("PreviewImport", Json::array({Json{{"token", p["token"]}}}), "");
  ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
  EXPECT_EQ(again["figures"]["create"], 3);
  EXPECT_EQ(commit(p["token"])["message"], "预检结果已失效，请重新选择文件预检") << "the older token is spent";
}

TEST_F(ImportTest, AConsultantImportsIntoTheirOwnName) {
  signIn("gua");
  Json p = preview("bad.xlsx");
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  EXPECT_EQ(p["ownerName"], "顾问甲");
  EXPECT_FALSE(p["canAddDicts"].get<bool>());
  // Rows 2, 8 and 10 can be created. Row 8 names another owner and only gets a warning, and row 10
  // is no duplicate here because this test has not saved the old customer.
  EXPECT_EQ(p["figures"]["create"], 3) << "the row naming another owner comes to the consultant" << p["problems"].dump();
  // Rows 3 to 7 fill the first five entries, so the warning for row 8 is at index 5.
  EXPECT_EQ(problems(p)[5], "customers 8 warning 归属销售: 销售顾问只能导入到自己名下，已归入 顾问甲");
  ASSERT_TRUE(commit(p["token"])["ok"].get<bool>());
  Json mine = customers()["list"];
  for (const auto& c : mine) EXPECT_EQ(c["ownerName"], "顾问甲");
  auto imports = h->call("ListImports")["result"];
  ASSERT_EQ(imports.size(), 1u);
  signIn("gub");
  EXPECT_EQ(h->call("ListImports")["result"].size(), 0u);
  // The import is hidden from the other consultant's list, and knowing its id doesn't help either.
  EXPECT_EQ(h->call("UndoImport", Json::array({imports[0]["id"]}))["result"]["message"], "只能撤销自己的导入");
}

TEST_F(ImportTest, UndoTakesAwayWhatNothingTouchedSinceKeepsTheRestAndHappensOnce) {
  Json p = preview("three.xlsx");
  Json c = commit(p["token"]);
  ASSERT_TRUE(c["ok"].get<bool>()) << c.dump();
  // The three customers are treated differently: number 0 is left alone, number 1 gets a follow-up
  // and number 2 an edited remark.
  Json followed = customerNamed("撤销客户1");
  Json added =
      h->call("AddFollow", Json::array({Json{{"customerId", followed["id"]}, {"content", "导入之后打过一次电话沟通"}}}));
  ASSERT_TRUE(okOf(added)) << added.dump() << followed.dump();
  Json edited = customerNamed("撤销客户2");
  // The customer is sent back complete with just the remark changed, so that is the only
  // difference the undo can find.
  edited["remark"] = "导入后改过";
  ASSERT_TRUE(okOf(h->call("SaveCustomer", {edited})));

  Json u = h->call("UndoImport", Json::array({c["id"]}))["result"];
  ASSERT_TRUE(u["ok"].get<bool>()) << u.dump();
  // One removed and two kept cover the three imported customers, and each kept one comes with its
  // reason.
  EXPECT_EQ(u["removed"], 1);
  ASSERT_EQ(u["kept"].size(), 2u);
  EXPECT_EQ(u["kept"][0]["name"], "撤销客户1");
  EXPECT_EQ(u["kept"][0]["reason"], "导入后新增了跟进记录");
  EXPECT_EQ(u["kept"][1]["reason"], "导入后资料有修改");
  EXPECT_EQ(customers("撤销客户0")["total"], 0);
  EXPECT_FALSE(customerNamed("撤销客户1").is_null());
  EXPECT_EQ(logRows("撤销导入"), 1);

  Json again = h->call("UndoImport", Json::array({c["id"]}))["result"];
  EXPECT_FALSE(again["ok"].get<bool>());
  // Only the end of the message is matched, as the text before it isn't fixed by this test.
  EXPECT_TRUE(std::regex_search(again["message"].get<std::string>(), std::regex("撤销，不能重复撤销$")))
      << again["message"];
  auto list = h->call("ListImports")["result"];
  ASSERT_EQ(list.size(), 1u);
  // The undone import stays in the list with the outcome of its undo, which lets the second
  // attempt be refused.
  EXPECT_TRUE(list[0]["undone"].get<bool>());
  EXPECT_EQ(list[0]["removed"], 1);
  EXPECT_EQ(list[0]["kept"].size(), 2u);
}

TEST_F(ImportTest, TheTemplateIsAWorkbookThatImportsItsOwnExampleRow) {
  // No save path stands for a closed dialog, which is a cancellation and not a failure.
  Json closed = callWith("ImportTemplate", Json::array(), "");
  EXPECT_EQ(closed["kind"], "cancelled") << closed.dump();
  fs::path out = dir.path() / "模板.xlsx";
  Json saved = callWith("ImportTemplate", Json::array(), "", out.string());
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  Json wb = readWorkbook(out.string());
  EXPECT_EQ(cellOf(wb, "A1")["value"], "姓名");
  // K is the eleventh column, so the headings run over eleven columns from the name to the
  // creation time.
  EXPECT_EQ(cellOf(wb, "K1")["value"], "创建时间");
  EXPECT_EQ(cellOf(wb, "B2")["value"], "13800138000");
  // The saved template goes straight back into the check, so its headings and example row must
  // satisfy the importer's own rules.
  Json p = previewPath(out);
  ASSERT_TRUE(p["ok"].get<bool>()) << p.dump();
  EXPECT_EQ(p["figures"]["create"], 1);
  EXPECT_EQ(p["problemsTotal"], 0);
}

// The maintained summaries answer as the plain statements do after an import and its undo.
TEST(ImportSummaries, FiguresStayExactThroughAnImportAndItsUndo) {
  // Runs the application inside the test process, because switching the summaries on and off needs
  // direct access to the store.
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  fx.addUser("gua", "顾问甲");
  fx.signIn(admin);
  // The summaries have to be ready before the first comparison, or the fast path would not be what
  // is measured.
  fx.store().WaitSummaries();
  // Asks each question twice, with the summaries and without, and requires equal answers: four
  // statuses, the follow list and the pending count for each of two scopes.
  auto same = [&](const std::string& at) {
    for (int64_t scope : {int64_t(0), int64_t(2)}) {
      for (std::string status : {"", "新线索", "跟进中", "试驾"}) {
        CustomerQuery q;
        q.status = status;
        fx.store().UseSummaries(true);
        Json fast = *fx.store().ListCustomers(q, scope);
        fx.store().UseSummaries(false);
        Json plain = *fx.store().ListCustomers(q, scope);
        EXPECT_EQ(fast, plain) << at << " scope " << scope << " " << status;
      }
      fx.store().UseSummaries(true);
      Json fast = *fx.store().ListFollows(FollowQuery{}, scope);
      int64_t due = fx.store().CountPendingFollow(scope);
      fx.store().UseSummaries(false);
      EXPECT_EQ(fast, Json(*fx.store().ListFollows(FollowQuery{}, scope))) << at;
      EXPECT_EQ(due, fx.store().CountPendingFollow(scope)) << at;
      // Switched on again so that the import or undo that follows runs with the summaries in use.
      fx.store().UseSummaries(true);
    }
  };
  // Takes the place of the open dialog's answer, as openPath does in a request to the host.
  fx.openPath = (files() / "clean.xlsx").string();
  auto p = fx.app().PreviewImport(ImportOptions{});
  ASSERT_TRUE(p.ok) << p.message;
  auto c = fx.app().CommitImport(p.token);
  ASSERT_TRUE(c.ok) << c.message;
  same("after the import");
  auto u = fx.app().UndoImport(c.id);
  ASSERT_TRUE(u.ok) << u.message;
  // All four imported customers go, because nothing has touched them since the commit.
  EXPECT_EQ(u.removed, 4);
  same("after the undo");
  // Counted in the tables themselves: two equal answers would not prove that the rows are gone.
  // The imported follow-ups must disappear with their customers.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM customer"), 0);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM follow"), 0);
}

}  // namespace
}  // namespace kestrova::test
