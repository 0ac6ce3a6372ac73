#pragma once

#include "loader/FirmwareKinds.h"

#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <string>

namespace bench {

// A path for each of the window's file slots, slot 1 first; empty: none.
using SlotPaths = std::array<std::string, loader::kFirmwareKinds.size()>;

// Firmware files of random content in a temporary folder that goes with the object.
class FirmwareFiles {
public:
    // Makes `count` files (1-4) of `bytesEach` bytes, for slots 1 to `count`, each named as
    // its slot's file; empty paths for the other slots.
    bool create(int count, std::uint64_t bytesEach, std::string &error);
    const SlotPaths &slotPaths() const { return m_slotPaths; }
    std::uint64_t totalBytes() const { return m_totalBytes; }

private:
    QTemporaryDir m_folder;
    SlotPaths m_slotPaths{};
    std::uint64_t m_totalBytes = 0;
};

} // namespace bench
