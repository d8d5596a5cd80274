/*
 * Registers the dashboard, report and export calls in the binding table.
 */
#include "app/bindings.h"

namespace kestrova {

void addAnalyticsBindings(BindingTable& t) {
  t["Dashboard"] = bindMethod(&App::Dashboard);
  t["Report"] = bindMethod(&App::Report);
  t["Export"] = bindMethod(&App::Export);
}

}  // namespace kestrova
