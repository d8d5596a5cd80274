#include "app/bindings.h"

namespace kestrova {

void addAnalyticsBindings(BindingTable& t) {}

}  // namespace kestrova
