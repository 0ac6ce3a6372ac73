#include "session/ScriptedOperator.h"

#include "loader/LoaderStates.h"

namespace session {

void ScriptedOperator::fileEnded(const std::string &path, loader::FileOutcome outcome,
                                 const std::string &) {
    m_startAgain = nullptr;
    const auto fileState = loader::states::fileStateOf(m_record.state());
    if (path.empty() || !fileState || outcome != loader::FileOutcome::BadChecksum)
        return;
    if (m_record.file(*fileState->kind).starts <= m_script.retries)
        m_startAgain = fileState->kind;
}

void ScriptedOperator::act() {
    if (m_finished)
        return;
    if (m_startAgain != nullptr) {
        // Like pressing that file's button again: a new file start, then every block.
        m_requests.requestFileStart(*m_startAgain);
        m_startAgain = nullptr;
        return;
    }
    if (!m_sendAllPressed) {
        if (m_record.reachedBootMode() && m_requests.isReady()) {
            m_sendAllPressed = true;
            m_requests.requestSendAll();
        }
        return;
    }
    if (!m_requests.isIdle())
        return;
    // A unit with a file that failed stays in boot mode, ready for another try.
    if (m_script.reboot && m_record.allWritten() && !m_record.rebootSent()) {
        m_requests.requestReboot();
        return;
    }
    m_finished = true;
    m_requests.requestDisconnect();
}

} // namespace session
