#include "UnitCore.h"

namespace unitsim {

SimulatedUnit::SimulatedUnit(UnitOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

SimulatedUnit::~SimulatedUnit() = default;

bool SimulatedUnit::start(std::string &error) {
    return m_impl->start(error);
}

void SimulatedUnit::stop() {
    m_impl->stop();
}

std::string SimulatedUnit::portPath() const {
    return m_impl->portPath();
}

void SimulatedUnit::announceNow() {
    m_impl->announceNow();
}

bool SimulatedUnit::vanish() {
    return m_impl->vanish();
}

bool SimulatedUnit::comeBack(std::string &path, std::string &error) {
    return m_impl->comeBack(path, error);
}

Observations SimulatedUnit::observations() const {
    return m_impl->observations();
}

bool SimulatedUnit::waitUntil(const std::function<bool(const Observations &)> &condition,
                              Duration timeout) const {
    return m_impl->waitUntil(condition, timeout);
}

std::optional<LineSettings> SimulatedUnit::waitForLineSettings(Duration timeout) const {
    std::optional<LineSettings> line;
    waitUntil(
        [&](const Observations &seen) {
            line = seen.lineSettings;
            return line.has_value();
        },
        timeout);
    return line;
}

bool SimulatedUnit::waitForReboot(Duration timeout) const {
    return waitUntil([](const Observations &seen) { return seen.rebootRequests > 0; }, timeout);
}

bool SimulatedUnit::waitForOpenings(int count, Duration timeout) const {
    return waitUntil([&](const Observations &seen) { return seen.openings >= count; }, timeout);
}

std::vector<std::uint8_t> SimulatedUnit::image(std::uint8_t command) const {
    return m_impl->image(command);
}

std::vector<TranscriptEntry> SimulatedUnit::transcript() const {
    return m_impl->transcript();
}

} // namespace unitsim
