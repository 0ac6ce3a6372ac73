#pragma once

#include "BenchSurface.h"

#include "loader/FirmwareFile.h"
#include "loader/TickSource.h"
#include "ui/Unit3.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// The real window, shown, as the connection's view: what a user runs, drawing included. It
// counts the paint events of the status panels and the progress bar.
class BenchWindow final : public TForm3, public BenchSurface {
public:
    BenchWindow();
    ~BenchWindow() override;

    // Shows the window and waits until the display has drawn it (or a few seconds passed).
    void showAndWaitForExposure();

    // BenchSurface
    loader::LoaderView &loaderView() override { return *this; }
    serial::CommPort &port() override { return commPort(); }
    loader::ConnectionRequests &requests() override { return shared(); }
    void chooseLinkType(int index) override;
    void chooseSlotPath(int slot, const std::string &path) override;
    void setAfterEvents(std::function<void()> hook) override { m_afterEvents = std::move(hook); }
    void runConnection(loader::ConnectionEvents &events) override;
    std::uint64_t eventPasses() const override { return m_eventPasses; }
    std::uint64_t repaints() const override { return m_repaints; }
    std::uint64_t statusRedraws() const override { return statusDisplay().showCount(); }

    // loader::LoaderView, passed on to the window
    void processEvents(std::uint32_t maxWaitMs) override;

protected:
    void runConnection() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    loader::ConnectionEvents *m_connectionEvents = nullptr;
    loader::SteadyTickSource m_ticks;
    loader::DiskFileSource m_files;
    std::function<void()> m_afterEvents;
    std::uint64_t m_eventPasses = 0;
    std::uint64_t m_repaints = 0;
};

} // namespace bench
