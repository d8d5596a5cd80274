#pragma once
// The service-level bench setting: generated data in its folder and an App started on it.
#include <memory>

#include "service/app.h"
#include "support/datagen.h"

namespace kestrova::bench {

// Data of this size in $KESTROVA_BENCH_DIR (default: a temp folder), generated once per day;
// APPDATA then points there so that an App finds it. Throws when the data cannot be made.
GeneratedData prepareData(DataSize size);

// An App on the current APPDATA with file openers that do nothing; throws unless it is ready.
std::unique_ptr<App> startApp(Platform p = {});

// The account with this id as the service lists it; an empty User when there is none.
User accountOf(App& app, int64_t id);

}  // namespace kestrova::bench
