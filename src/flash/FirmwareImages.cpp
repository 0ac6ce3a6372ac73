#include "flash/FirmwareImages.h"

#include <QCryptographicHash>

namespace flash {

std::shared_ptr<const FirmwareImages> FirmwareImages::read(const FlashOptions &options,
                                                           QStringList &problems) {
    auto read = std::make_shared<FirmwareImages>();
    loader::DiskFileSource disk;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        if (options.files[i].isEmpty())
            continue;
        const std::string path = options.files[i].toStdString();
        loader::LoadedFile loaded = disk.load(path);
        if (loaded.status != loader::LoadedFile::Status::Loaded) {
            problems << QStringLiteral("--%1 %2: cannot be read%3")
                            .arg(QLatin1String(loader::kFirmwareKinds[i].option), options.files[i],
                                 loaded.reason.empty() ? QString()
                                                       : QStringLiteral(": ") +
                                                             QString::fromStdString(loaded.reason));
            continue;
        }
        auto image = std::make_unique<Image>();
        image->path = path;
        image->name = loader::kFirmwareKinds[i].fileName;
        const QByteArrayView view(loaded.bytes.data(), static_cast<qsizetype>(loaded.bytes.size()));
        image->sha256 =
            QCryptographicHash::hash(view, QCryptographicHash::Sha256).toHex().toStdString();
        image->bytes = std::move(loaded.bytes);
        read->m_images[i] = std::move(image);
    }
    if (!problems.isEmpty())
        return nullptr;
    return read;
}

loader::LoadedFile ImageFileSource::load(const std::string &path) {
    loader::LoadedFile file;
    for (const auto &image : m_images->images()) {
        if (image && image->path == path) {
            file.status = loader::LoadedFile::Status::Loaded;
            file.bytes = image->bytes;
            return file;
        }
    }
    return file; // Missing: a path that was not given
}

} // namespace flash
