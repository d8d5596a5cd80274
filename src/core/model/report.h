#pragma once
#include "model/common.h"

namespace kestrova {

}  // namespace kestrova
