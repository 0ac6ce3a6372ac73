#pragma once

#include "serial/CommPort.h"

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <string>
#include <thread>

namespace serial::test {

// Opens `port` as the loader's opening loop would, retrying while the device is locked.
// QSerialPort closes a device before it removes its lock file, so a test process that has
// just let go of a pseudo-terminal can still hold the lock of the number the system hands
// straight to another test; the lock goes a moment later, and this waits for that.
template<typename Opening> bool openWhenUnlocked(Opening opening, std::string &error) {
    constexpr int kLockWaitMs = 10000; // a safety net: the lock is gone within microseconds
    constexpr auto kRetryPause = std::chrono::milliseconds(2);
    const QDeadlineTimer deadline(kLockWaitMs);
    for (;;) {
        error.clear();
        if (opening(error))
            return true;
        const bool locked = error.find("locking the device") != std::string::npos;
        if (!locked || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

inline bool openPort(CommPort &port, std::string &error) {
    return openWhenUnlocked([&](std::string &reason) { return port.open(reason); }, error);
}

// The same for switching an open port to the pseudo-terminal `name`.
inline bool switchPort(CommPort &port, const QString &name, QString &error) {
    std::string reason;
    const bool switched = openWhenUnlocked(
        [&](std::string &text) {
            QString qtText;
            const bool done = port.switchPort(name, qtText);
            text = qtText.toStdString();
            return done;
        },
        reason);
    error = QString::fromStdString(reason);
    return switched;
}

} // namespace serial::test
