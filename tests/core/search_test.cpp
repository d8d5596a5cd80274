// Searching as people type: pinyin of the name, phones with blanks, dashes, "+86" or full-width
// digits; every other keyword exactly as the literal LIKE.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <sqlite3.h>

#include "fixtures.h"
#include "search/chars.h"
#include "search/keyword.h"
#include "search/pinyin.h"

namespace kestrova::test {
namespace {

// parse offers two extra readings of a keyword, as pinyin letters and as phone digits. An empty
// field means that reading does not apply, and no case here fills both.
TEST(SearchKeyword, TellsPinyinLettersAndPhonesApart) {
  struct Case {
    const char* raw;
    const char* pinyin;
    const char* phone;
  };
  // The phone is filled when the digits differ from what was typed: "138 1234" gives "1381234" and
  // full-width "１３８" gives "138", while a plain "138" gives nothing. A "+86" is dropped at the
  // front; in "12+86" it stands elsewhere, and alone it leaves no digits, so both stay empty.
  const Case cases[] = {
      {"wlx", "wlx", ""},
      {" WangLiXin ", "wanglixin", ""},
      {"wang li", "wangli", ""},
      {"ｗｌｘ", "wlx", ""},
      {"w", "", ""},                // one letter: the literal keyword only
      {"w1", "", ""},
      {"王l", "", ""},
      {"kh-", "", ""},
      {"138", "", ""},              // already the literal keyword
      {"138 1234", "", "1381234"},
      {"138-1234-5678", "", "13812345678"},
      {"+86 138 1234 5678", "", "13812345678"},
      {"+8613812345678", "", "13812345678"},
      {"１３８", "", "138"},
      {"１３８－１２３４", "", "1381234"},
      {"+85 1234", "", ""},         // another country code is no phone of ours
      {"12+86", "", ""},
      {"+86", "", ""},
      {"1_8", "", ""},
      {"%38", "", ""},
  };
  // c.raw is printed on failure because the table has many near-identical entries.
  for (const auto& c : cases) {
    auto k = search::parse(c.raw);
    EXPECT_EQ(k.pinyin, c.pinyin) << c.raw;
    EXPECT_EQ(k.phone, c.phone) << c.raw;
  }
}

TEST(SearchPinyin, KeysHoldInitialsAndSpellingsFromEachSyllable) {
  // The keys start at each of the three syllables: "wanglixin", "lixin" and "xin" as spellings,
  // "wlx" and "lx" as initials.
  auto keys = pinyin::keys("王立新");
  for (const char* k : {"wlx", "lx", "wanglixin", "lixin", "xin"}) {
    // binary_search needs a sorted range, so this also holds keys() to returning its result in
    // order.
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), k)) << k;
  }
  struct Case {
    const char* name;
    const char* kw;
    bool found;
  };
  // A keyword matches as the beginning of a key: "wan" begins "wanglixin". "anglixin" starts
  // inside a syllable, "wx" skips the middle one, and "wanglixinx" runs past the end, so none of
  // these match.
  const Case cases[] = {
      {"王立新", "wlx", true},      {"王立新", "wl", true},       {"王立新", "lx", true},
      {"王立新", "wanglixin", true}, {"王立新", "wang", true},     {"王立新", "wan", true},
      {"王立新", "lixin", true},     {"王立新", "anglixin", false}, {"王立新", "wx", false},
      {"王立新", "wanglixinx", false},
      // Surnames read otherwise, and their common reading as well.
      {"单雄信", "sxx", true},       {"单雄信", "shanxiongxin", true}, {"单雄信", "dxx", true},
      {"曾小贤", "zengxiaoxian", true}, {"曾小贤", "zxx", true},    {"解缙", "xiejin", true},
      {"仇英", "qiuying", true},     {"区小华", "ouxiaohua", true},  {"查良镛", "zhaliangyong", true},
      {"朴正浩", "piaozhenghao", true}, {"朴正浩", "pzh", true},     {"尉迟恭", "yuchigong", true},
      {"尉迟恭", "ycg", true},
      // Only at the front is it a surname.
      {"王单", "wangshan", false},   {"王单", "wangdan", true},
      // "ü" is also typed "v".
      {"吕布", "lvbu", true},        {"吕布", "lubu", true},       {"吕布", "lb", true},
      // Other characters are left out of the syllables.
      {"Tom王立新", "wlx", true},    {"王·立新", "wlx", true},      {"Tom", "tom", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pinyin::matches(c.name, c.kw), c.found) << c.name << " " << c.kw;
}

// Nine characters with two spellings apiece would give 2^9 = 512 combinations, so without a bound
// the work would double with each further such character.
TEST(SearchPinyin, ReadingsStayBoundedForLongNames) {
  // Every "ü" character adds a spelling; the combinations stop at the bound.
  auto r = pinyin::readings("吕绿女律旅驴虑滤屡");
  // Equality, not just an upper limit: the readings must fill the bound and then stop.
  EXPECT_EQ(r.size(), pinyin::kMaxReadings);
  // The "u" spelling comes first, so cutting off at the bound keeps the plain reading of the name.
  EXPECT_EQ(r.front().front(), "lu");
  // Text without a Chinese character has no syllables, hence no readings and no keys; such names
  // are left to the literal match.
  EXPECT_TRUE(pinyin::readings("").empty());
  EXPECT_TRUE(pinyin::keys("ABC 123").empty());
}

// The row texts' index against SQLite's own LIKE: the phrase of a keyword's tokens finds exactly
// the texts LIKE '%keyword%' finds, by characters and, over codes' columns, by grams; texts that
// are no UTF-8 come along to be looked at.
TEST(SearchChars, APhraseOfTheTokensFindsWhatLikeFinds) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // content='' makes both tables keep the index without the texts, which is enough because the
  // queries below read back nothing but rowids.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE t USING fts5(a, tokenize='ascii', content='');"
                         "CREATE VIRTUAL TABLE g USING fts5(a, b, a3, b3, tokenize='ascii', content='')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The last entry is cut to four bytes: the three escaped ones and the first byte of 客. That
  // makes it invalid UTF-8. It must stay last, since the code below finds it by position.
  const std::vector<std::string> texts = {"Tom来电询价", "报价\"单\"已发", "试驾100%满意", "a-b c", "ＡＢ全角", "Ä ä",
                                          "·2d", "x_y", "", "客户客户", "SJ-2025-0012", "·2d2", "LSVAB2025Q001234",
                                          std::string("\xe8\xb7\xff客", 4)};
  // The position in texts serves as the rowid in both tables, so results can be compared as sets
  // of positions.
  for (size_t i = 0; i < texts.size(); ++i) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, a) VALUES(?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, int64_t(i));
    std::string tokens = search::charTokens(texts[i]);
    // The byte length is passed explicitly, and SQLITE_TRANSIENT has SQLite take its own copy, so
    // the binding does not depend on how long tokens lives.
    sqlite3_bind_text(st, 2, tokens.c_str(), int(tokens.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    // The text as the order index holds a code (column a) or a VIN (column b).
    sqlite3_prepare_v2(db, "INSERT INTO g(rowid, a, b, a3, b3) VALUES(?1, ?2, '', ?3, '')", -1, &st, nullptr);
    if (i % 2) sqlite3_prepare_v2(db, "INSERT INTO g(rowid, a, b, a3, b3) VALUES(?1, '', ?2, '', ?3)", -1, &st, nullptr);
    std::string grams = search::gramTokens(texts[i]);
    sqlite3_bind_int64(st, 1, int64_t(i));
    sqlite3_bind_text(st, 2, tokens.c_str(), int(tokens.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, grams.c_str(), int(grams.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
  }
  // Runs a query with one bound value and collects the rowids as a set, so the order in which the
  // index returns them does not matter.
  auto rows = [&](const char* sql, const std::string& value) {
    std::set<int64_t> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_text(st, 1, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) out.insert(sqlite3_column_int64(st, 0));
    // A malformed MATCH phrase fails while stepping, not while preparing, and would look like an
    // empty result. The code is read before finalize, while it still belongs to the last step.
    EXPECT_EQ(sqlite3_errcode(db), SQLITE_DONE) << sqlite3_errmsg(db) << " " << value;
    sqlite3_finalize(st);
    return out;
  };
  // The invalid text is expected for each keyword below: the index cannot rule it out, so it has
  // to come back as a candidate.
  std::set<int64_t> odd = {int64_t(texts.size() - 1)};
  // LIKE in SQLite folds case for ASCII letters alone: "tom" finds "Tom", but "ä" and "Ä" stay
  // different, and "ab" does not find the full-width "ＡＢ". The index must draw the same lines.
  for (const char* kw : {"tom", "TO", "m来", "价", "\"单", "0%", "-b", "a-b c", "b c", "ＡＢ", "ab", "ä", "Ä", "·",
                         "2d", "客户客", "户客户客", "客", "c", "sj-2025-00", "-20", "025-001", "·2d", "2d2", "Q0012",
                         "b2025q"}) {
    // The index serves no keyword with LIKE's wildcards as such: they are compared literally.
    std::string literal;
    // Both arms of the conditional yield literal itself, so ch is appended either way and a
    // wildcard gets a backslash first: "0%" becomes "0\%".
    for (char ch : std::string(kw)) (ch == '%' || ch == '_' || ch == '\\' ? literal += '\\' : literal) += ch;
    std::set<int64_t> like;
    // Stops one short of the end: the invalid text is not put to LIKE but added through odd.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
      sqlite3_stmt* st = nullptr;
      // LIKE is evaluated on two bound values without a table, so the expected answer owes nothing
      // to the indexes under test.
      sqlite3_prepare_v2(db, "SELECT ? LIKE '%' || ? || '%' ESCAPE '\\'", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, texts[i].c_str(), int(texts[i].size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, literal.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      if (sqlite3_column_int(st, 0)) like.insert(int64_t(i));
      sqlite3_finalize(st);
    }
    std::set<int64_t> wanted = like;
    wanted.insert(odd.begin(), odd.end());
    // The same expected set is used for both indexes, so a difference in either shows up as a
    // missing or surplus rowid.
    EXPECT_EQ(rows("SELECT rowid FROM t WHERE t MATCH ?", search::charPhrase(kw)), wanted) << kw;
    EXPECT_EQ(rows("SELECT rowid FROM g WHERE g MATCH ?", search::gramPhrase(kw)), wanted) << "grams " << kw;
  }
  // A keyword that yields no usable character gives an empty phrase. Callers have to handle that
  // case themselves, as there is nothing to match on.
  EXPECT_EQ(search::charPhrase(""), "");
  EXPECT_EQ(search::charPhrase(std::string("\xff", 1)), "");
  EXPECT_EQ(search::gramPhrase(""), "");
  // Two characters are too few for a gram here, so short texts add nothing to the gram columns.
  EXPECT_EQ(search::gramTokens("ab"), "");
  sqlite3_close(db);
}

// The server's grams are the same rule as the tokens (search/chars.h), computed by the server
// itself; one gram is exactly ILIKE, several hold whenever ILIKE does.
TEST(SearchChars, TheServersGramsAreTheTokensRuleAndFindWhatLikeFinds) {
  if (!serverStore()) GTEST_SKIP() << "server store only";
  AppFixture fx;
  // Makes an SQL string literal by doubling quotes, so "it's" becomes 'it''s'. The statements
  // below are put together as text and would break on that entry otherwise.
  auto quoted = [](const std::string& t) {
    std::string q = "'";
    for (char ch : t) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q + "'";
  };
  const std::vector<std::string> texts = {"Tom来电询价", "报价\"单\"已发", "试驾100%满意", "a-b c", "ＡＢ全角", "Ä ä",
                                          "·2d", "·", "x_y", "", "客户客户", "KH-2026-0001", "LGX00000000000001",
                                          "it's"};
  for (const auto& t : texts) {
    for (size_t n : {2, 3}) {
      // unnest turns the array into one row per gram, so the server's list can be compared element
      // by element with the one computed in C++.
      EXPECT_EQ(fx.column(fmt::format("SELECT unnest(kestrova_grams({}, {}))", quoted(t), n)), search::charGrams(t, n))
          << t << " " << n;
      EXPECT_EQ(fx.column(fmt::format("SELECT unnest(kestrova_key_grams({}, {}))", quoted(t), n)),
                search::charKeyGrams(t, n))
          << t << " " << n;
    }
  }
  for (const auto& t : texts) {
    // These keywords go into the LIKE pattern unescaped, so one holding "%" or "_" would act as a
    // wildcard and spoil the comparison.
    for (const char* kw : {"tom", "TO", "m来", "价", "\"单", "-b", "a-b c", "b c", "ＡＢ", "ab", "ä", "Ä", "·", "2d",
                           "·2d", "客户客", "户客户客", "客", "c", "'", "kh-2026", "00001", "ＡＢ全角"}) {
      for (size_t n : {2, 3}) {
        // Fetches both verdicts in one row as text such as "1,0": first whether the text's grams
        // contain all the keyword's grams, then whether LIKE matches.
        auto both = fx.column(fmt::format("SELECT (kestrova_grams({0}, {2}) @> kestrova_key_grams({1}, {2}))::int || ',' "
                                          "|| ({0} LIKE {3})::int",
                                          quoted(t), quoted(kw), n, quoted(std::string("%") + kw + "%")));
        ASSERT_EQ(both.size(), 1u);
        // Characters 0 and 2 are the two flags; character 1 is the comma.
        bool grams = both[0][0] == '1', like = both[0][2] == '1';
        // Containment ignores where grams stand. With pairs, "户客户客" needs 户客 and 客户, which "客户客户"
        // has, yet LIKE does not match. So several grams may find too much but must not miss a
        // row.
        if (search::charKeyGrams(kw, n).size() == 1) {
          EXPECT_EQ(grams, like) << t << " / " << kw << " / " << n;
        } else if (like) {
          EXPECT_TRUE(grams) << t << " / " << kw << " / " << n;
        }
      }
    }
  }
}

// Seven customers, five of s1 and two of s2. 王立新, 王丽 and 汪立行 share the initials "wl" but differ in
// owner or status, which lets one keyword test scope and the treatment of lost customers.
class Search : public ::testing::Test {
 protected:
  // Must stay above s1 and s2: members are initialised in declaration order, and both add their
  // user through fx.
  AppFixture fx;
  int64_t s1 = fx.addUser("s1", "顾问一");
  int64_t s2 = fx.addUser("s2", "顾问二");

  void SetUp() override {
    struct Row {
      const char* name;
      const char* phone;
      int64_t owner;
      const char* status;
    };
    for (const Row& r : std::vector<Row>{{"王立新", "13812345678", s1, "跟进中"},
                                         {"王丽", "13900005678", s2, "新线索"},
                                         {"单雄信", "13700001111", s1, "新线索"},
                                         {"尉迟恭", "13600002222", s1, "试驾"},
                                         {"吕布", "13500003333", s2, "新线索"},
                                         {"汪立行", "13400004444", s1, "战败"},
                                         {"Wang客户", "13300005555", s1, "新线索"}}) {
      fx.addCustomer(r.name, r.owner, r.status, r.phone);
    }
  }

  // The customer list's names for a keyword, with the summaries on or off.
  std::set<std::string> listed(const std::string& kw, int64_t scope = 0, bool fast = true, const std::string& status = "") {
    // The switch is state of the store, so it is set back right after the query, before any check,
    // and later calls start from the same setting.
    fx.store().UseSummaries(fast);
    CustomerQuery q;
    q.keyword = kw;
    q.status = status;
    // Large enough for all customers to fit on one page, so the names collected can be compared
    // with the total.
    q.pageSize = 100;
    auto page = fx.store().ListCustomers(q, scope);
    fx.store().UseSummaries(true);
    EXPECT_TRUE(page) << kw;
    std::set<std::string> out;
    if (page) {
      for (const auto& c : page->list) out.insert(c.name);
      // The names are distinct, so a customer counted twice, once for the literal match and once
      // for pinyin, would make the total exceed the set.
      EXPECT_EQ(page->total, int64_t(out.size())) << kw;
    }
    return out;
  }
  // The literal keyword rule alone, straight in SQL.
  std::set<std::string> literal(const std::string& kw) {
    // kw is pasted in as it is, so "%" and "_" keep their wildcard meaning. Lost customers are
    // excluded because the list leaves them out when no status is asked for.
    auto names = fx.column("SELECT name FROM customer WHERE status<>'战败' AND (name LIKE '%" + kw + "%' OR phone LIKE '%" +
                           kw + "%' OR code LIKE '%" + kw + "%')");
    return {names.begin(), names.end()};
  }
};

TEST_F(Search, TheCustomerListFindsByPinyinAndWrittenPhones) {
  using Names = std::set<std::string>;
  struct Case {
    const char* kw;
    Names names;
  };
  const std::vector<Case> cases = {
      {"wlx", {"王立新"}},
      {"WLX", {"王立新"}},
      {"wanglixin", {"王立新"}},
      {"WangLi", {"王立新", "王丽"}},
      {"wang", {"王立新", "王丽", "Wang客户"}},  // the literal match stays, pinyin adds
      {"wl", {"王立新", "王丽"}},                 // 汪立行 is lost: the list leaves it out
      {"lx", {"王立新"}},
      {"sxx", {"单雄信"}},
      {"shanxiongxin", {"单雄信"}},
      {"danxiongxin", {"单雄信"}},
      {"yuchigong", {"尉迟恭"}},
      {"lvbu", {"吕布"}},
      {"5678", {"王立新", "王丽"}},
      {"138 1234", {"王立新"}},
      {"138-1234-5678", {"王立新"}},
      {"+86 138 1234 5678", {"王立新"}},
      {"１３８", {"王立新"}},
      {"１２", {"王立新"}},
      {"x", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(c.kw), c.names) << c.kw;
    // The slower path without summaries has to give the same names, so the summaries change speed
    // and not results.
    EXPECT_EQ(listed(c.kw, 0, false), c.names) << c.kw << " (plain)";
  }
  // Asking for the lost status turns the result round: 汪立行 appears and the two active matches go.
  EXPECT_EQ(listed("wl", 0, true, "战败"), Names{"汪立行"});
  EXPECT_EQ(listed("wl", s2), Names{"王丽"});
}

TEST_F(Search, ChineseAndDigitKeywordsKeepTheLiteralRows) {
  // "n" is a single letter and gets no pinyin reading, so it finds just "Wang客户". "1_8" finds
  // 13812345678 through its wildcard.
  for (const char* kw : {"王", "王立", "立", "138", "5678", "1381234", "KH-", "0000", "客户", "n", "1_8", "%5"}) {
    EXPECT_EQ(listed(kw), literal(kw)) << kw;
    EXPECT_EQ(listed(kw, 0, false), literal(kw)) << kw << " (plain)";
  }
}

TEST_F(Search, EveryListOfCustomerRowsFindsByPinyin) {
  // SetUp does not keep the ids, so they are looked up by name; column returns text, hence stoll.
  int64_t wang = std::stoll(fx.column("SELECT id FROM customer WHERE name='王立新'")[0]);
  int64_t lv = std::stoll(fx.column("SELECT id FROM customer WHERE name='吕布'")[0]);
  Rows rows(fx);
  rows.follow(wang, "2026-03-01 10:00", "");
  // This note mentions 王立新 but belongs to 吕布. The total of 1 for "wlx" below shows that pinyin
  // looks at the customer's name and not at the note.
  rows.follow(lv, "2026-03-02 10:00", "", "提到王立新介绍");
  rows.drive(wang, "2026-03-01 11:00", s1);
  rows.order(wang, "2026-03-03", s1, 10000000);
  rows.loss(lv, "2026-03-04");
  for (bool fast : {true, false}) {
    fx.store().UseSummaries(fast);
    auto follows = fx.store().ListFollows(FollowQuery{"wlx", "", 0, "", "", 1, 20}, 0);
    ASSERT_TRUE(follows);
    ASSERT_EQ(follows->total, 1);
    EXPECT_EQ(follows->list[0].customerName, "王立新");
    auto drives = fx.store().ListDrives(DriveQuery{"wanglixin", "", 0, "", "", 1, 20}, 0);
    ASSERT_TRUE(drives);
    EXPECT_EQ(drives->total, 1);
    auto orders = fx.store().ListOrders(OrderQuery{"WLX", "", 0, "", "", 1, 20}, 0);
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->total, 1);
    auto losses = fx.store().ListLosses(LossQuery{"lvbu", "", 0, "", "", 1, 20}, 0);
    ASSERT_TRUE(losses);
    EXPECT_EQ(losses->total, 1);
    // Phones written otherwise too.
    auto byPhone = fx.store().ListFollows(FollowQuery{"+86 138-1234-5678", "", 0, "", "", 1, 20}, 0);
    ASSERT_TRUE(byPhone);
    EXPECT_EQ(byPhone->total, 1);
  }
  fx.store().UseSummaries(true);
}

TEST_F(Search, TheChooserAndTheSearchBoxSearchTheSameWay) {
  auto names = [&](const Expected<std::vector<Customer>>& found) {
    std::set<std::string> out;
    for (const auto& c : *found) out.insert(c.name);
    return out;
  };
  using Names = std::set<std::string>;
  // The chooser leaves out the lost 汪立行, unlike the search box below.
  EXPECT_EQ(names(fx.store().SearchCustomerOptions("wl", 0)), (Names{"王立新", "王丽"}));
  // The search box finds lost customers too, within the scope.
  EXPECT_EQ(names(fx.store().SearchCustomers("wl", 0)), (Names{"王立新", "王丽", "汪立行"}));
  EXPECT_EQ(names(fx.store().SearchCustomers("wl", s2)), Names{"王丽"});
  EXPECT_EQ(names(fx.store().SearchCustomers("１３８ １２３４", 0)), Names{"王立新"});
  EXPECT_EQ(names(fx.store().SearchCustomers("ycg", 0)), Names{"尉迟恭"});
  fx.store().UseSummaries(false);
  EXPECT_EQ(names(fx.store().SearchCustomers("wl", 0)), (Names{"王立新", "王丽", "汪立行"}));
  fx.store().UseSummaries(true);
  // Through the binding, as the page calls it, in the caller's scope.
  fx.signIn(s2);
  // The call passes the keyword alone; the scope comes from the signed-in user, so s2 gets 王丽 and
  // not the other two "wl" customers.
  auto out = callBound(fx.app(), "SearchCustomers", Json::array({"wl"}));
  ASSERT_TRUE(out.ok) << out.text;
  auto value = Json::parse(out.text);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["name"], "王丽");
}

TEST_F(Search, KeysFollowNamesWhoeverWritesThem) {
  // The test writes to the database file directly, which needs the SQLite store.
  SQLITE_STORE_ONLY();
  // Another program renames, adds and deletes; its triggers only mark the rows.
  sqlite3* db = nullptr;
  // A second connection to the file the store has open, so the changes bypass the store's own
  // code.
  ASSERT_EQ(sqlite3_open((fx.dataDir() / "kestrova.db").c_str(), &db), SQLITE_OK);
  for (const char* sql : {"UPDATE customer SET name='李四' WHERE name='王立新'",
                          "INSERT INTO customer(code, name, phone, model, source, status, owner_id, created_at, "
                          "updated_at) VALUES('KH-X-1', '曾小贤', '13100000000', 'm', 's', '新线索', 0, '', '')",
                          "DELETE FROM customer WHERE name='王丽'"}) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  using Names = std::set<std::string>;
  // Nobody is left for "wl": 王立新 was renamed, 王丽 deleted, and 汪立行 is lost.
  EXPECT_EQ(listed("wl"), Names{});
  EXPECT_EQ(listed("ls"), Names{"李四"});
  EXPECT_EQ(listed("zxx"), Names{"曾小贤"});
  // Checked after the listings on purpose: by then the marks left by the triggers must have been
  // worked off.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sum_pinyin_stale"), 0);
  // Exactly one row: the renamed customer's new key was written, and not twice.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM sum_pinyin WHERE key='lisi'"), 1);
  // The program's own edit of a name.
  int64_t id = std::stoll(fx.column("SELECT id FROM customer WHERE name='李四'")[0]);
  auto c = *fx.store().GetCustomer(id);
  // The other fields are carried over from the row just read, so the name is the one thing that
  // changes.
  CustomerInput in{c.id, "张三", c.phone, c.gender, c.model, c.color, c.budget, c.source, c.status, c.ownerId, c.remark};
  ASSERT_TRUE(fx.store().UpdateCustomer(in));
  // The old name's keys must go with the edit, or "ls" would still find the customer now called
  // 张三.
  EXPECT_EQ(listed("ls"), Names{});
  EXPECT_EQ(listed("zhangsan"), Names{"张三"});
}

}  // namespace
}  // namespace kestrova::test
