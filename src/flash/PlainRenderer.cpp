/*
 * Formats each event as one readable line prefixed by its port, and on a station also by the
 * unit's sequence number; kinds with nothing to say give an empty string.
 */
#include "flash/PlainRenderer.h"

namespace flash {

std::string PlainRenderer::render(const UnitEvent &event) {
    // Port /dev/ttyUSB0 with sequence 3 gives "/dev/ttyUSB0 #3: " on a station, "/dev/ttyUSB0: "
    // otherwise.
    const std::string station =
        event.port + (m_station ? " #" + std::to_string(event.sequence) : std::string()) + ": ";
    // First attempts say nothing: attempts 1 adds nothing, attempts 3 adds ", attempt 3".
    const std::string attempt =
        event.attempts > 1 ? ", attempt " + std::to_string(event.attempts) : std::string();
    switch (event.kind) {
    case UnitEvent::Kind::Connected:
        return station + "connected, awaiting the boot announcement\n";
    case UnitEvent::Kind::BootMode:
        return station + "boot mode\n";
    case UnitEvent::Kind::FileWritten:
        return station + event.file + " written, " + std::to_string(event.bytes) + " bytes, " +
               std::to_string(event.rate) + " B/s" + attempt + "\n";
    case UnitEvent::Kind::FileRetry:
        return station + event.file + " starts again" + attempt + ": " + event.reason + "\n";
    case UnitEvent::Kind::FileFailed:
        return station + event.file + " failed after " + std::to_string(event.bytes) + " of " +
               std::to_string(event.sizeBytes) + " bytes" + attempt + ": " + event.reason + "\n";
    case UnitEvent::Kind::Rebooted:
        return station + "reboot request sent\n";
    case UnitEvent::Kind::Done:
        return station + "done\n";
    case UnitEvent::Kind::Failed:
        return station + "failed: " + event.reason + "\n";
    case UnitEvent::Kind::LatencyTimerKept:
        return station + "warning: " + event.reason + "\n";
    // These kinds print nothing; they fall through to the empty return below.
    case UnitEvent::Kind::FileStarted:
    case UnitEvent::Kind::Progress:
        break;
    }
    return {};
}

} // namespace flash
