#include "app/bindings.h"

namespace kestrova {

void addAccountBindings(BindingTable& t) {}

}  // namespace kestrova
