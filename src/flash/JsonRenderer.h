#pragma once

#include "flash/OutputRenderer.h"

namespace flash {

// One JSON object per line and event, for scripts: "unit" (from 1 in the order of --port),
// "port", "event" (eventName()), and as the event has them "file", "bytes", "size", "rate"
// (bytes per second) and "reason". Progress is left out.
class JsonRenderer final : public OutputRenderer {
public:
    std::string render(const UnitEvent &event) override;
};

} // namespace flash
