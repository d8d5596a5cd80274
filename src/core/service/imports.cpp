/*
 * Imports customers and their follow-up records from a workbook or CSV file in two steps, and can
 * undo an import. PreviewImport reads the file, has Checker apply the save rules row by row, and
 * stores the resulting plan under a token in ImportDrafts. CommitImport takes that draft out,
 * confirms by digest that the file is unchanged and hands the stored plan to the database layer
 * without judging the rows again. ImportCheckResult only copies the draft, so it has to be called
 * before the commit uses up the token. The helpers at the top turn loosely typed cells into
 * phones, dates and header keys.
 */
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "exporter/exporter.h"
#include "importer/importer.h"
#include "rules.h"
#include "service/bindings.h"
#include "service/inputs.h"
#include "service/shared.h"

namespace kestrova {

namespace {

using importer::Cell;

// 20 * 1,048,576 = 20,971,520 bytes. The refusal texts in readFile and readRefusal spell "20 MB"
// by hand, so a new limit has to be changed there too.
constexpr size_t kMaxBytes = 20u << 20;
// Counts non-blank rows below the header, for the customer sheet and the follow sheet separately.
// The refusal texts in Checker::run repeat the number as "50,000".
constexpr int kMaxDataRows = 50000;
// Limits only the list handed to the dialog; problemsTotal still carries the full count.
constexpr size_t kProblemsShown = 500;
// Shared by all users of one App: the seventeenth draft pushes out the oldest, whoever owns it.
constexpr size_t kDraftsKept = 16;
// Tags that tell the two kinds of problem apart, not sheet names of the workbook. Checker::finish
// sorts by them.
constexpr const char* kCustomersSheet = "customers";
constexpr const char* kFollowsSheet = "follows";
constexpr const char* kTokenInvalid = "预检结果已失效，请重新选择文件预检";

// One importable column. The key is what mappings, rule refusals and Checker use to name the
// field, and the label is what the user sees.
struct FieldSpec {
  const char* key;
  // ImportTemplate writes the labels as its headers, so each label must also stand among its own
  // aliases for a filled-in template to be recognised again.
  const char* label;
  bool required;
  // An alias has to be written the way headerKey leaves a header, without blanks, "*" or "(必填)",
  // otherwise it can never match.
  std::vector<const char*> aliases;  // compared after headerKey()
};

// The customer's columns in the template's order, with the names other programs give them.
const std::vector<FieldSpec>& customerFields() {
  // Built once on first use and never changed, so references and the FieldSpec pointers given out
  // by fieldOf stay valid.
  static const std::vector<FieldSpec> f = {
      {"name", "姓名", true, {"姓名", "客户姓名", "客户名称", "客户名", "名字"}},
      {"phone", "手机号", true, {"手机号", "手机", "电话", "联系电话", "手机号码", "电话号码", "联系方式"}},
      {"gender", "性别", false, {"性别"}},
      {"model", "意向车型", true, {"意向车型", "车型"}},
      {"color", "颜色", false, {"颜色", "意向颜色"}},
      {"budget", "预算", false, {"预算", "购车预算"}},
      {"source", "来源", true, {"来源", "线索来源", "客户来源"}},
      {"status", "状态", false, {"状态", "客户状态"}},
      {"owner", "归属销售", false, {"归属销售", "销售顾问", "负责销售", "归属"}},
      {"remark", "备注", false, {"备注", "说明"}},
      {"createdAt", "创建时间", false, {"创建时间", "登记日期", "登记时间", "创建日期", "录入时间"}},
  };
  return f;
}

// Follow rows carry no customer name: the phone alone ties a follow to a customer planned from the
// same file.
const std::vector<FieldSpec>& followFields() {
  static const std::vector<FieldSpec> f = {
      {"phone", "手机号", true, {"手机号", "手机", "电话", "联系电话", "手机号码", "电话号码"}},
      {"followAt", "跟进时间", false, {"跟进时间", "跟进日期"}},
      {"way", "方式", false, {"方式", "跟进方式"}},
      {"content", "内容", true, {"内容", "跟进内容"}},
      {"feedback", "反馈", false, {"反馈", "客户反馈"}},
      {"nextAt", "下次回访", false, {"下次回访", "下次回访时间", "下次回访日期", "下次跟进"}},
  };
  return f;
}

// Returns null for an unknown key, which labelOf turns into an empty label.
const FieldSpec* fieldOf(const std::vector<FieldSpec>& fields, const std::string& key) {
  for (const auto& f : fields)
    if (key == f.key) return &f;
  return nullptr;
}

// ---- cell values as the fields read them ----

// Full-width ASCII (U+FF01..U+FF5E) to ASCII and the ideographic space to a blank.
std::string halfWidth(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Example: "１" is EF BC 91, which decodes to U+FF11, and 0xFF11 - 0xFF01 + 0x21 = 0x31, the
    // ASCII "1". The length test leaves a sequence cut off at the end of the string to be copied
    // byte by byte.
    if (c == 0xEF && i + 2 < s.size()) {
      unsigned cp = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                    (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      if (cp >= 0xFF01 && cp <= 0xFF5E) {
        out += char(cp - 0xFF01 + 0x21);
        // Together with the loop's own ++i this steps over all three bytes of the character.
        i += 2;
        continue;
      }
    }
    if (c == 0xE3 && i + 2 < s.size() && s[i + 1] == '\x80' && s[i + 2] == '\x80') {
      out += ' ';
      i += 2;
      continue;
    }
    if (c == 0xC2 && i + 1 < s.size() && s[i + 1] == '\xA0') {  // no-break space
      out += ' ';
      ++i;
      continue;
    }
    // Every other byte passes through unchanged, so Chinese text keeps its UTF-8 form.
    out += s[i];
  }
  return out;
}

std::string numberText(double v) {
  // Whole numbers are printed as integers, so a phone stored as 13800138000.0 reads "13800138000"
  // with no fraction or exponent. The 1e15 bound also keeps the cast well inside int64_t.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", int64_t(v));
  return fmt::format("{}", v);
}

// What the cell shows, for text fields and the check result.
std::string cellText(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return "";
    case Cell::Kind::Number: return numberText(c.number);
    case Cell::Kind::DateTime:
      // A midnight time is taken as a plain date: "2026-03-07 00:00:00" shows as "2026-03-07",
      // while "2026-03-07 14:05:00" stays whole.
      return c.text.size() == 19 && c.text.compare(10, 9, " 00:00:00") == 0 ? c.text.substr(0, 10) : c.text;
    default: return c.text;
  }
}

// An empty string is not a number here, although all_of alone would say yes.
bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A phone as a person types or a program stores it: blanks, dashes, brackets, "+86" or "0086"
// in front, full-width digits, or a number cell. "" with a reason when it cannot be read.
std::string readPhone(const Cell& c, std::string& why) {
  // A number cell goes through numberText so that it is never seen in scientific form; everything
  // else is narrowed first, so full-width digits, brackets and "＋" are handled like ASCII.
  std::string s = c.kind == Cell::Kind::Number ? numberText(c.number) : halfWidth(cellText(c));
  std::string kept;
  for (char ch : s)
    if (ch != ' ' && ch != '-' && ch != '(' && ch != ')' && ch != '\t') kept += ch;
  // Both prefixes are cut back to a bare "86" for the next step. "+86 138-0013-8000" becomes
  // "8613800138000", and "008613800138000" loses its two zeros to give the same.
  if (kept.size() >= 3 && kept[0] == '+') kept.erase(0, 1);
  else if (kept.size() == 15 && kept.compare(0, 4, "0086") == 0) kept.erase(0, 2);
  // The country code goes only when exactly 13 digits are left, 86 plus an 11-digit number, so an
  // 11-digit input is never shortened. Other lengths are returned as they are for
  // customerInputRefusal to judge.
  if (kept.size() == 13 && kept.compare(0, 2, "86") == 0 && digitsOnly(kept)) kept.erase(0, 2);
  // "1.38123E+10" is what a program wrote after showing the number in scientific form: the
  // digits after the fifth are gone and cannot be guessed.
  if (c.kind == Cell::Kind::Text && (kept.find('E') != std::string::npos || kept.find('e') != std::string::npos) &&
      kept.find('.') != std::string::npos) {
    why = "手机号以科学计数法保存，已丢失位数，请将该列设为文本后重新导出";
    return "";
  }
  return kept;
}

// Dates as text in the usual forms (2026-03-07, 2026/3/7, 2026.3.7, 2026年3月7日, 20260307,
// each with an optional time) or as serial numbers; YYYY-MM-DD HH:MM:SS, or "" when unreadable.
std::string readDateTime(const Cell& c, bool date1904) {
  // The workbook's date system decides which day a serial number means, so callers pass the book's
  // own date1904 flag.
  if (c.kind == Cell::Kind::Number) return importer::serialToDateTime(c.number, date1904);
  if (c.kind == Cell::Kind::DateTime) return c.text;
  std::string s = trim(halfWidth(c.text));
  if (s.empty()) return "";
  std::vector<int> parts;
  std::string digits;
  bool timeStarted = false;
  int dateParts = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    // One blank past the end acts as a closing separator, so the last run of digits is flushed by
    // the same code as the others.
    char ch = i < s.size() ? s[i] : ' ';
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      continue;
    }
    if (!digits.empty()) {
      // Stops before std::stoi could overflow: eight digits give at most 99,999,999, which fits an
      // int.
      if (digits.size() > 8) return "";
      parts.push_back(std::stoi(digits));
      if (!timeStarted) ++dateParts;
      digits.clear();
    }
    if (ch == ':') timeStarted = true;
    // A blank counts as the start of the time only once year, month and day are there, so "2026 -
    // 3 - 7" is still read as three date parts.
    if ((ch == ' ' || ch == 'T') && dateParts >= 3) timeStarted = true;
  }
  if (parts.size() == 1 || (dateParts == 1 && parts.size() >= 1)) {
    // 20260307, perhaps followed by a time
    int v = parts[0];
    if (v < 19000101 || v > 99991231) return "";
    parts.erase(parts.begin());
    // For 20260307: 20260307 / 10000 = 2026, 20260307 / 100 % 100 = 3 and 20260307 % 100 = 7.
    parts.insert(parts.begin(), {v / 10000, v / 100 % 100, v % 100});
  }
  // Three parts are a date alone, five add hour and minute, six add seconds. Fewer than three,
  // such as "2026-3", cannot name a day.
  if (parts.size() < 3 || parts.size() > 6) return "";
  int y = parts[0], mo = parts[1], d = parts[2];
  int h = parts.size() > 3 ? parts[3] : 0, mi = parts.size() > 4 ? parts[4] : 0, se = parts.size() > 5 ? parts[5] : 0;
  if (parts.size() == 4) return "";  // an hour without minutes
  // "2026-3-7 下午3:05" gives hour 3 + 12 = 15. An hour of 12 or more is left alone, so "下午12:30"
  // stays 12:30 and "下午15:00" stays 15:00.
  if (s.find("下午") != std::string::npos || s.find("PM") != std::string::npos || s.find("pm") != std::string::npos) {
    if (h < 12) h += 12;
  }
  // Zero padding gives every result the same width, which lets callers compare dates as strings
  // and cut them at fixed positions.
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", y, mo, d, h, mi, se);
  if (y < 1900 || !parseDate(out) || h > 23 || mi > 59 || se > 59) return "";
  // parseDate accepts the shape; the day must exist in its month as well.
  auto date = parseDate(out);
  // February is listed with 29 days; the leap-year test below then refuses 29 February in ordinary
  // years. So 2024-02-29 passes, 2023-02-29 does not, and 1900 is no leap year while 2000 is one.
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > monthDays[date->month - 1]) return "";
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return "";
  return out;
}

// Header text as compared with the aliases: no blanks, no "*" or "(必填)" marks.
std::string headerKey(const std::string& raw) {
  // Narrowing comes first so that full-width brackets and "＊" match the ASCII marks: "手机号（必填）"
  // ends as "手机号".
  std::string s = halfWidth(raw);
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '*' && ch != '\n' && ch != '\r' && ch != '\t') out += ch;
  for (const char* mark : {"(必填)", "(选填)", "(可选)"}) {
    if (auto p = out.find(mark); p != std::string::npos) out.erase(p, std::string_view(mark).size());
  }
  return out;
}

// The result of a header search. The mapping goes from field key to 0-based column and holds only
// the fields that were found; row stays -1 when no header was recognised.
struct Header {
  int row = -1;  // 0-based row of the sheet
  std::map<std::string, int> mapping;
};

std::map<std::string, int> mapHeaders(const importer::Row& row, const std::vector<FieldSpec>& fields) {
  std::map<std::string, int> m;
  for (size_t c = 0; c < row.size(); ++c) {
    std::string key = headerKey(cellText(row[c]));
    if (key.empty()) continue;
    for (const auto& f : fields) {
      // The leftmost matching column wins. With "手机" in column 2 and "电话" in column 5, phone maps
      // to 2 and column 5 stays unassigned unless the user maps it.
      if (m.count(f.key)) continue;
      if (std::any_of(f.aliases.begin(), f.aliases.end(), [&](const char* a) { return key == a; })) {
        m[f.key] = int(c);
        // A column serves one field at most.
        break;
      }
    }
  }
  return m;
}

// The header row is the first of the top rows that names both key fields; title rows above it
// name neither.
Header findHeader(const importer::Sheet& sheet, const std::vector<FieldSpec>& fields, const char* k1,
                  const char* k2) {
  // Only the first 30 rows are searched, so a header further down counts as missing.
  for (size_t r = 0; r < sheet.rows.size() && r < 30; ++r) {
    auto m = mapHeaders(sheet.rows[r], fields);
    if (m.count(k1) && m.count(k2)) return Header{int(r), m};
  }
  return {};
}

// Cells holding nothing but blanks, full-width ones included, count as empty, and a row without
// cells is blank too.
bool blankRow(const importer::Row& row) {
  return std::all_of(row.begin(), row.end(), [](const Cell& c) { return trim(halfWidth(cellText(c))).empty(); });
}

// The digest as lower-case hex. PreviewImport stores it and CommitImport compares it to notice a
// changed file.
std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Four 32-bit draws, each padded to eight digits, give a token of 32 hex characters.
std::string newToken() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

std::string baseName(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The whole file as one read, or the user's refusal text.
std::expected<std::string, std::string> readFile(const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return std::unexpected("读取文件失败：" + std::string(std::strerror(errno)));
  // A directory or device is refused here because stat succeeds on those as well.
  if (!S_ISREG(sb.st_mode)) return std::unexpected(std::string("所选路径不是文件"));
  // Tested before opening, so that an oversized file is not loaded into memory just to be refused.
  if (size_t(sb.st_size) > kMaxBytes) return std::unexpected(std::string("文件超过 20 MB，请拆分后再导入"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("读取文件失败：" + std::string(std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  // The file may have grown between stat and the read, so the size is tested again on the bytes
  // really held.
  if (bytes.size() > kMaxBytes) return std::unexpected(std::string("文件超过 20 MB，请拆分后再导入"));
  return bytes;
}

std::string readRefusal(const importer::ReadError& e) {
  using importer::Failure;
  switch (e.kind) {
    case Failure::NotWorkbook: return "所选文件不是 Excel 工作簿（.xlsx）或 CSV 文件";
    case Failure::Encrypted: return "该工作簿设置了打开密码，请在 Excel 中取消密码后再导入";
    case Failure::OldFormat: return "暂不支持旧版 Excel（.xls）文件，请在 Excel 中另存为 .xlsx 后再导入";
    case Failure::TooLarge: return "文件超过 20 MB，请拆分后再导入";
    case Failure::Encoding: return "文件内容不是有效的 " + e.detail + " 编码，请选择其他编码";
    case Failure::Damaged: return "文件已损坏，无法读取：" + e.detail;
    default: return "读取文件失败：" + e.detail;
  }
}

}  // namespace

// Checked files waiting for their commit, by token.
struct ImportDrafts {
  // What a check leaves behind: the plan CommitImport will carry out, plus the rows and verdicts
  // ImportCheckResult writes into a workbook.
  struct Draft {
    int64_t userId = 0;
    // Kept so that a new check or the commit can read the file again without asking the user to
    // pick it.
    std::string path;
    std::string digest;
    ImportPlan plan;
    std::vector<std::string> headers;
    std::vector<std::pair<int, std::vector<std::string>>> rows;  // row number, cells as shown
    std::map<int, std::string> verdicts;                          // row number -> check result
    // Order of arrival. The map is sorted by random token and says nothing about age, so eviction
    // goes by this number.
    uint64_t serial = 0;
  };
  std::mutex mu;
  std::map<std::string, Draft> byToken;
  uint64_t next = 0;

  std::string put(Draft d) {
    std::lock_guard lk(mu);
    d.serial = ++next;
    // Makes room before inserting, so the map never holds more than kDraftsKept drafts: with 16
    // present the one with the lowest serial goes and the new one makes 16 again.
    while (byToken.size() >= kDraftsKept) {
      auto oldest = std::min_element(byToken.begin(), byToken.end(),
                                     [](const auto& a, const auto& b) { return a.second.serial < b.second.serial; });
      byToken.erase(oldest);
    }
    std::string token = newToken();
    byToken.emplace(token, std::move(d));
    return token;
  }
  // The draft of this user, taken out (valid once) or copied.
  std::optional<Draft> get(const std::string& token, int64_t userId, bool take) {
    std::lock_guard lk(mu);
    auto it = byToken.find(token);
    // Another user's token gets the same answer as an unknown one, and that draft stays in place.
    if (it == byToken.end() || it->second.userId != userId) return std::nullopt;
    // Returns a copy, so the caller can work on it after the lock is released while the stored
    // draft stays valid for a commit.
    if (!take) return it->second;
    Draft d = std::move(it->second);
    byToken.erase(it);
    return d;
  }
};

ImportDrafts& App::drafts() {
  // Created on first use; call_once makes simultaneous first calls end up with the same object.
  std::call_once(draftsOnce, [this] { drafts_ = std::make_shared<ImportDrafts>(); });
  return *drafts_;
}

namespace {

// One pass of the check over a read workbook, by the save rules; fills the preview and the plan.
class Checker {
 public:
  Checker(Store& st, const User& user, const ImportOptions& opt, const importer::Book& book, ImportPreview& out,
          ImportDrafts::Draft& draft)
      : st_(st), user_(user), opt_(opt), book_(book), out_(out), draft_(draft) {}

  // Set with a refusal that a corrected mapping can mend: the file is kept for the next check.
  bool mendable = false;

  // False with out.message set when the file as a whole is refused.
  bool run() {
    // Sheet names are filled in before anything can be refused, so the dialog can offer them even
    // when the check fails. The front() below needs a book with at least one sheet.
    for (const auto& s : book_.sheets) out_.sheets.push_back(s.name);
    const importer::Sheet* sheet = &book_.sheets.front();
    if (!opt_.sheet.empty()) {
      sheet = findSheet(opt_.sheet);
      if (!sheet) return refuse("工作表「" + opt_.sheet + "」不存在");
    }
    out_.sheet = sheet->name;
    if (std::all_of(sheet->rows.begin(), sheet->rows.end(), blankRow))
      return refuse("工作表「" + sheet->name + "」为空，没有可导入的数据");
    Header h = findHeader(*sheet, customerFields(), "name", "phone");
    if (h.row < 0) return refuse("未找到表头：请确认表格含有“姓名”和“手机号”列（可在标题行下方）");
    // The corrections are applied before columns are reported, so out_ shows the mapping really
    // used for the check.
    applyMapping(h.mapping, opt_.mapping, sheet->rows[size_t(h.row)].size());
    out_.headerRow = h.row + 1;
    out_.columns = columnsOf(sheet->rows[size_t(h.row)], h.mapping);
    // Columns and fields go out before the mapping is tested, because the dialog needs both to let
    // the user correct a mapping that is refused below.
    for (const auto& f : customerFields()) out_.fields.push_back(ImportField{f.key, f.label, f.required});
    for (const auto& f : followFields()) out_.followFields.push_back(ImportField{f.key, f.label, f.required});
    if (sheet->tooManyRows || dataRows(*sheet, h.row) > kMaxDataRows)
      return refuse(fmt::format("文件超过 {} 行，请拆分后再导入", "50,000"));
    // findHeader guarantees both fields, so they can be missing here only because the user's
    // corrections removed one, by -1 or by giving its column to another field.
    if (!h.mapping.count("name") || !h.mapping.count("phone")) {
      mendable = true;
      return refuse("请为“姓名”和“手机号”指定对应的列");
    }

    // Has to run before the rows: owners, models and sources are judged against what it loads.
    if (!loadContext()) return false;
    draft_.headers.clear();
    for (const auto& c : sheet->rows[size_t(h.row)]) draft_.headers.push_back(cellText(c));
    checkCustomers(*sheet, h);

    // Follows come after customers because they are matched through planned_, taken_ and
    // refusedPhones_, which checkCustomers fills.
    const importer::Sheet* fs = followSheet(sheet);
    if (fs) {
      Header fh = findHeader(*fs, followFields(), "phone", "content");
      // A sheet found automatically has already passed this header search, so the refusal concerns
      // only a sheet the user named.
      if (fh.row < 0 && !opt_.followSheet.empty())
        return refuse("工作表「" + fs->name + "」中未找到跟进记录的表头（手机号、内容）");
      if (fh.row >= 0) {
        applyMapping(fh.mapping, opt_.followMapping, fs->rows[size_t(fh.row)].size());
        out_.followSheet = fs->name;
        out_.followHeaderRow = fh.row + 1;
        out_.followColumns = columnsOf(fs->rows[size_t(fh.row)], fh.mapping);
        if (dataRows(*fs, fh.row) > kMaxDataRows || fs->tooManyRows)
          return refuse(fmt::format("跟进记录超过 {} 行，请拆分后再导入", "50,000"));
        checkFollows(*fs, fh);
      }
    }
    finish();
    return true;
  }

 private:
  Store& st_;
  const User& user_;
  const ImportOptions& opt_;
  const importer::Book& book_;
  ImportPreview& out_;
  ImportDrafts::Draft& draft_;

  std::vector<User> accounts_;
  int64_t defaultOwner_ = 0;
  std::set<std::string> models_, sources_;
  std::set<std::string> unknownModels_, unknownSources_;
  // An index instead of a pointer, because the plan's vector moves its elements as it grows.
  std::map<std::string, size_t> planned_;     // phone -> index into the plan
  std::map<std::string, int> firstRow_;       // phone -> row number of the row that keeps it
  std::map<std::string, std::string> taken_;  // phone -> code of an existing customer
  std::set<std::string> refusedPhones_;       // phones of rows not imported
  std::vector<ImportProblem> problems_;

  bool refuse(std::string message) {
    out_.message = std::move(message);
    return false;
  }

  const importer::Sheet* findSheet(const std::string& name) const {
    for (const auto& s : book_.sheets)
      if (s.name == name) return &s;
    return nullptr;
  }

  const importer::Sheet* followSheet(const importer::Sheet* customers) const {
    // "-" means the user wants no follow records; an empty name means the first other sheet with a
    // follow header is used.
    if (opt_.followSheet == "-") return nullptr;
    if (!opt_.followSheet.empty()) return findSheet(opt_.followSheet);
    for (const auto& s : book_.sheets) {
      if (&s == customers) continue;
      if (findHeader(s, followFields(), "phone", "content").row >= 0) return &s;
    }
    return nullptr;
  }

  // Blank rows are left out, so empty lines below the data do not count towards kMaxDataRows.
  static int dataRows(const importer::Sheet& s, int headerRow) {
    int n = 0;
    for (size_t r = size_t(headerRow) + 1; r < s.rows.size(); ++r) n += !blankRow(s.rows[r]);
    return n;
  }

  // The user's corrections win over the headers: a field moved to a column takes it from any
  // other field; -1 leaves the field out.
  static void applyMapping(std::map<std::string, int>& m, const std::map<std::string, int>& fix, size_t width) {
    for (const auto& [key, col] : fix) {
      // Dropping the old entry first makes -1, or a column outside the header row, mean "leave
      // this field out".
      m.erase(key);
      if (col < 0 || size_t(col) >= std::max<size_t>(width, 1)) continue;
      // With name on 0 and phone on 1, the correction {phone: 0} removes both entries and sets
      // phone to 0. Name is then unmapped, which run refuses as mendable.
      for (auto it = m.begin(); it != m.end();) it = it->second == col ? m.erase(it) : std::next(it);
      m[key] = col;
    }
  }

  static std::vector<ImportColumn> columnsOf(const importer::Row& header, const std::map<std::string, int>& m) {
    std::vector<ImportColumn> cols;
    for (size_t c = 0; c < header.size(); ++c) {
      // The index stays 0-based, as the mapping uses it, while columnLetters is given the 1-based
      // position. A column no field uses keeps an empty field name.
      ImportColumn col{int(c), exporter::columnLetters(int(c) + 1), cellText(header[c]), ""};
      for (const auto& [key, at] : m)
        if (at == int(c)) col.field = key;
      cols.push_back(std::move(col));
    }
    return cols;
  }

  bool loadContext() {
    auto users = st_.ListUsers();
    if (!users) return refuse("读取账号失败：" + users.error());
    accounts_ = std::move(*users);
    // Only an admin can choose another default owner; for anyone else opt_.ownerId is ignored and
    // the rows go to the user.
    defaultOwner_ = user_.IsAdmin() && opt_.ownerId > 0 ? opt_.ownerId : user_.id;
    const User* owner = account(defaultOwner_);
    if (!owner || owner->status != accountStatus::kEnabled) return refuse("请选择有效的归属销售");
    out_.ownerId = owner->id;
    out_.ownerName = owner->name;
    auto dicts = st_.ListDicts();
    if (!dicts) return refuse("读取字典失败：" + dicts.error());
    for (const auto& d : *dicts) {
      // A disabled entry does not count as known, so a row using it gets the same warning as one
      // with a new value.
      if (!d.enabled) continue;
      if (d.type == "model") models_.insert(d.value);
      if (d.type == "source") sources_.insert(d.value);
    }
    out_.canAddDicts = user_.IsAdmin();
    return true;
  }

  const User* account(int64_t id) const {
    for (const auto& u : accounts_)
      if (u.id == id) return &u;
    return nullptr;
  }

  // The kind is "error", "warning" or "duplicate"; "duplicate" also marks follows that are skipped
  // because their customer is not imported.
  void problem(const char* sheet, int row, const std::string& field, const std::string& value, std::string reason,
               const char* kind) {
    problems_.push_back(ImportProblem{sheet, row, field, value, std::move(reason), kind});
  }

  static std::string labelOf(const std::vector<FieldSpec>& fields, const std::string& key) {
    const FieldSpec* f = fieldOf(fields, key);
    return f ? f->label : "";
  }

  // The owner a row names (display name or login name), or why it cannot be used.
  std::expected<int64_t, std::string> ownerOf(const std::string& text) const {
    if (text.empty()) return defaultOwner_;
    // A login name match settles it. Display names are tried only when no login name fits, and two
    // accounts with the same display name are refused instead of guessing between them.
    std::vector<const User*> hits;
    for (const auto& u : accounts_)
      if (u.username == text) hits = {&u};
    if (hits.empty())
      for (const auto& u : accounts_)
        if (u.name == text) hits.push_back(&u);
    if (hits.size() > 1) return std::unexpected("归属销售「" + text + "」有重名账号，请填写登录账号");
    if (hits.empty() || hits[0]->status != accountStatus::kEnabled) return std::unexpected(std::string("请选择有效的归属销售"));
    return hits[0]->id;
  }

  // An unmapped field and a row shorter than the header both yield the same shared default Cell,
  // so callers need no bounds checks.
  static const Cell& at(const importer::Row& row, const std::map<std::string, int>& m, const char* key) {
    static const Cell none;
    auto it = m.find(key);
    if (it == m.end() || size_t(it->second) >= row.size()) return none;
    return row[size_t(it->second)];
  }

  void checkCustomers(const importer::Sheet& sheet, const Header& h) {
    const auto& m = h.mapping;
    // Phones against the database in one pass first.
    std::vector<std::string> phones;
    // Collects the readable phones for one database query instead of one per row. Reasons for
    // unreadable ones are dropped here because the main loop reads each phone again.
    for (size_t r = size_t(h.row) + 1; r < sheet.rows.size(); ++r) {
      std::string why;
      std::string p = readPhone(at(sheet.rows[r], m, "phone"), why);
      if (!p.empty()) phones.push_back(p);
    }
    if (auto used = st_.PhonesUsed(phones)) taken_ = std::move(*used);
    // Taken once, so every row is compared with the same moment. The string comparison below needs
    // it in the YYYY-MM-DD HH:MM:SS form readDateTime returns.
    std::string now = st_.Now();
    const auto& fields = customerFields();

    for (size_t r = size_t(h.row) + 1; r < sheet.rows.size(); ++r) {
      const importer::Row& row = sheet.rows[r];
      if (blankRow(row)) continue;
      // Sheet rows are numbered from 1 for the user, so index 4 is reported as row 5.
      int rowNo = int(r) + 1;
      ++out_.figures.rows;
      std::vector<std::string> shown;
      for (const auto& c : row) shown.push_back(cellText(c));
      // Kept for every non-blank row, failing ones included, so the check result lists the whole
      // sheet.
      draft_.rows.emplace_back(rowNo, std::move(shown));

      std::vector<std::string> errors;
      bool phoneFailed = false;
      auto error = [&](const std::string& key, const std::string& value, const std::string& reason) {
        phoneFailed = phoneFailed || key == "phone";
        problem(kCustomersSheet, rowNo, labelOf(fields, key), value, reason, "error");
        errors.push_back(labelOf(fields, key) + "：" + reason);
      };
      std::vector<std::string> notes;
      auto warn = [&](const std::string& key, const std::string& value, const std::string& reason) {
        problem(kCustomersSheet, rowNo, labelOf(fields, key), value, reason, "warning");
        notes.push_back(reason);
      };

      CustomerInput in;
      in.name = cellText(at(row, m, "name"));
      std::string phoneWhy;
      const Cell& phoneCell = at(row, m, "phone");
      in.phone = readPhone(phoneCell, phoneWhy);
      in.gender = trim(cellText(at(row, m, "gender")));
      in.model = cellText(at(row, m, "model"));
      in.color = cellText(at(row, m, "color"));
      in.budget = cellText(at(row, m, "budget"));
      in.source = trim(cellText(at(row, m, "source")));
      in.status = trim(cellText(at(row, m, "status")));
      in.remark = cellText(at(row, m, "remark"));

      // The form's rules, field by field: every failing field is reported, not just the first.
      for (;;) {
        const char* field = nullptr;
        // The rule check names one refused field per call, so it is repeated. With a bad name and
        // a bad phone, the first pass reports the name, the second the phone and the third goes
        // through. Each pass works on a copy, and only a copy that passes is taken over.
        CustomerInput probe = in;
        const char* refused = customerInputRefusal(probe, &field);
        if (!refused) {
          in = probe;
          break;
        }
        std::string value = field == std::string("phone") ? cellText(phoneCell) : "";
        if (field == std::string("name")) value = in.name;
        // A reason from readPhone, such as digits lost to scientific form, explains more than the
        // general refusal of the empty phone it returned.
        error(field, value, field == std::string("phone") && !phoneWhy.empty() ? phoneWhy : refused);
        // Put a passing stand-in in the refused field so the next one is looked at too.
        if (field == std::string("name")) in.name = "x";
        else if (field == std::string("phone")) in.phone = "13800000000";
        else if (field == std::string("model")) in.model = "x";
        else in.source = "x";
      }
      if (in.gender != "男" && in.gender != "女" && in.gender != "未知") error("gender", in.gender, "性别只能填写男、女或未知");
      // The closing rule speaks first and the list of allowed states second, so one bad status is
      // reported once.
      if (auto refused = rules::closingRefusal(nullptr, in.status)) {
        error("status", in.status, refused);
      } else if (in.status != status::kNewLead && in.status != status::kFollowing && in.status != status::kInvited &&
                 in.status != status::kDriven) {
        error("status", in.status, fmt::format("客户状态只能填写{}、{}、{}或{}", status::kNewLead, status::kFollowing,
                                               status::kInvited, status::kDriven));
      }
      std::string ownerText = trim(cellText(at(row, m, "owner")));
      if (!user_.IsAdmin()) {
        // Someone who is not an admin always gets the row under their own account. Another name in
        // the column costs a warning, not the row.
        in.ownerId = user_.id;
        if (!ownerText.empty() && ownerText != user_.name && ownerText != user_.username)
          warn("owner", ownerText, "销售顾问只能导入到自己名下，已归入 " + user_.name);
      } else if (auto owner = ownerOf(ownerText)) {
        in.ownerId = *owner;
      } else {
        error("owner", ownerText, owner.error());
      }
      std::string createdAt;
      if (const Cell& c = at(row, m, "createdAt"); !c.empty()) {
        createdAt = readDateTime(c, book_.date1904);
        if (createdAt.empty()) error("createdAt", cellText(c), "创建时间格式不正确");
        else if (createdAt > now) error("createdAt", createdAt, "创建时间不能晚于当前时间");
      }

      if (!errors.empty()) {
        // Counts rows, not problems: a row with three bad fields adds one here and three entries
        // to the list.
        ++out_.figures.errors;
        // Lets checkFollows say that the customer's row failed, not that the phone is unknown.
        if (!phoneFailed) refusedPhones_.insert(in.phone);
        draft_.verdicts[rowNo] = "错误：" + join(errors);
        continue;
      }
      // Repeats within the file are tested before the database. A row skipped for a taken phone
      // never enters firstRow_, so its repeats are also reported with the existing customer's
      // code.
      if (auto first = firstRow_.find(in.phone); first != firstRow_.end()) {
        duplicate(rowNo, in.phone, fmt::format("与第 {} 行手机号重复", first->second));
        continue;
      }
      if (auto code = taken_.find(in.phone); code != taken_.end()) {
        duplicate(rowNo, in.phone, "该手机号已被客户 " + code->second + " 使用");
        continue;
      }
      // Collected only after the duplicate tests, so a skipped row cannot bring a new dictionary
      // value. An unknown value is a warning and the row is still planned.
      if (!models_.count(in.model)) {
        unknownModels_.insert(in.model);
        warn("model", in.model, "车型「" + in.model + "」不在字典中");
      }
      if (!sources_.count(in.source)) {
        unknownSources_.insert(in.source);
        warn("source", in.source, "来源「" + in.source + "」不在字典中");
      }
      firstRow_[in.phone] = rowNo;
      // Read before push_back, so the size equals the index the new customer is about to get.
      planned_[in.phone] = draft_.plan.customers.size();
      draft_.plan.customers.push_back(PlannedCustomer{in, createdAt, {}});
      draft_.verdicts[rowNo] = notes.empty() ? "将新增" : "将新增（" + join(notes) + "）";
    }
  }

  void duplicate(int rowNo, const std::string& phone, const std::string& reason) {
    ++out_.figures.duplicates;
    problem(kCustomersSheet, rowNo, "手机号", phone, reason, "duplicate");
    draft_.verdicts[rowNo] = "跳过：" + reason;
  }

  void checkFollows(const importer::Sheet& sheet, const Header& h) {
    const auto& m = h.mapping;
    const auto& fields = followFields();
    std::string nowMinute = st_.NowMinute();
    for (size_t r = size_t(h.row) + 1; r < sheet.rows.size(); ++r) {
      const importer::Row& row = sheet.rows[r];
      if (blankRow(row)) continue;
      int rowNo = int(r) + 1;
      std::string why;
      const Cell& phoneCell = at(row, m, "phone");
      std::string phone = readPhone(phoneCell, why);
      auto skip = [&](const std::string& reason) {
        ++out_.figures.followSkipped;
        problem(kFollowsSheet, rowNo, "手机号", cellText(phoneCell), reason, "duplicate");
      };
      auto it = planned_.find(phone);
      if (it == planned_.end()) {
        // An existing customer is the more exact reason, so it is tested before the failed rows.
        // Both cases count as skipped; only a phone found nowhere or unreadable is an error.
        if (taken_.count(phone)) skip("客户 " + taken_[phone] + " 已存在，导入不改动已有客户，本条跟进未导入");
        else if (firstRow_.count(phone) == 0 && refusedPhones_.count(phone)) skip("对应的客户行未通过检查，本条跟进未导入");
        else {
          ++out_.figures.followErrors;
          problem(kFollowsSheet, rowNo, "手机号", cellText(phoneCell), why.empty() ? "未找到该手机号对应的导入客户" : why,
                  "error");
        }
        continue;
      }
      FollowFields f;
      const Cell& when = at(row, m, "followAt");
      f.followAt = when.empty() ? "" : readDateTime(when, book_.date1904);
      if (!when.empty() && f.followAt.empty()) f.followAt = cellText(when);  // fails the rule below
      else if (!f.followAt.empty()) f.followAt = f.followAt.substr(0, 16);
      const Cell& next = at(row, m, "nextAt");
      f.nextAt = next.empty() ? "" : readDateTime(next, book_.date1904);
      // Text that is no date is passed on as typed, so the rule check sees it instead of an empty,
      // seemingly unused field.
      if (!next.empty() && f.nextAt.empty()) f.nextAt = cellText(next);
      f.way = trim(cellText(at(row, m, "way")));
      f.content = cellText(at(row, m, "content"));
      f.feedback = cellText(at(row, m, "feedback"));
      const char* field = nullptr;
      if (const char* refused = followInputRefusal(f, nowMinute, &field)) {
        ++out_.figures.followErrors;
        std::string key = field ? field : "";
        // With no field named the key is empty, at() finds no mapping and the problem is listed
        // without a value from the row.
        const Cell& c = at(row, m, key.c_str());
        problem(kFollowsSheet, rowNo, labelOf(fields, key), cellText(c), refused, "error");
        continue;
      }
      draft_.plan.customers[it->second].follows.push_back(PlannedFollow{f.followAt, f.way, f.content, f.feedback, f.nextAt});
      ++out_.figures.follows;
    }
    // Recorded oldest first, as they happened: the last one sets the customer's last contact.
    for (auto& pc : draft_.plan.customers)
      std::stable_sort(pc.follows.begin(), pc.follows.end(),
                       [](const PlannedFollow& a, const PlannedFollow& b) { return a.followAt < b.followAt; });
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "；") + p;
    return out;
  }

  // Turns the collected state into the final preview and plan. It moves problems_ away, so a
  // Checker is good for one run.
  void finish() {
    out_.figures.create = int(draft_.plan.customers.size());
    out_.unknownModels.assign(unknownModels_.begin(), unknownModels_.end());
    out_.unknownSources.assign(unknownSources_.begin(), unknownSources_.end());
    // Customer problems come before follow problems, each by row; the stable sort keeps the fields
    // of one row in the order they were checked.
    std::stable_sort(problems_.begin(), problems_.end(), [](const ImportProblem& a, const ImportProblem& b) {
      return a.sheet != b.sheet ? a.sheet == kCustomersSheet : a.row < b.row;
    });
    // Counted before the list is cut, so the dialog can tell how many problems are not shown.
    out_.problemsTotal = int(problems_.size());
    if (problems_.size() > kProblemsShown) problems_.resize(kProblemsShown);
    out_.problems = std::move(problems_);
    // The plan carries these counts because CommitImport has no preview to take them from when it
    // writes the log and the skipped total.
    draft_.plan.duplicates = out_.figures.duplicates;
    draft_.plan.errors = out_.figures.errors;
    // New dictionary values need both the user's choice and admin rights. They come from sets, so
    // each value is added once however many rows use it.
    if (opt_.addDicts && user_.IsAdmin()) {
      for (const auto& v : unknownModels_) draft_.plan.newDicts.emplace_back("model", v);
      for (const auto& v : unknownSources_) draft_.plan.newDicts.emplace_back("source", v);
    }
  }
};

// Gives the log entries of an import and of its undo the same form.
std::string importTarget(const std::string& fileName, const std::string& counts) { return fileName + "·" + counts; }

}  // namespace

ImportPreview App::PreviewImport(const ImportOptions& options) {
  ImportPreview out;
  auto user = current();
  if (!user) {
    out.message = user.error();
    return out;
  }
  ImportDrafts& store = drafts();
  std::string path;
  if (!options.token.empty()) {
    // Takes the earlier draft out, so a new check uses up the old token. The caller must go on
    // with the token returned this time; only the path is reused, and the file is read afresh.
    auto earlier = store.get(options.token, user->id, true);
    if (!earlier) {
      out.message = kTokenInvalid;
      return out;
    }
    path = earlier->path;
  } else {
    if (platform_.openFileDialog)
      path = platform_.openFileDialog(OpenDialogOptions{"选择要导入的客户文件", "Excel 或 CSV 文件 (*.xlsx, *.csv)",
                                                        "*.xlsx;*.XLSX;*.csv;*.CSV"});
    path = trim(path);
    if (path.empty()) {
      out.message = "已取消导入";
      out.kind = ResultKind::Cancelled;
      return out;
    }
  }
  // stat takes a C string and would stop at the NUL, looking at a shorter path than the one given.
  if (path.find('\0') != std::string::npos) {
    out.message = "读取文件失败：文件路径含有无效字符";
    return out;
  }
  auto bytes = readFile(path);
  if (!bytes) {
    out.message = bytes.error();
    return out;
  }
  out.fileName = baseName(path);
  importer::ReadOptions ro;
  ro.encoding = options.encoding;
  ro.maxBytes = kMaxBytes;
  // The extra 100 rows leave room for titles, the header and blank lines, so that a sheet with the
  // full number of data rows is not cut by the reader.
  ro.maxRows = kMaxDataRows + 100;
  auto book = importer::readBytes(*bytes, out.fileName, ro);
  if (!book) {
    out.message = readRefusal(book.error());
    return out;
  }
  out.format = book->csv ? "csv" : "xlsx";
  out.encoding = book->encoding;

  ImportDrafts::Draft draft;
  draft.userId = user->id;
  draft.path = path;
  // Taken from the very bytes that are checked, so it stands for the content the plan was made
  // from.
  draft.digest = sha256(*bytes);
  draft.plan.fileName = out.fileName;
  draft.plan.userId = user->id;
  draft.plan.userName = user->name;
  Checker checker(*st, *user, options, *book, out, draft);
  out.ok = checker.run();
  if (out.ok) out.kind = ResultKind::Done;
  // Refusals the mapping cannot mend end without a token. A mendable one is stored with an empty
  // plan, which CommitImport would turn down.
  if (!out.ok && !checker.mendable) return out;
  // A refusal that the mapping can mend keeps the file: the dialog corrects and asks again.
  out.token = store.put(std::move(draft));
  if (out.ok)
    out.message = fmt::format("预检完成：将新增 {} 位客户，跳过重复 {} 行，错误 {} 行", out.figures.create,
                              out.figures.duplicates, out.figures.errors);
  return out;
}

ImportCommit App::CommitImport(const std::string& token) {
  ImportCommit out;
  auto user = current();
  if (!user) {
    out.message = user.error();
    return out;
  }
  // The token is used up even if a later step fails, so one plan cannot be committed twice and
  // every failure from here on needs a new preview.
  auto draft = drafts().get(token, user->id, true);
  if (!draft) {
    out.message = kTokenInvalid;
    return out;
  }
  auto bytes = readFile(draft->path);
  // Compares content, not file times: a file saved again with the same bytes still passes.
  if (!bytes || sha256(*bytes) != draft->digest) {
    out.message = "文件在预检后已被修改或移走，请重新预检";
    return out;
  }
  if (draft->plan.customers.empty()) {
    out.message = "没有可导入的客户";
    return out;
  }
  // Created and follow counts in the log come from what the store reports as done, the skipped and
  // error counts from the plan.
  auto done = st->CommitImport(draft->plan, [&](const ImportDone& d) {
    return logRow(*user, "导入客户",
                  importTarget(draft->plan.fileName,
                               fmt::format("新增 {} 位客户，跟进 {} 条，跳过重复 {} 行，错误 {} 行", d.created, d.follows,
                                           draft->plan.duplicates, draft->plan.errors)));
  });
  if (!done) {
    // A refusal is already worded for the user and shown as it is; other errors get the "导入失败"
    // prefix.
    out.message = done.error().is(ErrorKind::Refused) ? done.error().text : ("导入失败：" + done.error()).text;
    return out;
  }
  out.ok = true;
  out.id = done->id;
  out.created = done->created;
  out.follows = done->follows;
  out.skipped = draft->plan.duplicates + draft->plan.errors;
  out.firstCode = done->firstCode;
  out.lastCode = done->lastCode;
  out.message = fmt::format("导入成功：新增 {} 位客户（{} 至 {}），跟进 {} 条", done->created, done->firstCode,
                            done->lastCode, done->follows);
  return out;
}

Expected<std::vector<ImportBatch>> App::ListImports() {
  return inScope([&](int64_t scope) { return st->ListImports(scope); });
}

ImportUndo App::UndoImport(int64_t id) {
  ImportUndo out;
  auto user = current();
  if (!user) {
    out.message = user.error();
    return out;
  }
  auto batch = st->GetImport(id);
  if (!batch) {
    out.message = "导入记录不存在";
    return out;
  }
  // An admin may undo anyone's import, other users only their own.
  if (!user->IsAdmin() && batch->userId != user->id) {
    out.message = "只能撤销自己的导入";
    return out;
  }
  auto done = st->UndoImport(id, user->name, [&](const ImportBatch& b, const ImportUndo& u) {
    return logRow(*user, "撤销导入",
                  importTarget(b.fileName, fmt::format("删除 {} 位客户，保留 {} 位", u.removed, u.kept.size())));
  });
  if (!done) {
    out.message = done.error().is(ErrorKind::Refused) ? done.error().text : ("撤销失败：" + done.error()).text;
    return out;
  }
  // Replaces the whole result, so ok and message have to be set after it.
  out = *done;
  out.ok = true;
  out.message = done->kept.empty()
                    ? fmt::format("已撤销导入：删除 {} 位客户", done->removed)
                    : fmt::format("已撤销导入：删除 {} 位客户，{} 位导入后已有新的记录，予以保留", done->removed,
                                  done->kept.size());
  return out;
}

namespace {

Result saveWorkbook(const Platform& platform, const std::string& title, const std::string& defaultName,
                    const exporter::Table& table, const std::string& done) {
  std::string path;
  if (platform.saveFileDialog)
    path = platform.saveFileDialog(SaveDialogOptions{title, defaultName, "Excel 工作簿 (*.xlsx)", "*.xlsx"});
  if (trim(path).empty()) return Result::cancelled("已取消保存");
  // Added before the path is checked, so savePathRefusal judges the name that will be written:
  // "客户" becomes "客户.xlsx", while "A.XLSX" is kept.
  if (!endsWithNoCase(path, ".xlsx")) path += ".xlsx";
  if (auto refused = savePathRefusal(path, "写入 Excel 失败："); !refused.empty()) return Result::fail(refused);
  if (auto w = exporter::Write(path, table); !w) return Result::fail("写入 Excel 失败：" + w.error());
  return Result::success(done + path, 0, "", path);
}

}  // namespace

Result App::ImportTemplate() {
  auto user = current();
  if (!user) return Result::fail(user.error());
  // Sample values used when the dictionary cannot be read or has no enabled entry of that type.
  std::string model = "汉 DM-i", source = "到店";
  if (auto dicts = st->ListDicts()) {
    // Walking backwards and overwriting leaves the first enabled entry in list order. With A
    // disabled and B and C enabled, C is set first and then replaced by B.
    for (auto it = dicts->rbegin(); it != dicts->rend(); ++it) {
      if (!it->enabled) continue;
      if (it->type == "model") model = it->value;
      if (it->type == "source") source = it->value;
    }
  }
  exporter::Table t;
  t.sheet = "客户";
  for (const auto& f : customerFields()) t.headers.push_back(f.label);
  // Eleven widths, and eleven cells in the sample row below, in the order of customerFields. A
  // field added there needs an entry in both.
  t.widths = {10, 14, 6, 16, 10, 12, 10, 10, 10, 28, 18};
  t.rows.push_back({std::string("张三"), std::string("13800138000"), std::string("男"), model, std::string("雪域白"),
                    std::string("20-25 万"), source, std::string(status::kNewLead), user->name,
                    std::string("示例行，导入前请删除"), st->Today()});
  return saveWorkbook(platform_, "保存导入模板", "客户导入模板.xlsx", t, "模板已保存：");
}

Result App::ImportCheckResult(const std::string& token) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  // Only copied, so the user can save the check result and still commit with the same token.
  auto draft = drafts().get(token, user->id, false);
  if (!draft) return Result::fail(kTokenInvalid);
  exporter::Table t;
  t.sheet = "检查结果";
  t.headers = draft->headers;
  t.headers.insert(t.headers.begin(), "行号");
  t.headers.push_back("检查结果");
  // The row number and result columns are always there, so front() and back() are valid even
  // without sheet headers.
  t.widths.assign(t.headers.size(), 14);
  t.widths.front() = 8;
  t.widths.back() = 50;
  for (const auto& [rowNo, cells] : draft->rows) {
    exporter::Row r;
    r.push_back(int64_t(rowNo));
    // Every row is brought to the header's width: short rows are filled with empty cells and cells
    // beyond the last header are dropped, which keeps the verdict in its own column.
    for (size_t c = 0; c < draft->headers.size(); ++c) r.push_back(c < cells.size() ? cells[c] : std::string());
    auto v = draft->verdicts.find(rowNo);
    r.push_back(v == draft->verdicts.end() ? std::string() : v->second);
    t.rows.push_back(std::move(r));
  }
  // Only the last extension goes: "客户.2026.csv" gives "客户.2026". A name without a dot is used
  // whole, because substr accepts npos as its length.
  std::string stem = draft->plan.fileName.substr(0, draft->plan.fileName.find_last_of('.'));
  return saveWorkbook(platform_, "保存检查结果", stem + "_检查结果.xlsx", t, "检查结果已保存：");
}

void addImportBindings(BindingTable& t) {
  t["PreviewImport"] = bindMethod(&App::PreviewImport);
  t["CommitImport"] = bindMethod(&App::CommitImport);
  t["ListImports"] = bindMethod(&App::ListImports);
  t["UndoImport"] = bindMethod(&App::UndoImport);
  t["ImportTemplate"] = bindMethod(&App::ImportTemplate);
  t["ImportCheckResult"] = bindMethod(&App::ImportCheckResult);
}

}  // namespace kestrova
