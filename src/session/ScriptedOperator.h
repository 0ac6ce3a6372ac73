#pragma once

#include "loader/ConnectionEvents.h"
#include "loader/ConnectionRequests.h"
#include "loader/FirmwareKinds.h"
#include "session/SessionRecord.h"

namespace session {

// What the operator is to do beyond Send all.
struct OperatorScript {
    bool reboot = false; // press Reboot once every given file is written
    int retries = 0;     // new starts of a file acknowledged with a wrong checksum
};

// Plays the person at the buttons for a run without the window: presses Send all once the
// unit is in boot mode, starts a file again after a wrong checksum while retries are left,
// presses Reboot when asked for and every given file was written, and Disconnect once the
// loader rests. Only a wrong checksum earns a new start: the unit answered, so it is known
// to be waiting and takes a new file start at any time; after silence its state is unknown.
//
// It listens to the connection's events after `record` has, and acts after each event pass.
class ScriptedOperator final : public loader::ConnectionEvents {
public:
    ScriptedOperator(loader::ConnectionRequests &requests, const SessionRecord &record,
                     OperatorScript script)
        : m_requests(requests), m_record(record), m_script(script) {}

    // After every event pass: the press the loader's state calls for, if any.
    void act();

    bool sendAllPressed() const { return m_sendAllPressed; }
    // Disconnect has been pressed: the run is over.
    bool finished() const { return m_finished; }
    // The file that just ended is to be started again (decided at its fileEnded()).
    bool startingAgain() const { return m_startAgain != nullptr; }

    void fileEnded(const std::string &path, loader::FileOutcome outcome,
                   const std::string &detail) override;

private:
    loader::ConnectionRequests &m_requests;
    const SessionRecord &m_record;
    const OperatorScript m_script;
    bool m_sendAllPressed = false;
    bool m_finished = false;
    const loader::FirmwareKind *m_startAgain = nullptr;
};

} // namespace session
