/*
 * Registers the account, log and dictionary calls in the binding table, each under the name of its
 * App method. The keys are plain strings that the compiler doesn't compare with the methods, so
 * renaming a method leaves its key as it was.
 */
#include "app/bindings.h"

namespace kestrova {

void addAccountBindings(BindingTable& t) {
  t["CreateFirstAdmin"] = bindMethod(&App::CreateFirstAdmin);
  t["Login"] = bindMethod(&App::Login);
  t["Logout"] = bindMethod(&App::Logout);
  t["ChangePassword"] = bindMethod(&App::ChangePassword);
  t["ListUsers"] = bindMethod(&App::ListUsers);
  t["ListSellers"] = bindMethod(&App::ListSellers);
  t["CreateUser"] = bindMethod(&App::CreateUser);
  t["SetUserEnabled"] = bindMethod(&App::SetUserEnabled);
  t["ResetPassword"] = bindMethod(&App::ResetPassword);
  t["ListLogs"] = bindMethod(&App::ListLogs);
  t["LogActions"] = bindMethod(&App::LogActions);
  t["ListDicts"] = bindMethod(&App::ListDicts);
  t["AddDict"] = bindMethod(&App::AddDict);
  t["SetDictEnabled"] = bindMethod(&App::SetDictEnabled);
  t["DeleteDict"] = bindMethod(&App::DeleteDict);
}

}  // namespace kestrova
