#pragma once

#include "BenchSurface.h"

#include "loader/FirmwareFile.h"
#include "loader/TickSource.h"
#include "ui/Unit3.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    loader::SharedValues &sharedValues() override { return shared(); }
    void chooseLinkType(int index) override;
    void chooseSlotPath(int slot, const std::string &path) override;
    void setAfterEvents(std::function<void()> hook) override { m_afterEvents = std::move(hook); }
    void runConnection(loader::PortOperations &port) override;
    bool bootModePageShown() const override { return m_bootModePageShown; }
    const std::vector<std::string> &fileStatusHistory() const override {
        return m_fileStatusHistory;
    }
    const std::string &fileError() const override { return m_fileError; }
    std::uint64_t eventPasses() const override { return m_eventPasses; }
    std::uint64_t repaints() const override { return m_repaints; }
    std::uint64_t statusRedraws() const override { return statusDisplay().showCount(); }

    // loader::LoaderView, passed on to the window
    void setPanelText(int panel, const std::string &text) override;
    void showBootModePage() override;
    void reportFileError(const std::string &path, const std::string &reason) override;
    void processEvents(std::uint32_t maxWaitMs) override;

protected:
    void runConnection() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    loader::PortOperations *m_connectionPort = nullptr;
    loader::SteadyTickSource m_ticks;
    loader::DiskFileSource m_files;
    std::function<void()> m_afterEvents;
    std::vector<std::string> m_fileStatusHistory;
    std::string m_lastFileStatus;
    std::string m_fileError;
    bool m_bootModePageShown = false;
    std::uint64_t m_eventPasses = 0;
    std::uint64_t m_repaints = 0;
};

} // namespace bench
