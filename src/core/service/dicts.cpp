/*
 * Lists and maintains the dictionary options. Any signed-in user may read them, while adding,
 * switching and deleting need an administrator. Each change is checked, written to the store and
 * only then logged.
 */
#include "service/bindings.h"

namespace kestrova {

namespace {

constexpr const char* kDictMissing = "字典项不存在";

std::string dictTarget(const std::string& type, const std::string& value) {
  return dictTypeLabel(type) + "·" + value;
}

}  // namespace

Expected<std::vector<DictItem>> App::ListDicts() {
  if (auto u = current(); !u) return std::unexpected(u.error());
  return st->ListDicts();
}

Result App::AddDict(const std::string& type, const std::string& value) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  // Trimmed first, so blanks around the text neither count towards the 30 nor get stored, and a
  // value of blanks alone is refused as empty.
  std::string text = trim(value);
  if (text.empty() || runeCount(text) > 30) return Result::fail("选项内容为 1-30 个字");
  if (!isDictType(type)) return Result::fail("字典类型不正确");
  if (auto r = st->AddDict(type, text); !r) return Result::fail(r.error());
  log(*admin, "新增字典", dictTarget(type, text));
  return Result::success("字典项已新增");
}

Result App::SetDictEnabled(int64_t id, bool enabled) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  // Gives the type and value for the log line, and turns away an unknown id before any write.
  auto item = st->DictValue(id);
  if (!item) return Result::fail(kDictMissing);
  if (auto r = st->SetDictEnabled(id, enabled); !r) return Result::fail("操作失败：" + r.error());
  // One word serves both texts: enabling logs \"启用字典\" and answers \"字典项已启用\".
  std::string verb = enabled ? "启用" : "停用";
  log(*admin, verb + "字典", dictTarget(item->first, item->second));
  return Result::success("字典项已" + verb);
}

Result App::DeleteDict(int64_t id) {
  auto admin = requireAdmin();
  if (!admin) return Result::fail(admin.error());
  // Must come before the delete: afterwards the type and value for the log could no longer be
  // looked up by id.
  auto item = st->DictValue(id);
  if (!item) return Result::fail(kDictMissing);
  if (auto r = st->DeleteDict(id); !r) return Result::fail("删除失败：" + r.error());
  log(*admin, "删除字典", dictTarget(item->first, item->second));
  return Result::success("字典项已删除");
}

void addDictBindings(BindingTable& t) {
  t["ListDicts"] = bindMethod(&App::ListDicts);
  t["AddDict"] = bindMethod(&App::AddDict);
  t["SetDictEnabled"] = bindMethod(&App::SetDictEnabled);
  t["DeleteDict"] = bindMethod(&App::DeleteDict);
}

}  // namespace kestrova
