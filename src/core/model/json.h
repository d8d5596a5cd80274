#pragma once
#include <nlohmann/json.hpp>

namespace kestrova {
// Key order on the wire follows declaration order.
using Json = nlohmann::ordered_json;
}

#define KESTROVA_JSON_TO(field) j[#field] = t.field;
// Absent or null keys keep the field's default, as a page may omit them.
#define KESTROVA_JSON_FROM(field) \
  if (auto it = j.find(#field); it != j.end() && !it->is_null()) it->get_to(t.field);

// Declares to_json/from_json for a record whose field names are its JSON keys.
#define KESTROVA_JSON(Type, ...)                                                        \
  inline void to_json(::kestrova::Json& j, const Type& t) {                             \
    j = ::kestrova::Json::object();                                                     \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KESTROVA_JSON_TO, __VA_ARGS__))            \
  }                                                                                     \
  inline void from_json(const ::kestrova::Json& j, Type& t) {                           \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KESTROVA_JSON_FROM, __VA_ARGS__))          \
  }
