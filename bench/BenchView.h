#pragma once

#include "BenchSurface.h"
#include "FirmwareFiles.h"

#include "loader/FirmwareFile.h"
#include "loader/LoaderView.h"
#include "loader/TickSource.h"
#include "session/EventPump.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// The loader's view without widgets: it shows nothing, and its event pass is the window's
// pump, so that the figures show the loader and the serial layer, not the drawing.
class BenchView final : public loader::LoaderView, public BenchSurface {
public:
    enum class Polling {
        WaitForEvents, // the window's pump: an idle pass sleeps until something happens
        NeverWait,     // a naive loop: every pass returns at once, idle or not
    };

    explicit BenchView(Polling polling) : m_polling(polling) {}

    // BenchSurface
    loader::LoaderView &loaderView() override { return *this; }
    serial::CommPort &port() override { return m_commPort; }
    loader::ConnectionRequests &requests() override { return m_requests; }
    void chooseLinkType(int index) override { m_linkTypeIndex = index; }
    void chooseSlotPath(int slot, const std::string &path) override;
    void setAfterEvents(std::function<void()> hook) override { m_afterEvents = std::move(hook); }
    void runConnection(loader::ConnectionEvents &events) override;
    std::uint64_t eventPasses() const override { return m_eventPasses; }
    std::uint64_t repaints() const override { return 0; }
    std::uint64_t statusRedraws() const override { return 0; }

    // loader::LoaderView
    void setPanelText(int, const std::string &) override {}
    void setProgressRange(std::int32_t, std::int32_t) override {}
    void setProgressPosition(std::int32_t) override {}
    void setChipPictureVisible(bool) override {}
    void showBootModePage() override {}
    int linkTypeIndex() const override { return m_linkTypeIndex; }
    std::string firmwarePath(const loader::FirmwareKind &kind) const override;
    void reportFileError(const std::string &, const std::string &) override {}
    void processEvents(std::uint32_t maxWaitMs) override;

private:
    Polling m_polling;
    serial::CommPort m_commPort;
    loader::ConnectionRequests m_requests;
    loader::SteadyTickSource m_ticks;
    loader::DiskFileSource m_files;
    session::EventPump m_pump;
    std::function<void()> m_afterEvents;
    int m_linkTypeIndex = 0;
    SlotPaths m_slotPaths{};
    std::uint64_t m_eventPasses = 0;
};

} // namespace bench
