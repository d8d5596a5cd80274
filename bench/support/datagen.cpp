/*
 * Fills a database with invented dealership data for benchmarks and reuses a file that still fits.
 * ensure looks in op_log for a marker row; without it, generate deletes the file and builds a new
 * one. One transaction inserts accounts, customers, follow-ups, test drives, orders, losses and
 * log entries, in that order because later rows need the ids, owners, statuses or times of earlier
 * ones. The steps share one random engine, so adding or moving a draw changes the rows after it.
 * describe then reads the account ids back on both paths.
 */
#include "support/datagen.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>

namespace kestrova::bench {

namespace fs = std::filesystem;
using namespace std::chrono;

DataCounts DataCounts::of(DataSize size) {
  // In order: accounts, customers, follows, drives, orders, losses, logs. Orders plus losses must
  // stay within customers, since each takes customers of its own: 4000 + 2000 of 20000 here. Group
  // scales all of them by ten and so keeps the shares.
  DataCounts s{20, 20000, 100000, 8000, 4000, 2000, 50000};
  if (size == DataSize::Group) {
    s = DataCounts{s.accounts * 10, s.customers * 10, s.follows * 10, s.drives * 10,
                 s.orders * 10,   s.losses * 10,    s.logs * 10};
  }
  return s;
}

const char* sizeName(DataSize size) { return size == DataSize::Group ? "group" : "showroom"; }

namespace {

const std::vector<std::string> kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                            "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗",
                                            "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹"};
const std::vector<std::string> kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                                         "杰", "娟", "涛", "明", "超", "秀英", "霞", "平", "刚", "桂英", "华",
                                         "鑫", "婷", "宇", "浩", "欣", "晨", "思远"};
const std::vector<std::string> kModels = {"汉 EV 2026 款", "汉 DM-i",      "唐 DM-i",      "唐 EV",   "宋 PLUS DM-i",
                                          "宋 Pro DM-i",   "秦 PLUS DM-i", "秦 L DM-i",    "海豹 06 DM-i", "海鸥"};
const std::vector<std::string> kSources = {"到店", "抖音", "电话", "转介绍", "外拓", "其他"};
const std::vector<std::string> kReasons = {"价格偏高", "选择他店", "暂不购车", "家人反对", "其他"};
const std::vector<std::string> kWays = {"电话", "微信", "到店", "短信", "其他"};
const std::vector<std::string> kContents = {
    "客户询问了落地价格和金融方案，约定周末再联系", "介绍了新款配置差异，客户对续航比较关心",
    "客户表示需要和家人商量，暂不确定到店时间",   "发送了报价单和置换评估，客户在对比竞品",
    "邀约本周六到店试驾，客户初步同意",           "客户关注保险和上牌费用，已说明优惠政策"};
const std::vector<std::string> kPrefixes = {"130", "131", "132", "133", "135", "136", "137", "138", "139",
                                            "150", "151", "152", "155", "157", "158", "159", "166", "173",
                                            "177", "180", "181", "182", "185", "186", "187", "188", "189", "199"};

// Both ends of in are inclusive, so pick needs a non-empty vector: an empty one would ask for the
// range 0 to -1.
struct Rng {
  std::mt19937_64 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int64_t in(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(gen); }
  bool chance(double p) { return std::bernoulli_distribution(p)(gen); }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[size_t(in(0, int64_t(v.size()) - 1))]; }
};

std::string text(sys_seconds t, const char* format) { return formatLocal(t, format); }

constexpr const char* kMarkAction = "生成基准数据";
// Raised whenever the rows generated change, so that older files are not reused.
constexpr int kGeneratorVersion = 2;

// The day is part of the marker because dates are laid out relative to today; a file made
// yesterday no longer matches and is built anew.
std::string marker(DataSize size, uint32_t seed, const std::string& today) {
  return fmt::format("{} seed {} v{} {}", sizeName(size), seed, kGeneratorVersion, today);
}

// Reads the ids from the database, not from the generator's variables, so a reused file and a new
// one are described alike. The LEFT JOIN keeps enabled sellers without customers, and COUNT(c.id)
// gives them 0. sellerIds therefore starts with the seller who owns the most customers; ties go to
// the lower id.
void describe(Connection* db, GeneratedData& d) {
  Stmt a(db, "SELECT id FROM sys_user WHERE role='admin' ORDER BY id LIMIT 1");
  if (a.step()) d.adminId = a.getInt(0);
  Stmt u(db,
         "SELECT u.id FROM sys_user u LEFT JOIN customer c ON c.owner_id=u.id WHERE u.role<>'admin' "
         "AND u.status='enabled' GROUP BY u.id ORDER BY COUNT(c.id) DESC, u.id");
  d.sellerIds.clear();
  while (u.step()) d.sellerIds.push_back(u.getInt(0));
}

struct CustomerRow {
  int64_t id;
  int64_t owner;
  std::string status;
  sys_seconds created;
};

}  // namespace

Expected<GeneratedData> generate(const std::string& dbPath, DataSize size, uint32_t seed, Clock clock) {
  std::error_code ec;
  // The side files go with the database, as a write-ahead log left behind would belong to the old
  // file. With ec passed, a failed removal does not throw.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dbPath + suffix, ec);
  auto opened = Store::Open(dbPath, clock);
  if (!opened) return std::unexpected(opened.error());
  Store& st = **opened;

  GeneratedData out;
  out.dbPath = dbPath;
  out.counts = DataCounts::of(size);
  out.today = st.Today();
  const DataCounts& counts = out.counts;
  Rng rng(seed);
  // Whole seconds from local midnight today, so the same day gives the same rows.
  auto todayStart = floor<seconds>(parseLocal(out.today).value());
  // Draws in seconds, not whole days, so times of day vary too. The result is never later than
  // local midnight today: daysAgo(0, 3) lies between midnight and three days before it.
  auto daysAgo = [&](int64_t lo, int64_t hi) { return todayStart - seconds(rng.in(lo * 86400, hi * 86400)); };

  auto filled = st.transact([&](Tx& tx) {
    Connection* db = tx.db();
    // Accounts date from 800 days ago, before the oldest possible customer at 730 days.
    std::string created = text(todayStart - days(800), "%Y-%m-%d %H:%M:%S");

    Stmt user(db,
              "INSERT INTO sys_user(username, password_hash, name, role, status, must_change, last_login_at, "
              "created_at, updated_at) VALUES(?,?,?,?,?,0,?,?,?)");
    std::vector<std::pair<int64_t, std::string>> sellers;  // id, display name
    for (int i = 0; i < counts.accounts; ++i) {
      bool admin = i == 0;
      // Disables accounts 8, 17, 26 and so on, which is two of the 20 in the smaller size. They
      // stay in sellers and can own customers, but describe leaves them out.
      bool disabled = !admin && i % 9 == 8;
      std::string name = rng.pick(kSurnames) + rng.pick(kGiven);
      user.reset();
      user.bindValues(admin ? std::string("admin") : fmt::format("sales{:03d}", i), "$2a$10$benchmarkbenchmarkbenchmarkbenchmarkbenchmarkbenchmar",
                      admin ? std::string("管理员") : name, admin ? "admin" : "sales", disabled ? "disabled" : "enabled",
                      text(daysAgo(0, 3), "%Y-%m-%d %H:%M"), created, created)
          .exec();
      int64_t id = db->lastId();
      if (!admin) sellers.emplace_back(id, name);
    }
    // Later tables store the seller's name beside the id. Owners are drawn from sellers, so each
    // lookup by owner finds an entry.
    std::map<int64_t, std::string> sellerName(sellers.begin(), sellers.end());

    // Owners are skewed: some consultants carry far more leads than others.
    auto pickOwner = [&] {
      // Squaring u pulls the index towards 0. With 19 sellers the first gets about 23% of the
      // customers (the square root of 1/19) and the last under 3%. As u stays below 1, the index
      // stays in range.
      double u = std::uniform_real_distribution<double>(0, 1)(rng.gen);
      return sellers[size_t(u * u * double(sellers.size()))].first;
    };

    // Status shares follow the pipeline: orders and losses below pick from the matching statuses.
    const int won = counts.orders, lost = counts.losses;
    std::vector<std::string> statuses;
    statuses.reserve(size_t(counts.customers));
    for (int i = 0; i < counts.customers; ++i) {
      // Exactly won and lost entries get these two statuses, so orders and losses can be matched
      // to them one to one further down.
      if (i < won) statuses.push_back("已成交");
      else if (i < won + lost) statuses.push_back("战败");
      else {
        int64_t r = rng.in(0, 99);
        // Of the rest, 20% are new leads, 45% in follow-up, 15% invited and 20% at the test drive:
        // r = 64 is still in follow-up, r = 65 is invited.
        statuses.push_back(r < 20 ? "新线索" : r < 65 ? "跟进中" : r < 80 ? "邀约到店" : "试驾");
      }
    }
    // Without the shuffle the won customers would all be the oldest, since creation times are
    // handed out in ascending order by the same index.
    std::shuffle(statuses.begin(), statuses.end(), rng.gen);

    // Customers are inserted in creation order, so codes run up within each year as the program gives them.
    std::vector<sys_seconds> createdAt(size_t(counts.customers));
    for (auto& t : createdAt) t = daysAgo(0, 730);
    std::sort(createdAt.begin(), createdAt.end());
    std::map<std::string, int> codeSeq;
    std::vector<CustomerRow> customers;
    customers.reserve(size_t(counts.customers));
    Stmt cust(db,
              "INSERT INTO customer(code, name, phone, gender, model, color, budget, source, status, owner_id, remark, "
              "created_at, updated_at, last_follow_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,'')");
    static const std::vector<std::string> genders = {"男", "女", "未知"};
    static const std::vector<std::string> colors = {"", "白色", "黑色", "灰色", "蓝色"};
    static const std::vector<std::string> budgets = {"", "10-15万", "15-20万", "20-25万", "25-30万", "30万以上"};
    for (int i = 0; i < counts.customers; ++i) {
      auto t = createdAt[size_t(i)];
      std::string year = text(t, "%Y");
      // A year's counter starts at 0 when first used, so its first code ends in 0001. Four digits
      // is a minimum width: number 10000 simply becomes five digits long.
      std::string code = fmt::format("KH-{}-{:04d}", year, ++codeSeq[year]);
      std::string phone = rng.pick(kPrefixes) + fmt::format("{:08d}", rng.in(0, 99999999));
      int64_t owner = pickOwner();
      std::string ts = text(t, "%Y-%m-%d %H:%M:%S");
      cust.reset();
      cust.bindValues(code, rng.pick(kSurnames) + rng.pick(kGiven) + (rng.chance(0.3) ? rng.pick(kGiven) : ""), phone,
                      rng.pick(genders), rng.pick(kModels), rng.pick(colors), rng.pick(budgets), rng.pick(kSources),
                      statuses[size_t(i)], owner, rng.chance(0.2) ? "老客户介绍" : "", ts, ts)
          .exec();
      customers.push_back({db->lastId(), owner, statuses[size_t(i)], t});
    }

    // Follow-ups between creation and today; later contacts plan a next date a few days on, so the
    // recent ones lie around today.
    Stmt fol(db,
             "INSERT INTO follow(customer_id, follow_at, way, content, feedback, next_at, quoted, user_id, user_name, "
             "created_at) VALUES(?,?,?,?,?,?,?,?,?,?)");
    std::vector<sys_seconds> lastFollow(customers.size());
    // Follow-ups run up to the clock's present moment, unlike daysAgo, which stops at midnight.
    auto nowSec = floor<seconds>(clock());
    // Caps events placed some days after a customer's creation: someone created 10 days ago with
    // an order drawn at 40 days gets it now, not in the future.
    auto past = [&](sys_seconds t) { return std::min(t, nowSec); };
    // A new lead has not been followed up yet: its first follow-up would have moved it on.
    std::vector<size_t> followed;
    for (size_t k = 0; k < customers.size(); ++k) {
      if (customers[k].status != "新线索") followed.push_back(k);
    }
    for (int i = 0; i < counts.follows; ++i) {
      // followed cannot be empty here, because won and lost customers are always in it.
      size_t k = followed[size_t(rng.in(0, int64_t(followed.size()) - 1))];
      const auto& c = customers[k];
      // The minimum of 60 seconds keeps the span positive for a customer created just now.
      auto span = std::max<int64_t>(60, duration_cast<seconds>(nowSec - c.created).count());
      // Recent contacts are the common ones, so the planned next dates gather around today.
      double u = std::uniform_real_distribution<double>(0, 1)(rng.gen);
      // Squaring u favours small distances from now: with a span of 400 days, u = 0.5 gives 100
      // days ago, so half of the contacts fall in the latest quarter.
      auto at = nowSec - seconds(int64_t(double(span) * u * u));
      at = floor<minutes>(at);
      std::string next = rng.chance(0.7) ? text(at + days(rng.in(0, 14)), "%Y-%m-%d") : "";
      fol.reset();
      fol.bindValues(c.id, text(at, "%Y-%m-%d %H:%M"), rng.pick(kWays), rng.pick(kContents),
                     rng.chance(0.5) ? "考虑中" : "", next, rng.chance(0.2) ? 1 : 0, c.owner, sellerName[c.owner],
                     text(at, "%Y-%m-%d %H:%M:%S"))
          .exec();
      // Follow-ups are drawn in no time order, so the latest one per customer has to be tracked as
      // a maximum.
      if (at > lastFollow[k]) lastFollow[k] = at;
    }
    Stmt touch(db, "UPDATE customer SET last_follow_at=?, updated_at=? WHERE id=?");
    for (size_t k = 0; k < customers.size(); ++k) {
      // The epoch value means no follow-up was drawn for this customer; last_follow_at then stays
      // empty and updated_at stays at the creation time.
      if (lastFollow[k] == sys_seconds{}) continue;
      touch.reset();
      touch.bindValues(text(lastFollow[k], "%Y-%m-%d %H:%M"), text(lastFollow[k], "%Y-%m-%d %H:%M:%S"), customers[k].id)
          .exec();
    }

    // These point into customers, which must not grow or be reordered from here on.
    std::vector<const CustomerRow*> wonRows, lostRows, driven;
    for (const auto& c : customers) {
      if (c.status == "已成交") wonRows.push_back(&c);
      if (c.status == "战败") lostRows.push_back(&c);
      if (c.status == "试驾" || c.status == "已成交") driven.push_back(&c);
    }

    std::map<std::string, int> driveSeq, orderSeq;
    Stmt drive(db,
               "INSERT INTO test_drive(code, customer_id, model, drive_at, seller_id, seller_name, checked, route, "
               "feedback, quoted, created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    std::vector<std::pair<sys_seconds, const CustomerRow*>> drives;
    for (int i = 0; i < counts.drives; ++i) {
      const CustomerRow* c = driven.empty() ? &customers[0] : driven[size_t(rng.in(0, int64_t(driven.size()) - 1))];
      drives.emplace_back(floor<minutes>(past(c->created + seconds(rng.in(3600, 86400 * 20)))), c);
    }
    // Codes are numbered per year in time order, and the random delay after creation breaks that
    // order, so the events are collected and sorted before insertion. Orders are handled the same
    // way.
    std::sort(drives.begin(), drives.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (const auto& [at, c] : drives) {
      std::string year = text(at, "%Y");
      drive.reset();
      drive.bindValues(fmt::format("SJ-{}-{:04d}", year, ++driveSeq[year]), c->id, rng.pick(kModels),
                       text(at, "%Y-%m-%d %H:%M"), c->owner, sellerName[c->owner], rng.chance(0.8) ? "已核验" : "未核验",
                       "市区环线", "动力满意", rng.chance(0.4) ? 1 : 0, text(at, "%Y-%m-%d %H:%M:%S"),
                       text(at, "%Y-%m-%d %H:%M:%S"))
          .exec();
    }

    Stmt order(db,
               "INSERT INTO sale_order(code, customer_id, model, vin, price_cents, deposit_cents, balance_cents, "
               "deal_date, seller_id, seller_name, delivery_date, delivery_place, status, void_reason, created_at, "
               "updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    std::vector<std::pair<sys_seconds, const CustomerRow*>> orders;
    for (int i = 0; i < counts.orders; ++i) {
      // There are as many won customers as orders, so the modulo gives each exactly one order; it
      // would only wrap round if there were fewer.
      const CustomerRow* c = wonRows.empty() ? &customers[0] : wonRows[size_t(i) % wonRows.size()];
      orders.emplace_back(past(c->created + seconds(rng.in(86400, 86400 * 40))), c);
    }
    std::sort(orders.begin(), orders.end(), [](auto& a, auto& b) { return a.first < b.first; });
    int vin = 0;
    for (const auto& [at, c] : orders) {
      std::string year = text(at, "%Y");
      // Amounts are in cents: 100000 to 350000 whole units times 100. The deposit is 5000 to 50000
      // units, so it is always below the price. A price of 20000000 with a deposit of 2000000
      // leaves a balance of 18000000.
      int64_t price = rng.in(100000, 350000) * 100;
      int64_t deposit = rng.in(5, 50) * 100000;
      bool voided = rng.chance(0.03);
      order.reset();
      order.bindValues(fmt::format("DD-{}-{:04d}", year, ++orderSeq[year]), c->id, rng.pick(kModels),
                       fmt::format("LGX{:014d}", ++vin), price, deposit, price - deposit, text(at, "%Y-%m-%d"),
                       c->owner, sellerName[c->owner], text(at + days(14), "%Y-%m-%d"), "本店交付中心",
                       voided ? "作废" : "正常", voided ? "客户退订" : "", text(at, "%Y-%m-%d %H:%M:%S"),
                       text(at, "%Y-%m-%d %H:%M:%S"))
          .exec();
    }

    Stmt loss(db,
              "INSERT INTO loss(customer_id, reason, remark, loss_date, user_name, restored, created_at) "
              "VALUES(?,?,?,?,?,?,?)");
    for (int i = 0; i < counts.losses; ++i) {
      const CustomerRow* c = lostRows.empty() ? &customers[0] : lostRows[size_t(i) % lostRows.size()];
      auto at = past(c->created + seconds(rng.in(86400, 86400 * 60)));
      loss.reset();
      // The first loss of each lost customer is still in force, matching the status. Should losses
      // outnumber lost customers, the extra rows are marked as restored.
      loss.bindValues(c->id, rng.pick(kReasons), "", text(at, "%Y-%m-%d"), sellerName[c->owner],
                      size_t(i) < lostRows.size() ? 0 : 1, text(at, "%Y-%m-%d %H:%M:%S"))
          .exec();
    }

    // Within the three months that start-up keeps.
    Stmt log(db,
             "INSERT INTO op_log(op_at, user_id, user_name, role, action, target, result) VALUES(?,?,?,?,?,?,?)");
    static const std::vector<std::string> actions = {"账号登录", "新增客户", "编辑客户", "新增跟进", "登记试驾",
                                                     "录入成交", "导出客户"};
    std::vector<sys_seconds> logTimes(size_t(counts.logs));
    for (auto& t : logTimes) t = daysAgo(0, 80);
    // Sorted so that row ids rise with time, as in a log written live.
    std::sort(logTimes.begin(), logTimes.end());
    for (const auto& t : logTimes) {
      const auto& [id, name] = sellers[size_t(rng.in(0, int64_t(sellers.size()) - 1))];
      log.reset();
      log.bindValues(text(t, "%Y-%m-%d %H:%M:%S"), id, name, "销售顾问", rng.pick(actions), "客户（KH）", "成功")
          .exec();
    }
  });
  if (!filled) return std::unexpected(filled.error());
  // Written only after the transaction has succeeded, so a file whose filling failed carries no
  // marker and ensure will not reuse it.
  st.AddLog(0, "系统", "system", kMarkAction, marker(size, seed, out.today), "成功");
  auto described = st.run([&](Connection* db) { describe(db, out); });
  (void)st.Close();
  if (!described) return std::unexpected(described.error());
  return out;
}

Expected<GeneratedData> ensure(const std::string& dbPath, DataSize size, uint32_t seed, Clock clock) {
  if (fs::exists(dbPath)) {
    // A file that cannot be opened is not an error here: control falls through to generate, which
    // replaces it.
    if (auto opened = Store::Open(dbPath, clock)) {
      Store& st = **opened;
      GeneratedData d;
      d.dbPath = dbPath;
      d.counts = DataCounts::of(size);
      d.today = st.Today();
      auto fits = st.run([&](Connection* db) {
        Stmt m(db, "SELECT COUNT(*) FROM op_log WHERE action=? AND target=?");
        m.bindValues(kMarkAction, marker(size, seed, d.today));
        // No matching marker means another size, seed, version or day, or a file that was never
        // finished.
        if (!m.step() || m.getInt(0) == 0) return false;
        describe(db, d);
        return true;
      });
      (void)st.Close();
      // Both a failed query and a missing marker lead on to generate. The store is closed by then,
      // which matters because generate deletes the file.
      if (fits && *fits) return d;
    }
  }
  return generate(dbPath, size, seed, clock);
}

}  // namespace kestrova::bench
