#pragma once

#include "loader/ConnectionEvents.h"
#include "loader/LoaderView.h"

namespace loader {

// Shows a connection's events in the window: the status panels with their texts, the
// progress bar, the chip picture, the Boot mode page and the file error dialog.
class ViewPresenter : public ConnectionEvents {
public:
    explicit ViewPresenter(LoaderView &view) : m_view(view) {}

    void connectionStarted() override;
    void openingFailed(std::int32_t attempts, const std::string &reason) override;
    void openingEnded(bool opened) override;
    void passStarted(std::int32_t state, std::uint32_t totalReceived) override;
    void bootModeAnswered() override;
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override;
    void blockSent(std::uint64_t position) override;
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override;
    void fileNotLoaded(const std::string &path, FileOutcome outcome,
                       const std::string &detail) override;
    void fileEnded(const std::string &path, FileOutcome outcome,
                   const std::string &detail) override;
    void rebootRequested() override;
    void connectionEnded() override;

private:
    LoaderView &m_view;
};

} // namespace loader
