/*
 * Implements the machine registry on Windows with the Win32 registry calls below
 * HKEY_LOCAL_MACHINE. Each call opens its key through an OpenKey that asks only for the access it
 * needs and closes the key on return. A failure to open therefore becomes an empty list, no value
 * or false, not an error.
 */
#include "serial/MachineRegistry.h"

#include <windows.h>

#include <vector>

namespace serial {

namespace {

std::wstring wide(const QString &text) {
    return text.toStdWString();
}

// An open key, closed when it goes out of scope.
class OpenKey {
public:
    // A failed open leaves the handle null, which both the bool test and the destructor check.
    OpenKey(const QString &path, REGSAM access) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, access, &m_key) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey() {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    // Not copyable, so the key is closed exactly once.
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;

    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Registry key names are at most 255 characters.
constexpr DWORD kLongestKeyNameChars = 256;
// A port's name is short; anything longer is not one.
constexpr DWORD kLongestStringBytes = 512;

class WindowsMachineRegistry final : public MachineRegistry {
public:
    QStringList subkeys(const QString &key) override {
        QStringList names;
        const OpenKey open(key, KEY_ENUMERATE_SUB_KEYS);
        if (!open)
            return names;
        // Enumerates indices from 0 up to the first failure; the names read before it are kept.
        for (DWORD index = 0;; ++index) {
            wchar_t name[kLongestKeyNameChars];
            // Holds the buffer size in characters on entry, and the name's length without its null
            // on return.
            DWORD length = kLongestKeyNameChars;
            const LONG result =
                RegEnumKeyExW(open.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result != ERROR_SUCCESS)
                break; // ERROR_NO_MORE_ITEMS, or the key changed meanwhile
            names << QString::fromWCharArray(name, static_cast<qsizetype>(length));
        }
        return names;
    }

    std::optional<QString> readString(const QString &key, const QString &name) override {
        const OpenKey open(key, KEY_QUERY_VALUE);
        if (!open)
            return {};
        // 256 characters for the 512 bytes the query may fill, plus one zeroed spare; a value
        // longer than 512 bytes fails the query and reads as none.
        std::vector<wchar_t> data(kLongestStringBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD type = 0;
        DWORD size = kLongestStringBytes;
        if (RegQueryValueExW(open.get(), wide(name).c_str(), nullptr, &type,
                             reinterpret_cast<BYTE *>(data.data()), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return {};
        // The stored string need not end in a null character.
        QString text =
            QString::fromWCharArray(data.data(), static_cast<qsizetype>(size / sizeof(wchar_t)));
        // Nulls stored inside the value are counted in size, so they are chopped: "COM5\0" becomes
        // "COM5".
        while (text.endsWith(QChar(u'\0')))
            text.chop(1);
        return text;
    }

    std::optional<std::uint32_t> readDword(const QString &key, const QString &name) override {
        const OpenKey open(key, KEY_QUERY_VALUE);
        if (!open)
            return {};
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof(value);
        // A value of another type or length, such as a REG_QWORD, reads as none.
        if (RegQueryValueExW(open.get(), wide(name).c_str(), nullptr, &type,
                             reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(value))
            return {};
        return value;
    }

    bool writeDword(const QString &key, const QString &name, std::uint32_t value) override {
        // Only administrators may open a device's key for writing.
        const OpenKey open(key, KEY_SET_VALUE);
        if (!open)
            return false;
        const DWORD data = value;
        // The value is stored as REG_DWORD whatever type it had before.
        return RegSetValueExW(open.get(), wide(name).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE *>(&data), sizeof(data)) == ERROR_SUCCESS;
    }
};

} // namespace

std::unique_ptr<MachineRegistry> makePlatformRegistry() {
    return std::make_unique<WindowsMachineRegistry>();
}

} // namespace serial
