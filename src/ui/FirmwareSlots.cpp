/*
 * Builds each slot's caption, path box and picker button on the page from its row in
 * kFirmwareSlotSpecs, with the page as their parent. The slot number is the index plus one. It
 * selects the firmware kind whose file name labels the caption and becomes the slot's default file
 * name.
 */
#include "ui/FirmwareSlots.h"

#include "loader/FirmwareKinds.h"
#include "ui/UiFonts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace ui {

namespace {
constexpr char kPickerText[] = "...";
}

std::array<FirmwareSlot, kFirmwareSlotSpecs.size()> createFirmwareSlots(QWidget *page) {
    std::array<FirmwareSlot, kFirmwareSlotSpecs.size()> created;
    for (std::size_t i = 0; i < kFirmwareSlotSpecs.size(); ++i) {
        const FirmwareSlotSpec &spec = kFirmwareSlotSpecs[i];
        FirmwareSlot &slot = created[i];
        // Slot index 0 is number 1, so the first spec row's caption starts with "1. " and then its
        // kind's file name.
        const int number = static_cast<int>(i) + 1;
        const QString fileName = QString::fromLatin1(loader::firmwareKindInSlot(number)->fileName);

        slot.caption = new QLabel(QStringLiteral("%1. %2").arg(number).arg(fileName), page);
        slot.caption->setObjectName(QString::fromLatin1(spec.captionName));
        slot.caption->setFont(tahomaFont(kSlotCaptionFontPx));
        slot.caption->move(spec.captionPos);
        slot.caption->adjustSize(); // a caption is as large as its text

        slot.pathBox = new QLineEdit(QString::fromLatin1(kUnpickedPathText), page);
        slot.pathBox->setObjectName(QString::fromLatin1(spec.pathBoxName));
        slot.pathBox->setGeometry(spec.pathBoxRect);

        slot.picker = new QPushButton(QString::fromLatin1(kPickerText), page);
        slot.picker->setObjectName(QString::fromLatin1(spec.pickerName));
        slot.picker->setGeometry(spec.pickerRect);

        slot.defaultFileName = fileName;
    }
    return created;
}

} // namespace ui
