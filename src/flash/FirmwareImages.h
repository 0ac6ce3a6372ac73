#pragma once

#include "flash/FlashOptions.h"
#include "loader/FirmwareFile.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flash {

// The given firmware files, read once before any port opens, with what the unit log says of
// each. Every unit gets these bytes, so a file changed on disk during a long run changes
// nothing: what the log names is what was sent.
class FirmwareImages {
public:
    struct Image {
        std::string path;   // as given, UTF-8
        std::string name;   // "os.pr", ...
        std::string sha256; // lower-case hex
        std::vector<std::uint8_t> bytes;
    };

    // Reads every given file, each opened once; on failure `problems` names each file that
    // could not be read, its option and why.
    static std::shared_ptr<const FirmwareImages> read(const FlashOptions &options,
                                                      QStringList &problems);

    // By kFirmwareKinds; null where no file was given.
    const std::array<std::unique_ptr<Image>, 4> &images() const { return m_images; }

private:
    std::array<std::unique_ptr<Image>, 4> m_images;
};

// Serves a unit's connection the images read at the start, by kind.
class ImageFileSource final : public loader::FileSource {
public:
    explicit ImageFileSource(std::shared_ptr<const FirmwareImages> images)
        : m_images(std::move(images)) {}
    loader::LoadedFile load(const loader::FirmwareKind &kind, const std::string &path) override;

private:
    std::shared_ptr<const FirmwareImages> m_images;
};

} // namespace flash
