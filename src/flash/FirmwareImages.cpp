/*
 * Reads every given firmware file into memory once, with its SHA-256, and serves those bytes to
 * each unit's connection by kind. read builds one read-only set, and each ImageFileSource holds a
 * share of it, so every unit gets the same bytes.
 */
#include "flash/FirmwareImages.h"

#include <QCryptographicHash>

namespace flash {

std::shared_ptr<const FirmwareImages> FirmwareImages::read(const FlashOptions &options,
                                                           QStringList &problems) {
    auto read = std::make_shared<FirmwareImages>();
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (options.files[i].isEmpty())
            continue;
        const std::string path = options.files[i].toStdString();
        loader::LoadedFile loaded = loader::loadFirmwareFile(path);
        // A failure does not end the loop, so one call names every unreadable file.
        if (!loaded.loaded()) {
            problems << QStringLiteral("--%1 %2: %3")
                            .arg(QLatin1String(loader::kFirmwareKinds[i].option), options.files[i],
                                 QString::fromStdString(loaded.reason()));
            continue;
        }
        auto image = std::make_unique<Image>();
        image->path = path;
        image->name = loader::kFirmwareKinds[i].fileName;
        // The hash is taken before the bytes are moved into the image.
        const QByteArrayView view(loaded.bytes.data(), static_cast<qsizetype>(loaded.bytes.size()));
        image->sha256 =
            QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex().toStdString();
        image->bytes = std::move(loaded.bytes);
        read->m_images[i] = std::move(image);
    }
    // Any entry in `problems`, even one present before the call, gives null, so a partial set is
    // never returned.
    if (!problems.isEmpty())
        return nullptr;
    return read;
}

// The path is not used; each call copies the bytes read at the start into the returned file.
loader::LoadedFile ImageFileSource::load(const loader::FirmwareKind &kind, const std::string &) {
    loader::LoadedFile file;
    if (const auto &image = m_images->images()[loader::flashingIndexOf(kind)])
        file.bytes = image->bytes;
    else
        file.failure = loader::FileOutcome::NoSuchFile; // not given
    return file;
}

} // namespace flash
