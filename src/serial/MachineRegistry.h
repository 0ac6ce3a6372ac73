#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace serial {

// The machine-wide part of the Windows registry (HKEY_LOCAL_MACHINE), as far as the serial
// layer reads and writes it. Keys are paths below it, such as "SYSTEM\\CurrentControlSet".
class MachineRegistry {
public:
    virtual ~MachineRegistry() = default;
    // The names of the key's direct subkeys; empty when the key is missing or unreadable.
    virtual QStringList subkeys(const QString &key) = 0;
    // A REG_SZ value; none when it is missing, unreadable or of another type.
    virtual std::optional<QString> readString(const QString &key, const QString &name) = 0;
    // A REG_DWORD value; none when it is missing, unreadable or of another type.
    virtual std::optional<std::uint32_t> readDword(const QString &key, const QString &name) = 0;
    // False when the key refuses the write (an ordinary user may not change a device's key);
    // the value is then unchanged.
    virtual bool writeDword(const QString &key, const QString &name, std::uint32_t value) = 0;
};

// The system's registry on Windows; elsewhere a registry without any key.
std::unique_ptr<MachineRegistry> makePlatformRegistry();

} // namespace serial
