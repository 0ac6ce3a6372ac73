#pragma once

#include "Measurement.h"

#include <vector>

namespace bench {

// A firmware-flash station flashing unit after unit on one port, against one unit alone.
std::vector<QJsonObject> measureStationUnits(const BenchContext &context);

} // namespace bench
