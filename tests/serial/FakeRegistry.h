#pragma once

#include "serial/FtdiLatencyTimer.h"
#include "serial/MachineRegistry.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace serial::test {

// A registry in memory: keys by their full path, each with its string and number values and
// whether it may be written. Records every write; the fake outlives the ports that use it.
struct FakeRegistryData {
    struct Key {
        QMap<QString, QString> strings;
        QMap<QString, std::uint32_t> dwords;
        bool writable = true;
    };
    struct Write {
        QString key;
        std::uint32_t value;
    };

    QMap<QString, Key> keys;
    std::vector<Write> writes;

    // An FTDI adapter's entry: its Device Parameters key, with PortName and, unless none,
    // LatencyTimer. Returns the key's path.
    QString addFtdiAdapter(const QString &device, const QString &portName,
                           std::optional<std::uint32_t> latencyMs, bool writable = true) {
        const QString bus = QString::fromLatin1(kFtdiBusKey);
        const QString parameters = bus + "\\" + device + "\\0000\\" + kFtdiParametersSubkey;
        Key &key = keys[parameters];
        key.strings[kFtdiPortNameValue] = portName;
        if (latencyMs)
            key.dwords[kFtdiLatencyTimerValue] = *latencyMs;
        key.writable = writable;
        // The keys above it, so that their subkeys can be listed.
        keys[bus];
        keys[bus + "\\" + device];
        keys[bus + "\\" + device + "\\0000"];
        return parameters;
    }

    std::optional<std::uint32_t> latencyOf(const QString &parameters) const {
        const auto key = keys.find(parameters);
        if (key == keys.end() || !key->dwords.contains(kFtdiLatencyTimerValue))
            return {};
        return key->dwords.value(kFtdiLatencyTimerValue);
    }
};

class FakeRegistry final : public MachineRegistry {
public:
    explicit FakeRegistry(FakeRegistryData &data) : m_data(data) {}

    QStringList subkeys(const QString &key) override {
        QStringList names;
        const QString prefix = key + "\\";
        for (auto it = m_data.keys.cbegin(); it != m_data.keys.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            const QString rest = it.key().mid(prefix.size());
            if (!rest.contains('\\'))
                names << rest;
        }
        return names;
    }

    std::optional<QString> readString(const QString &key, const QString &name) override {
        const auto found = m_data.keys.find(key);
        if (found == m_data.keys.end() || !found->strings.contains(name))
            return {};
        return found->strings.value(name);
    }

    std::optional<std::uint32_t> readDword(const QString &key, const QString &name) override {
        const auto found = m_data.keys.find(key);
        if (found == m_data.keys.end() || !found->dwords.contains(name))
            return {};
        return found->dwords.value(name);
    }

    bool writeDword(const QString &key, const QString &name, std::uint32_t value) override {
        const auto found = m_data.keys.find(key);
        if (found == m_data.keys.end() || !found->writable)
            return false;
        found->dwords[name] = value;
        m_data.writes.push_back({key, value});
        return true;
    }

private:
    FakeRegistryData &m_data;
};

} // namespace serial::test
