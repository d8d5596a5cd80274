#include "app/bindings.h"

namespace kestrova {

void addPipelineBindings(BindingTable& t) {}

}  // namespace kestrova
