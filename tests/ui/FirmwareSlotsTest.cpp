// The four firmware file slots and their shared open dialog, driven as a person would:
// the "..." button opens the dialog, the test picks a file in it or cancels.

#include "WindowProbe.h"

#include "ui/FirmwareFileDialog.h"
#include "ui/Unit3.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using uitest::control;

// The text each path box holds until a file is chosen; tests compare boxes against it to show that
// a pick or a cancel left them untouched.
const QString kUnpicked = QStringLiteral("Select file....");

// One on-screen slot: its number, the button that opens the dialog for it, the box that receives
// the chosen path, and the file name the dialog is expected to propose for it.
struct SlotCase {
    int slot; // as numbered on screen
    const char *picker;
    const char *pathBox;
    const char *defaultFileName;
};

// All four slots in screen order; the tests loop over every entry so that a button wired to the
// wrong box or kind fails in its own trace.
const SlotCase kSlots[] = {
    {1, "BitBtn1", "Edit1", "os.pr"},
    {2, "BitBtn3", "Edit2", "firmware.rs"},
    {3, "BitBtn5", "Edit3", "firmware.bk"},
    {4, "BitBtn7", "Edit4", "firmware.pr"},
};

// What the dialog showed when it came up.
struct DialogSeen {
    // Set by uitest::actWhenShown once the dialog comes up; the other fields stay empty when it is
    // false, so tests assert on it before reading them.
    bool shown = false;
    QString fileName;
    QString defaultSuffix;
    QString directory;
};

// Each test gets a fresh shown window; the dialog belongs to it and is destroyed with it.
class FirmwareSlots : public testing::Test {
protected:
    FirmwareSlots() { window.show(); }

    // Presses `picker`; once the dialog shows, notes what it shows and runs `act` in it.
    DialogSeen runPicker(const char *picker, std::function<void(QFileDialog &)> act) {
        DialogSeen seen;
        QFileDialog &dialog = window.fileDialog();
        // The hook is armed before the click, so it is in place when the dialog comes up as the
        // click is handled.
        uitest::actWhenShown(
            dialog,
            [&] {
                // QList::value(0) yields an empty string when nothing is selected, so an empty
                // selection gives an empty name instead of an out-of-range read.
                seen.fileName = QFileInfo(dialog.selectedFiles().value(0)).fileName();
                seen.defaultSuffix = dialog.defaultSuffix();
                seen.directory = dialog.directory().absolutePath();
                act(dialog);
            },
            seen.shown);
        // Callers read `seen` once this returns and expect the hook to have run by then.
        control<QPushButton>(window, picker)->click();
        return seen;
    }

    // Types `path` into the dialog's file name box, as a person would, and confirms.
    DialogSeen pickFile(const char *picker, const QString &path) {
        // The path is captured by value because the lambda runs later, inside the click.
        return runPicker(picker, [path](QFileDialog &dialog) {
            // The name box is found by its object name in Qt's own dialog, which is the one used
            // offscreen; an ASSERT here only leaves the lambda.
            auto *fileName = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(fileName, nullptr);
            fileName->setText(path);
            static_cast<QDialog &>(dialog).accept(); // QFileDialog's own accept()
        });
    }

    DialogSeen cancel(const char *picker) {
        // Rejecting closes the dialog with no file chosen, which must leave the slot's box as it
        // was.
        return runPicker(picker, [](QFileDialog &dialog) { dialog.reject(); });
    }

    QString makeFile(const QString &name) {
        // The file is written in the test's temporary folder so that it really exists; that folder
        // goes away when the fixture does.
        const QString path = QDir(folder.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("firmware");
        return QFileInfo(path).absoluteFilePath();
    }

    QString pathBoxText(const char *name) { return control<QLineEdit>(window, name)->text(); }

    // Declared before `window`, so the window and its dialog are destroyed before the folder is
    // removed.
    QTemporaryDir folder;
    // An empty port list: these tests need no serial port.
    TForm3 window{QList<serial::PortEntry>{}};
};

TEST_F(FirmwareSlots, ConfirmedFileGoesIntoItsOwnBoxOnly) {
    for (const SlotCase &slot : kSlots) {
        SCOPED_TRACE(slot.picker);
        // The dialog keeps its folder between picks, so each slot starts from the root, and every
        // box is reset, making each pass independent of the one before.
        window.fileDialog().setDirectory(QStringLiteral("/"));
        for (const SlotCase &other : kSlots)
            control<QLineEdit>(window, other.pathBox)->setText(kUnpicked);

        // The slot number in the name makes each picked path different, so a path landing in the
        // wrong box cannot match by chance.
        const QString picked = makeFile(QStringLiteral("picked-%1.bin").arg(slot.slot));
        const DialogSeen seen = pickFile(slot.picker, picked);

        ASSERT_TRUE(seen.shown);
        // The dialog proposes the slot's own default name even though a different file is then
        // typed and confirmed.
        EXPECT_EQ(seen.fileName, QString::fromLatin1(slot.defaultFileName));
        EXPECT_EQ(seen.defaultSuffix, QString::fromLatin1(slot.defaultFileName));
        // Only the picker's own box shows the path, written with the platform's native separators
        // (backslashes on Windows); every other box still shows kUnpicked.
        for (const SlotCase &other : kSlots)
            EXPECT_EQ(pathBoxText(other.pathBox),
                      other.slot == slot.slot ? QDir::toNativeSeparators(picked) : kUnpicked)
                << other.pathBox;
        // The kind held in this slot reports the same native path, as a std::string.
        EXPECT_EQ(window.firmwarePath(*loader::firmwareKindInSlot(slot.slot)),
                  QDir::toNativeSeparators(picked).toStdString());
    }
}

TEST_F(FirmwareSlots, CancelLeavesTheBoxAsItWas) {
    for (const SlotCase &slot : kSlots) {
        SCOPED_TRACE(slot.picker);
        // The first cancel runs with the box still at kUnpicked; the second runs after text typed
        // by hand, which a cancel must also keep.
        const DialogSeen first = cancel(slot.picker);
        ASSERT_TRUE(first.shown);
        EXPECT_EQ(first.fileName, QString::fromLatin1(slot.defaultFileName));
        EXPECT_EQ(pathBoxText(slot.pathBox), kUnpicked);

        control<QLineEdit>(window, slot.pathBox)->setText(QStringLiteral("typed by hand"));
        ASSERT_TRUE(cancel(slot.picker).shown);
        EXPECT_EQ(pathBoxText(slot.pathBox), QStringLiteral("typed by hand"));
    }
}

TEST_F(FirmwareSlots, TheDialogIsMadeAtTheFirstPickAndServesEveryPickAfter) {
    // Building the dialog looks up every icon it might show: the window starts without it.
    EXPECT_EQ(window.findChild<QFileDialog *>(), nullptr);
    ASSERT_TRUE(cancel("BitBtn1").shown);
    ASSERT_TRUE(cancel("BitBtn7").shown);
    // Two different pickers, one dialog: the second pick reused the one made at the first.
    EXPECT_EQ(window.findChildren<QFileDialog *>().size(), 1);
}

TEST_F(FirmwareSlots, DialogStartsAtTheRootShowingAllFiles) {
    QFileDialog &dialog = window.fileDialog();
    // Offscreen, as the tests run, that is Qt's own dialog.
    EXPECT_EQ(dialog.testOption(QFileDialog::DontUseNativeDialog),
              !ui::desktopFileDialogAllowed(QGuiApplication::platformName()));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    // Every filter contains "(*)", so no file is hidden because of its extension.
    for (const QString &filter : dialog.nameFilters())
        EXPECT_TRUE(filter.contains(QStringLiteral("(*)"))) << filter.toStdString();

    const DialogSeen seen = cancel("BitBtn1");
    ASSERT_TRUE(seen.shown);
#ifdef Q_OS_WIN
    // On Windows the root is a drive; comparing QDir objects avoids differences of case and
    // separators.
    EXPECT_EQ(QDir(seen.directory), QDir(QStringLiteral("c:/")));
#else
    EXPECT_EQ(seen.directory, QStringLiteral("/"));
#endif
}

// The empty platform name is included: it must give Qt's own dialog too.
TEST(FirmwareFileDialog, DesktopDialogOnlyOnPlatformsWithADesktop) {
    // Qt's own dialog where no desktop can show one; elsewhere Qt's platform theme decides.
    const struct {
        const char *platform;
        bool desktopDialog;
    } cases[] = {
        {"offscreen", false}, {"minimal", false}, {"linuxfb", false}, {"eglfs", false},
        {"vnc", false},       {"", false},        {"xcb", true},      {"wayland", true},
        {"windows", true},    {"cocoa", true},
    };
    for (const auto &platformCase : cases)
        EXPECT_EQ(ui::desktopFileDialogAllowed(QString::fromLatin1(platformCase.platform)),
                  platformCase.desktopDialog)
            << platformCase.platform;
}

TEST_F(FirmwareSlots, DialogKeepsItsFolderAcrossPickers) {
    const QString picked = makeFile(QStringLiteral("os-image.bin"));
    ASSERT_TRUE(pickFile("BitBtn1", picked).shown);

    // Slot 4's picker opens in the folder where slot 1's file was picked, yet it proposes its own
    // default name, and only Edit1 holds a path.
    const DialogSeen next = cancel("BitBtn7");
    ASSERT_TRUE(next.shown);
    EXPECT_EQ(QDir(next.directory), QDir(folder.path()));
    EXPECT_EQ(next.fileName, QStringLiteral("firmware.pr"));
    EXPECT_EQ(pathBoxText("Edit1"), QDir::toNativeSeparators(picked));
    EXPECT_EQ(pathBoxText("Edit4"), kUnpicked);
}

TEST_F(FirmwareSlots, NameOfAFileNotThereYetIsTakenAsTypedByHand) {
    // The slots take any path, as a hand-typed one; flashing reports a missing file.
    const QString absent = QDir(folder.path()).filePath(QStringLiteral("not-there.pr"));
    ASSERT_TRUE(pickFile("BitBtn3", absent).shown);
    EXPECT_EQ(pathBoxText("Edit2"), QDir::toNativeSeparators(absent));
}

} // namespace
