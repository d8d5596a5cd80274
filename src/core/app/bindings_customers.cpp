/*
 * Registers the calls for customers, their follow-ups and their attachments in the binding table.
 * Each method pointer goes through bindMethod, so this code holds no argument handling or checks
 * of its own.
 */
#include "app/bindings.h"

namespace kestrova {

void addCustomerBindings(BindingTable& t) {
  t["ListCustomers"] = bindMethod(&App::ListCustomers);
  t["CustomerOptions"] = bindMethod(&App::CustomerOptions);
  t["GetCustomerDetail"] = bindMethod(&App::GetCustomerDetail);
  t["SaveCustomer"] = bindMethod(&App::SaveCustomer);
  t["DeleteCustomer"] = bindMethod(&App::DeleteCustomer);
  t["ListFollows"] = bindMethod(&App::ListFollows);
  t["AddFollow"] = bindMethod(&App::AddFollow);
  t["UploadAttachment"] = bindMethod(&App::UploadAttachment);
  t["OpenAttachment"] = bindMethod(&App::OpenAttachment);
  t["DeleteAttachment"] = bindMethod(&App::DeleteAttachment);
}

}  // namespace kestrova
