#pragma once
#include "model/common.h"

namespace kestrova {

// One option of a dictionary; type is "model", "source" or "reason".
struct DictItem {
  int64_t id = 0;
  std::string type;
  std::string value;
  int sortNo = 0;
  bool enabled = false;
};
KESTROVA_JSON(DictItem, id, type, value, sortNo, enabled)

inline bool isDictType(const std::string& type) { return type == "model" || type == "source" || type == "reason"; }

// Label of a type key in log targets and the export sheet; an unknown key stands for itself.
inline std::string dictTypeLabel(const std::string& type) {
  if (type == "model") return "车型";
  if (type == "reason") return "战败原因";
  if (type == "source") return "线索来源";
  return type;
}

}  // namespace kestrova
