#include "serial/MachineRegistry.h"

namespace serial {

namespace {

// No registry outside Windows: no adapter is found in it, nothing is written.
class NoMachineRegistry final : public MachineRegistry {
public:
    QStringList subkeys(const QString &) override { return {}; }
    std::optional<QString> readString(const QString &, const QString &) override { return {}; }
    std::optional<std::uint32_t> readDword(const QString &, const QString &) override { return {}; }
    bool writeDword(const QString &, const QString &, std::uint32_t) override { return false; }
};

} // namespace

std::unique_ptr<MachineRegistry> makePlatformRegistry() {
    return std::make_unique<NoMachineRegistry>();
}

} // namespace serial
