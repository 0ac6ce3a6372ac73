#include "loader/ViewPresenter.h"

#include "loader/StatusTexts.h"

namespace loader {

void ViewPresenter::connectionStarted() {
    m_view.setChipPictureVisible(false);
}

void ViewPresenter::openingFailed(std::int32_t attempts, const std::string &) {
    // The reason is not shown: the attempt count tells the story.
    m_view.setPanelText(texts::kPanelAttempts, texts::tryConnect(attempts));
}

void ViewPresenter::openingEnded(bool) {
    // Shown even when Disconnect ended the opening: the window has always done so.
    m_view.setChipPictureVisible(true);
}

void ViewPresenter::passStarted(std::int32_t state, std::uint32_t totalReceived) {
    m_view.setPanelText(texts::kPanelState, std::to_string(state));
    m_view.setPanelText(texts::kPanelReceived, std::to_string(totalReceived));
}

void ViewPresenter::bootModeAnswered() {
    m_view.showBootModePage();
}

void ViewPresenter::fileStarted(const std::string &path, std::uint8_t, std::uint64_t sizeBytes) {
    m_view.fileTransferStarted();
    m_view.setProgressRange(0, static_cast<std::int32_t>(sizeBytes));
    m_view.setProgressPosition(0);
    m_view.setPanelText(texts::kPanelFileStatus,
                        texts::loadingFile(texts::fileNameForDisplay(path)));
}

void ViewPresenter::blockSent(std::uint64_t position) {
    m_view.setPanelText(texts::kPanelBytesSent, std::to_string(position));
}

void ViewPresenter::blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) {
    m_view.setPanelText(texts::kPanelByteRate, std::to_string(bytesPerSecond));
    m_view.setProgressPosition(static_cast<std::int32_t>(position));
}

void ViewPresenter::fileNotLoaded(const std::string &path, FileOutcome outcome,
                                  const std::string &detail) {
    // A slot without a file is passed over quietly; a file that is there but cannot be
    // sent is worth a dialog. The dialog itself says the file could not be read, so an
    // unreadable one adds only the system's reason.
    if (isNoFile(outcome))
        return;
    const bool systemReason = outcome == FileOutcome::Unreadable && !detail.empty();
    m_view.reportFileError(path, systemReason ? detail : fileReason(outcome, detail));
}

void ViewPresenter::fileEnded(const std::string &path, FileOutcome outcome, const std::string &) {
    m_view.fileTransferEnded();
    const auto name = texts::fileNameForDisplay(path);
    m_view.setPanelText(texts::kPanelFileStatus, outcome == FileOutcome::Written
                                                     ? texts::fileWritten(name)
                                                     : texts::fileError(name));
}

void ViewPresenter::rebootRequested() {
    m_view.fileTransferEnded(); // a reboot request may cut a file short
}

void ViewPresenter::connectionEnded() {
    m_view.fileTransferEnded();
}

} // namespace loader
