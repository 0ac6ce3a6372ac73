/*
 * Maps each UnitEvent kind to the lowercase, hyphenated name used as the event name in the JSON
 * output.
 */
#include "flash/UnitEvent.h"

namespace flash {

const char *eventName(UnitEvent::Kind kind) {
    switch (kind) {
    case UnitEvent::Kind::Connected:
        return "connected";
    case UnitEvent::Kind::BootMode:
        return "boot-mode";
    case UnitEvent::Kind::FileStarted:
        return "file-started";
    case UnitEvent::Kind::Progress:
        return "progress";
    case UnitEvent::Kind::FileWritten:
        return "file-written";
    case UnitEvent::Kind::FileRetry:
        return "file-retry";
    case UnitEvent::Kind::FileFailed:
        return "file-failed";
    case UnitEvent::Kind::Rebooted:
        return "rebooted";
    case UnitEvent::Kind::Done:
        return "done";
    case UnitEvent::Kind::Failed:
        return "failed";
    case UnitEvent::Kind::LatencyTimerKept:
        return "latency-timer-kept";
    }
    // The switch names every enumerator, so this is reached only by a value outside them, e.g. one
    // made by a cast.
    return "unknown";
}

} // namespace flash
