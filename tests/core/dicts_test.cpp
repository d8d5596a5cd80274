/*
 * Exercises adding, enabling, disabling, deleting and listing dictionary options through fx.app(),
 * comparing each answer with the rows in dict and op_log. The fixture creates an administrator and
 * a consultant and signs the administrator in before every test, so a test that needs the other
 * role signs in again itself. The tests lean on options already present when the fixture is built,
 * such as 海鸥 under model, and bend them with raw SQL first. Results are then read back with SQL
 * too, so a right message over a wrong row still fails.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Members are initialised in declaration order, so fx has to stay first: both account initialisers
// call it. The constructor body runs last, when admin already holds its id.
struct Dicts : ::testing::Test {
  AppFixture fx;
  int64_t admin = fx.addUser("admin", "王管理", "admin");
  int64_t sales = fx.addUser("sales1", "李销售", "sales");
  Dicts() { fx.signIn(admin); }

  // Gives 0 when no row matches, which lets the delete test use 0 to mean the option is gone.
  int64_t idOf(const std::string& type, const std::string& value) {
    auto rows = fx.column("SELECT id FROM dict WHERE dtype='" + type + "' AND dvalue='" + value + "'");
    return rows.empty() ? 0 : std::stoll(rows[0]);
  }
  // Sorted by id, so back() is the newest entry for that action.
  std::vector<std::string> logTargets(const std::string& action) {
    return fx.column("SELECT target FROM op_log WHERE action='" + action + "' ORDER BY id");
  }
};

}  // namespace

TEST_F(Dicts, AddRefusalsInOrder) {
  fx.exec("UPDATE dict SET enabled=0 WHERE id=(SELECT MIN(id) FROM dict WHERE dtype='source')");
  // at(0) is the option just switched off only while no other option starts out disabled. It feeds
  // the second case, which shows that a disabled option still blocks a duplicate.
  std::string disabledSource = fx.column("SELECT dvalue FROM dict WHERE enabled=0").at(0);
  struct Case {
    std::string type, value, message;
  };
  const std::vector<Case> cases = {
      {"model", " 海鸥　", "该选项已存在"},  // trimmed before the duplicate test
      {"source", disabledSource, "该选项已存在"},
      {"model", repeat("车", 31), "选项内容为 1-30 个字"},
      {"model", "   ", "选项内容为 1-30 个字"},
      {"colour", "", "选项内容为 1-30 个字"},  // the length is checked before the type
      {"colour", "红色", "字典类型不正确"},
      {"", "红色", "字典类型不正确"},
  };
  int64_t before = fx.count("SELECT COUNT(*) FROM dict");
  for (const auto& c : cases) EXPECT_EQ(fx.app().AddDict(c.type, c.value).message, c.message) << c.type << c.value;
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM dict"), before);
  EXPECT_TRUE(logTargets("新增字典").empty());

  fx.signIn(sales);
  EXPECT_EQ(fx.app().AddDict("model", "新车型").message, kAdminOnly);
}

TEST_F(Dicts, AddPlacesTheOptionAfterTheHighestSortNumber) {
  fx.exec("UPDATE dict SET sort_no=60 WHERE id=(SELECT MAX(id) FROM dict WHERE dtype='reason')");
  // Read back rather than taken as 60, so the test also holds if another reason already sorts
  // higher. With 60 as the maximum the new option must get 70.
  int64_t highest = fx.count("SELECT MAX(sort_no) FROM dict WHERE dtype='reason'");
  auto r = fx.app().AddDict("reason", "  " + repeat("因", 30) + " ");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "字典项已新增");
  // A successful add reports no id, so the row is looked up by its trimmed text.
  EXPECT_EQ(r.id, 0);
  int64_t id = idOf("reason", repeat("因", 30));
  ASSERT_GT(id, 0);
  EXPECT_EQ(fx.count("SELECT sort_no FROM dict WHERE id=" + std::to_string(id)), highest + 10);
  EXPECT_EQ(fx.count("SELECT enabled FROM dict WHERE id=" + std::to_string(id)), 1);
  EXPECT_EQ(logTargets("新增字典"), std::vector<std::string>{"战败原因·" + repeat("因", 30)});

  // The same text in another type is a different option; an empty type starts at 10.
  fx.exec("DELETE FROM dict WHERE dtype='source'");
  ASSERT_TRUE(fx.app().AddDict("source", "海鸥").ok);
  EXPECT_EQ(fx.count("SELECT sort_no FROM dict WHERE dtype='source' AND dvalue='海鸥'"), 10);
  EXPECT_EQ(logTargets("新增字典").back(), "线索来源·海鸥");
}

TEST_F(Dicts, EnableDisableAndDeleteByIdLogTheOption) {
  int64_t id = idOf("model", "海鸥");
  ASSERT_GT(id, 0);
  auto off = fx.app().SetDictEnabled(id, false);
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.message, "字典项已停用");
  EXPECT_EQ(fx.count("SELECT enabled FROM dict WHERE id=" + std::to_string(id)), 0);
  // Setting the flag it already has still succeeds and is logged.
  EXPECT_EQ(fx.app().SetDictEnabled(id, true).message, "字典项已启用");
  EXPECT_EQ(fx.app().SetDictEnabled(id, true).message, "字典项已启用");
  EXPECT_EQ(logTargets("停用字典"), std::vector<std::string>{"车型·海鸥"});
  EXPECT_EQ(logTargets("启用字典").size(), 2u);

  int64_t customer = fx.addCustomer("客户甲", sales);
  // The customer stores the model as text, so the name must survive when the option is deleted.
  fx.exec("UPDATE customer SET model='海鸥' WHERE id=" + std::to_string(customer));
  auto del = fx.app().DeleteDict(id);
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.message, "字典项已删除");
  EXPECT_EQ(idOf("model", "海鸥"), 0);
  EXPECT_EQ(fx.column("SELECT model FROM customer")[0], "海鸥");
  EXPECT_EQ(logTargets("删除字典"), std::vector<std::string>{"车型·海鸥"});

  EXPECT_EQ(fx.app().SetDictEnabled(id, true).message, "字典项不存在");
  EXPECT_EQ(fx.app().DeleteDict(id).message, "字典项不存在");
  fx.signIn(sales);
  EXPECT_EQ(fx.app().DeleteDict(idOf("model", "汉 DM-i")).message, kAdminOnly);
  EXPECT_EQ(fx.app().SetDictEnabled(idOf("model", "汉 DM-i"), false).message, kAdminOnly);
}

TEST_F(Dicts, ListIsOrderedByTypeSortNumberAndIdForEveryone) {
  int64_t first = fx.count("SELECT MIN(id) FROM dict WHERE dtype='model'");
  fx.exec("UPDATE dict SET enabled=0 WHERE id=" + std::to_string(first));
  fx.exec("UPDATE dict SET enabled=2 WHERE id=" + std::to_string(first + 1));  // only exactly 1 is enabled
  // Sort number 10 ties with the first model row and the id is later, so the list must begin with
  // first, 同号车, then first + 1. That gives the flags checked below: off at index 0 and off at
  // index 2.
  fx.exec("INSERT INTO dict(dtype, dvalue, sort_no, enabled, created_at) VALUES('model','同号车',10,1,'')");
  fx.signIn(sales);
  auto list = fx.app().ListDicts().value();
  ASSERT_EQ(int64_t(list.size()), fx.count("SELECT COUNT(*) FROM dict"));
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = list[i - 1];
    const auto& b = list[i];
    // Tuples compare field by field, and the strict less-than also fails if the same option is
    // listed twice.
    EXPECT_TRUE(std::tie(a.type, a.sortNo, a.id) < std::tie(b.type, b.sortNo, b.id)) << i;
  }
  EXPECT_EQ(list.front().type, "model");
  EXPECT_EQ(list.back().type, "source");
  EXPECT_EQ(list[0].id, first);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_EQ(list[1].value, "同号车");  // same sort number, later id
  EXPECT_FALSE(list[2].enabled);
  EXPECT_TRUE(list[3].enabled);

  auto j = Json::parse(callBound(fx.app(), "ListDicts", Json::array()).text);
  std::vector<std::string> keys;
  for (auto& [k, v] : j[0].items()) keys.push_back(k);
  // The expected keys are not alphabetical, so this also pins the order in which the fields are
  // written.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "value", "sortNo", "enabled"}));

  fx.exec("DELETE FROM dict");
  // An empty table is a successful empty list, unlike the error returned after signing out.
  EXPECT_TRUE(fx.app().ListDicts().value().empty());
  fx.signOut();
  EXPECT_EQ(fx.app().ListDicts().error(), kNotSignedIn);
}
