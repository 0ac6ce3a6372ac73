#pragma once

#include "Measurement.h"

#include <vector>

namespace bench {

// firmware-flash's jobs flashing 1, 2, 4 and 8 paced units at once.
std::vector<QJsonObject> measureParallelUnits(const BenchContext &context);

} // namespace bench
