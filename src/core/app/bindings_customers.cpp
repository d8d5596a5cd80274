#include "app/bindings.h"

namespace kestrova {

void addCustomerBindings(BindingTable& t) {}

}  // namespace kestrova
