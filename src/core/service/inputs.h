#pragma once
// The checks of a customer's and a follow-up's fields, shared by the form's save and the import,
// so that a row of a file is held to exactly what the form is held to.
#include <string>

#include "model/customers.h"

namespace kestrova {

bool validPhone(const std::string& phone);

// Trims and defaults the fields as a save stores them; answers the first refusal, or null.
// Status, owner and duplicate rules are the caller's: they need the stored customer and accounts.
// field, when given, is set to the key of the refused field ("name", "phone", "model", "source").
const char* customerInputRefusal(CustomerInput& in, const char** field = nullptr);

struct FollowFields {
  std::string followAt, way, content, feedback, nextAt;
};
// Normalises as a recorded follow-up is stored (an empty time is nowMinute); answers the first
// refusal, or null.
const char* followInputRefusal(FollowFields& f, const std::string& nowMinute, const char** field = nullptr);

}  // namespace kestrova
