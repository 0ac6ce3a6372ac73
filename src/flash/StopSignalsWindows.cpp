#include "flash/StopSignals.h"

#include <windows.h>

namespace flash {

namespace {

// Windows ends a program about 5 s after its console window was closed, whatever its handler
// does; returning a little earlier leaves the ending to the handler.
constexpr DWORD kClosingWaitMs = 4000;

std::atomic<bool> g_stopRequested{false};
// Set once every port is closed; manual-reset, so that every waiting handler sees it.
HANDLE g_portsClosed = nullptr;

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_stopRequested.store(true);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The program ends when this returns: the units' jobs need the time to close their
        // ports.
        g_stopRequested.store(true);
        if (g_portsClosed != nullptr)
            WaitForSingleObject(g_portsClosed, kClosingWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void installStopSignalHandlers() {
    if (g_portsClosed == nullptr)
        g_portsClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::atomic<bool> &stopFlag() {
    return g_stopRequested;
}

void reportPortsClosed() {
    if (g_portsClosed != nullptr)
        SetEvent(g_portsClosed);
}

} // namespace flash
