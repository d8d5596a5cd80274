/*
 * Registers the calls for drives, orders and losses in the binding table, where each key repeats
 * the name of its App method.
 */
#include "app/bindings.h"

namespace kestrova {

void addPipelineBindings(BindingTable& t) {
  t["ListDrives"] = bindMethod(&App::ListDrives);
  t["SaveDrive"] = bindMethod(&App::SaveDrive);
  t["ListOrders"] = bindMethod(&App::ListOrders);
  t["SaveOrder"] = bindMethod(&App::SaveOrder);
  t["VoidOrder"] = bindMethod(&App::VoidOrder);
  t["ListLosses"] = bindMethod(&App::ListLosses);
  t["AddLoss"] = bindMethod(&App::AddLoss);
  t["RestoreLoss"] = bindMethod(&App::RestoreLoss);
}

}  // namespace kestrova
