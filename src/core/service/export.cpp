/*
 * Turns a requested kind of data into an Excel workbook at a path the user picks. Export finds the
 * kind's row in kKinds, checks permission, and calls the Builder method that the row points to,
 * which reads the store and returns a Table of headers, widths and cells. Export then adds the
 * sheet name, note and page header, asks for the path, writes the file and logs the outcome.
 * Builder methods hold no state of their own and work from the request, user and store they are
 * given.
 */
#include <malloc.h>

#include <filesystem>

#include <fmt/format.h>

#include "service/bindings.h"
#include "service/shared.h"
#include "exporter/exporter.h"
#include "product.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

using exporter::Cell;
using exporter::Row;
using exporter::Table;

// Paged lists are exported as a single page of at most this many rows; no second page is read.
constexpr int kExportRows = 10000;
constexpr const char* kDash = "—";

Cell text(std::string s) { return Cell(std::move(s)); }
// An empty text becomes a dash, so a date that was not set is visible as such in the sheet.
Cell orDash(const std::string& s) { return Cell(s.empty() ? std::string(kDash) : s); }
// Amounts are held in cents and shown in yuan: 12345678 becomes 123456.78. The division happens in
// double, so the cents survive.
Cell yuan(int64_t cents) { return Cell(double(cents) / 100); }
Cell count(int64_t n) { return Cell(n); }
Cell yesNo(bool b) { return Cell(std::string(b ? "是" : "否")); }

// glibc keeps the pages a 10k-row export frees (its rows and the writer's buffers, ~15 MiB)
// in the thread's arena for good; hand them back to the system once they are freed.
struct ReleaseFreedMemory {
  ~ReleaseFreedMemory() { malloc_trim(0); }
};

// Works for query types with page and pageSize members. The query is taken by value, so the
// request keeps its own paging while its filters carry over.
template <typename Q>
Q firstPage(Q q) {
  q.page = 1;
  q.pageSize = kExportRows;
  return q;
}

// Holds references, so the request, user and store must outlive it; Export keeps all three alive
// for the whole build. The sheet name, note and page header are left for Export to fill.
struct Builder {
  const ExportRequest& req;
  const User& user;
  Store& st;
  int64_t scope() const { return App::scopeOf(user); }

  Expected<Table> customers() {
    auto page = st.ListCustomers(firstPage(req.customer), scope());
    if (!page) return std::unexpected(page.error());
    Table t;
    // Headers, widths and row cells are matched by position. A new column must go into the same
    // place in all three, and into the footer and the column numbers where a table has them.
    t.headers = {"客户编号", "姓名", "手机号", "性别", "意向车型", "颜色", "预算",
                 "来源",     "状态", "归属销售", "最近跟进", "下次回访", "创建时间", "备注"};
    t.widths = {16, 10, 14, 8, 18, 10, 12, 10, 10, 10, 17, 12, 17, 30};
    t.rows.reserve(page->list.size());
    for (const Customer& c : page->list)
      t.rows.push_back({text(c.code), text(c.name), text(c.phone), text(c.gender), text(c.model), text(c.color),
                        text(c.budget), text(c.source), text(c.status), text(c.ownerName), orDash(c.lastFollowAt),
                        orDash(c.nextFollowAt), text(c.createdAt), text(c.remark)});
    t.footer = {text("合计"), text(fmt::format("{} 位客户", page->total))};
    return t;
  }

  Expected<Table> follows() {
    auto page = st.ListFollows(firstPage(req.follow), scope());
    if (!page) return std::unexpected(page.error());
    Table t;
    t.headers = {"跟进时间", "客户编号", "客户姓名", "手机号", "跟进方式", "跟进内容",
                 "客户反馈", "下次回访", "是否报价", "跟进人", "客户状态"};
    t.widths = {17, 16, 10, 14, 10, 40, 26, 12, 9, 10, 10};
    t.rows.reserve(page->list.size());
    for (const Follow& f : page->list)
      t.rows.push_back({text(f.followAt), text(f.customerCode), text(f.customerName), text(f.phone), text(f.way),
                        text(f.content), text(f.feedback), orDash(f.nextAt), yesNo(f.quoted), text(f.userName),
                        text(f.status)});
    return t;
  }

  Expected<Table> drives() {
    auto page = st.ListDrives(firstPage(req.drive), scope());
    if (!page) return std::unexpected(page.error());
    Table t;
    t.headers = {"试驾编号", "试驾时间", "客户编号", "客户姓名", "试驾车型",
                 "陪同销售", "核验状态", "试驾路线", "试驾反馈", "是否报价"};
    t.widths = {16, 17, 16, 10, 18, 10, 10, 18, 30, 9};
    t.rows.reserve(page->list.size());
    for (const Drive& d : page->list)
      t.rows.push_back({text(d.code), text(d.driveAt), text(d.customerCode), text(d.customerName), text(d.model),
                        text(d.sellerName), text(d.checked), text(d.route), text(d.feedback), yesNo(d.quoted)});
    return t;
  }

  Expected<Table> orders() {
    auto page = st.ListOrders(firstPage(req.order), scope());
    if (!page) return std::unexpected(page.error());
    Table t;
    t.headers = {"订单编号", "成交日期", "客户编号", "客户姓名", "成交车型", "车架号",   "成交价(元)",
                 "定金(元)", "尾款(元)", "销售顾问", "预计交付", "交付地点", "状态", "作废原因"};
    t.widths = {16, 12, 16, 10, 18, 20, 14, 12, 12, 10, 12, 16, 8, 20};
    // Column numbers count from 1: price, deposit and balance are the 7th, 8th and 9th headers.
    t.moneyCols = {7, 8, 9};
    t.rows.reserve(page->list.size());
    for (const Order& o : page->list)
      t.rows.push_back({text(o.code), text(o.dealDate), text(o.customerCode), text(o.customerName), text(o.model),
                        text(o.vin), yuan(o.priceCents), yuan(o.depositCents), yuan(o.balanceCents),
                        text(o.sellerName), orDash(o.deliveryDate), text(o.deliveryPlace), text(o.status),
                        text(o.voidReason)});
    // The count covers voided orders too; the amount is the list's sum over valid ones.
    t.footer = {text("合计"), text(fmt::format("{} 台", page->total))};
    // Pad the two cells to six so that the amount lands in the 7th column, under the price, then
    // fill up to the 14 columns of the table.
    t.footer.resize(6, text(""));
    t.footer.push_back(yuan(page->amount));
    t.footer.resize(14, text(""));
    return t;
  }

  Expected<Table> losses() {
    auto page = st.ListLosses(firstPage(req.loss), scope());
    if (!page) return std::unexpected(page.error());
    Table t;
    t.headers = {"战败日期", "客户编号", "客户姓名", "手机号", "意向车型", "战败原因", "战败说明", "登记人", "归属销售"};
    t.widths = {12, 16, 10, 14, 18, 12, 36, 10, 10};
    t.rows.reserve(page->list.size());
    for (const Loss& l : page->list)
      t.rows.push_back({text(l.lossDate), text(l.customerCode), text(l.customerName), text(l.phone), text(l.model),
                        text(l.reason), text(l.remark), text(l.userName), text(l.ownerName)});
    t.footer = {text("合计"), text(fmt::format("{} 位客户", page->total))};
    return t;
  }

  Expected<Table> report() {
    // The range is used exactly as sent: the page always sends the one it shows.
    int64_t seller = user.IsAdmin() ? req.report.sellerId : user.id;
    // A sales consultant is held to their own id in both values, whatever sellerId the request
    // carries. An administrator's chosen seller is passed on, with 0 as the viewer.
    int64_t viewer = user.IsAdmin() ? 0 : user.id;
    auto data = st.Report(req.report.from, req.report.to, seller, viewer);
    if (!data) return std::unexpected(data.error());
    Table t;
    t.headers = {"销售顾问", "新增线索", "试驾量", "成交台数", "成交金额(元)", "线索转化率", "战败数", "战败率"};
    t.widths = {12, 10, 10, 10, 16, 12, 10, 10};
    t.moneyCols = {5};
    t.pctCols = {6, 8};
    // Rows and the total share this lambda, so the footer keeps the column order. The two rates
    // are divided by 100 for the percent columns, so 25.0 goes in as 0.25.
    auto line = [](const ReportRow& r) -> Row {
      return {text(r.sellerName), count(r.leads),  count(r.drives),          count(r.deals),
              yuan(r.amount),     Cell(r.conversion / 100), count(r.losses), Cell(r.lossRate / 100)};
    };
    for (const ReportRow& r : data->rows) t.rows.push_back(line(r));
    t.footer = line(data->total);
    return t;
  }

  // This query takes no scope, so access rests on the adminOnly text of the kind's row in kKinds.
  // The same holds for accounts and dicts.
  Expected<Table> logs() {
    auto page = st.ListLogs(firstPage(req.log));
    if (!page) return std::unexpected(page.error());
    Table t;
    t.headers = {"操作时间", "操作人", "角色", "操作类型", "操作对象", "结果"};
    t.widths = {18, 10, 10, 18, 40, 8};
    t.rows.reserve(page->list.size());
    for (const LogItem& l : page->list)
      t.rows.push_back({text(l.opAt), text(l.userName), text(l.role), text(l.action), text(l.target), text(l.result)});
    return t;
  }

  Expected<Table> accounts() {
    auto users = st.ListUsers();
    if (!users) return std::unexpected(users.error());
    Table t;
    t.headers = {"登录账号", "姓名", "角色", "状态", "最近登录", "创建时间"};
    t.widths = {16, 12, 10, 10, 18, 18};
    for (const User& u : *users)
      t.rows.push_back({text(u.username), text(u.name), text(roleLabel(u.role)),
                        text(accountStatus::label(u.status)), orDash(u.lastLoginAt), text(u.createdAt)});
    return t;
  }

  Expected<Table> dicts() {
    auto items = st.ListDicts();
    if (!items) return std::unexpected(items.error());
    Table t;
    t.headers = {"字典类型", "选项内容", "状态"};
    t.widths = {14, 30, 10};
    for (const DictItem& d : *items)
      t.rows.push_back({text(dictTypeLabel(d.type)), text(d.value), text(d.enabled ? "启用" : "停用")});
    return t;
  }
};

// One exportable kind. The key is matched against the request, the title goes into the file name
// and the log, and the sheet names the worksheet.
struct Kind {
  const char* key;
  const char* title;
  const char* sheet;
  const char* adminOnly;  // refusal for a sales consultant; null when open to everyone
  Expected<Table> (Builder::*build)();
};

// A new export needs a Builder method and a row here. Keys must stay distinct, since the lookup
// runs through the whole table and a later match would replace an earlier one.
constexpr Kind kKinds[] = {
    {"customers", "客户线索", "客户线索", nullptr, &Builder::customers},
    {"follows", "跟进记录", "跟进记录", nullptr, &Builder::follows},
    {"drives", "试驾记录", "试驾记录", nullptr, &Builder::drives},
    {"orders", "成交订单", "成交订单", nullptr, &Builder::orders},
    {"losses", "战败客户", "战败客户", nullptr, &Builder::losses},
    {"report", "销售统计报表", "销售统计", nullptr, &Builder::report},
    {"logs", "操作日志", "操作日志", "无权限导出操作日志", &Builder::logs},
    {"accounts", "账号列表", "账号列表", "无权限导出账号列表", &Builder::accounts},
    {"dicts", "字典配置", "字典配置", "无权限导出字典", &Builder::dicts},
};

// Most file systems here allow 255 bytes per name element.
constexpr size_t kMaxFileNameBytes = 255;


}  // namespace

Result App::Export(ExportRequest req) {
  ReleaseFreedMemory release;  // first, so that it runs after every other local is gone
  auto user = current();
  if (!user) return Result::fail(user.error());
  // One clock reading serves the file name, the note and the page header, so they agree even if
  // the dialog stays open for long.
  TimePoint now = st->clockNow();
  std::string stamp = formatLocal(now, "%Y%m%d_%H%M");

  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (req.kind == k.key) kind = &k;
  if (!kind) return Result::fail("未知的导出类型");
  // Refuse before building, so that no rows are read for a user who may not have them.
  if (kind->adminOnly && !user->IsAdmin()) return Result::fail(kind->adminOnly);

  // For orders at 09:05 on 2 January 2025 this gives 成交订单_20250102_0905.
  std::string title = std::string(kind->title) + "_" + stamp;
  Builder builder{req, *user, *st};
  // The inner parentheses are required, because a call binds tighter than the .* operator.
  auto table = (builder.*(kind->build))();
  if (!table) return Result::fail("导出失败：" + table.error());
  table->sheet = kind->sheet;
  table->note = fmt::format("导出时间：{}\u3000导出人：{}\u3000软件：{}（{}）", nowMinuteText(now), user->name,
                            product::kName, product::kDeveloper);
  table->pageHeader = "导出时间：" + nowMinuteText(now);

  // The rows are read before the dialog opens; the user may take a while to choose.
  std::string path;
  // The dialog hook may be unset. The path then stays empty and the export ends as cancelled, just
  // as when the dialog returns nothing.
  if (platform().saveFileDialog)
    path = platform().saveFileDialog(SaveDialogOptions{"选择导出位置", title + ".xlsx", "Excel 工作簿 (*.xlsx)", "*.xlsx"});
  path = trim(path);
  if (path.empty()) return Result::cancelled("已取消导出");
  if (auto refused = savePathRefusal(path, "导出失败："); !refused.empty()) return Result::fail(refused);
  // The suffix test ignores case, so "a.XLSX" is kept and "a" becomes "a.xlsx". The length check
  // follows because the suffix adds 5 bytes: a 252-byte name without it grows to 257 and is
  // refused.
  if (!endsWithNoCase(path, ".xlsx")) path += ".xlsx";
  if (fs::path(path).filename().string().size() > kMaxFileNameBytes) return Result::fail("导出失败：文件名过长，最多 255 个字节");

  if (auto w = exporter::Write(path, *table); !w) return Result::fail("写入 Excel 失败：" + w.error(), ResultKind::Failed);
  // Reached after a successful write, so the log entry can record the final path, suffix included.
  log(*user, std::string("导出") + kind->title, req.kind, logResult::done(path));
  return Result::success("导出成功：" + path, 0, "", path);
}

void addExportBindings(BindingTable& t) { t["Export"] = bindMethod(&App::Export); }

}  // namespace kestrova
