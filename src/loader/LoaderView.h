#pragma once

#include "loader/ConnectionHost.h"

#include <cstdint>
#include <string>

namespace loader {

// What the connection sees of the window: the status panels, the progress bar, the two
// pictures/pages it switches, the controls it reads (ConnectionHost), and the pass of
// window events. ViewPresenter turns the connection's events into these calls.
class LoaderView : public ConnectionHost {
public:
    static constexpr int kPanelCount = 6;

    // Status panel 0-5; a text equal to the one shown changes nothing.
    virtual void setPanelText(int panel, const std::string &text) = 0;
    virtual void setProgressRange(std::int32_t minimum, std::int32_t maximum) = 0;
    virtual void setProgressPosition(std::int32_t position) = 0;
    virtual void setChipPictureVisible(bool visible) = 0;
    virtual void showBootModePage() = 0;
    // A file's blocks begin; its turn ends with fileTransferEnded(), which also comes when a
    // reboot request or the end of the connection cuts the file short. In between the panels
    // and the bar change at every block, and a view may draw them at a pace of its own.
    virtual void fileTransferStarted() {}
    virtual void fileTransferEnded() {}

    // A firmware file that exists but could not be read: an error dialog that names the
    // file and gives the reason. It must not wait for the user.
    virtual void reportFileError(const std::string &path, const std::string &reason) = 0;
};

} // namespace loader
