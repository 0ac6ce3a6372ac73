#pragma once

#include "loader/ConnectionHost.h"
#include "loader/FirmwareKinds.h"
#include "session/EventPump.h"

#include <array>
#include <functional>
#include <string>

namespace session {

// The settings and the event pass of a connection run without the window: a link type, a
// path for each kind of file (empty: not given), and the program's events handled by the
// pump, after each pass of which the run's own step (the operator, a supervisor) is taken.
class HeadlessHost final : public loader::ConnectionHost {
public:
    using FirmwarePaths = std::array<std::string, loader::kFirmwareKinds.size()>;

    HeadlessHost(int linkTypeIndex, FirmwarePaths paths)
        : m_linkTypeIndex(linkTypeIndex), m_paths(std::move(paths)) {}

    // Called after every event pass.
    void setAfterEvents(std::function<void()> step) { m_afterEvents = std::move(step); }

    int linkTypeIndex() const override { return m_linkTypeIndex; }
    std::string firmwarePath(const loader::FirmwareKind &kind) const override {
        return m_paths[loader::flashingIndexOf(kind)];
    }
    void processEvents(std::uint32_t maxWaitMs) override {
        m_pump.processEvents(maxWaitMs);
        if (m_afterEvents)
            m_afterEvents();
    }

private:
    int m_linkTypeIndex;
    FirmwarePaths m_paths;
    EventPump m_pump;
    std::function<void()> m_afterEvents;
};

} // namespace session
