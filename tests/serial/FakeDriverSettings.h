#pragma once

#include "serial/DriverSettings.h"

#include <QFile>
#include <QString>

#include <string>
#include <vector>

#ifdef Q_OS_LINUX

namespace serial::test {

// The driver's side of a port, as a fake DriverSettingsAccess reaches it. Like the USB-serial
// core for an ordinary user, it refuses a write that changes the close delays or a flag that is
// not a user flag.
struct FakeDriver {
    struct Call {
        enum class Kind { Get, Set };
        Kind kind;
        PortHandle port;
        DriverSettings written; // Set only
        // The device the handle led to at the call; empty when the handle was closed already.
        std::string device;
    };

    DriverSettings settings{};
    bool refuseGet = false; // as a pseudo-terminal does (ENOTTY)
    bool refuseSet = false;
    std::vector<Call> calls;

    std::vector<Call> sets() const {
        std::vector<Call> found;
        for (const Call &call : calls)
            if (call.kind == Call::Kind::Set)
                found.push_back(call);
        return found;
    }
};

class FakeDriverSettingsAccess final : public DriverSettingsAccess {
public:
    explicit FakeDriverSettingsAccess(FakeDriver &driver) : m_driver(driver) {}

    bool get(PortHandle port, DriverSettings &settings) override {
        m_driver.calls.push_back({FakeDriver::Call::Kind::Get, port, {}, deviceOf(port)});
        if (m_driver.refuseGet)
            return false;
        settings = m_driver.settings;
        return true;
    }

    bool set(PortHandle port, const DriverSettings &settings) override {
        m_driver.calls.push_back({FakeDriver::Call::Kind::Set, port, settings, deviceOf(port)});
        const DriverSettings &current = m_driver.settings;
        if (m_driver.refuseSet || settings.close_delay != current.close_delay ||
            settings.closing_wait != current.closing_wait ||
            ((settings.flags ^ current.flags) & ~ASYNC_USR_MASK) != 0)
            return false;
        m_driver.settings = settings;
        return true;
    }

private:
    static std::string deviceOf(PortHandle port) {
        QString device = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(port));
        // A pseudo-terminal's node goes when its other side hangs up; the handle still leads
        // to it.
        const QLatin1String gone(" (deleted)");
        if (device.endsWith(gone))
            device.chop(gone.size());
        return device.toStdString();
    }

    FakeDriver &m_driver;
};

// Every field of `a` and `b` is the same but the flags.
inline bool sameApartFromFlags(const DriverSettings &a, const DriverSettings &b) {
    return a.type == b.type && a.line == b.line && a.port == b.port && a.irq == b.irq &&
           a.xmit_fifo_size == b.xmit_fifo_size && a.custom_divisor == b.custom_divisor &&
           a.baud_base == b.baud_base && a.close_delay == b.close_delay && a.io_type == b.io_type &&
           a.reserved_char[0] == b.reserved_char[0] && a.hub6 == b.hub6 &&
           a.closing_wait == b.closing_wait && a.closing_wait2 == b.closing_wait2 &&
           a.iomem_base == b.iomem_base && a.iomem_reg_shift == b.iomem_reg_shift &&
           a.port_high == b.port_high && a.iomap_base == b.iomap_base;
}

inline bool sameSettings(const DriverSettings &a, const DriverSettings &b) {
    return a.flags == b.flags && sameApartFromFlags(a, b);
}

// Settings as a USB-serial adapter's driver might report them: no field left at zero, and
// user flags besides the low-latency one.
inline DriverSettings adapterSettings() {
    static unsigned char memory = 0;
    DriverSettings settings{};
    settings.type = PORT_16550A;
    settings.line = 3;
    settings.port = 0x2F8;
    settings.irq = 5;
    settings.flags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;
    settings.xmit_fifo_size = 64;
    settings.custom_divisor = 26;
    settings.baud_base = 48000000 / 2;
    settings.close_delay = 50;
    settings.io_type = SERIAL_IO_MEM;
    settings.reserved_char[0] = 1;
    settings.hub6 = 2;
    settings.closing_wait = 3000;
    settings.closing_wait2 = 7;
    settings.iomem_base = &memory;
    settings.iomem_reg_shift = 2;
    settings.port_high = 1;
    settings.iomap_base = 0x1234;
    return settings;
}

} // namespace serial::test

#endif
