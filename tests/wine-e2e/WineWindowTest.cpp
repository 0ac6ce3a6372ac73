// The window built for Windows, under wine, on COM ports that wine maps to simulated units on
// Linux pseudo-terminals. The Linux side (wine_e2e.py) starts the units, names the ports,
// runs one test here and then checks what the units received.

#include "WineSetup.h"

#include "../e2e/WindowDriver.h"

#include "loader/LoaderStates.h"
#include "serial/FtdiLatencyTimer.h"
#include "serial/MachineRegistry.h"

#include <QComboBox>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace std::chrono_literals;
using wine_e2e::wineSetup;
namespace states = loader::states;

// The slot each file goes into, as numbered on screen.
struct FirmwareSlot {
    int slot;
    const char *name;
};
const FirmwareSlot kSlots[] = {
    {1, "os.pr"},
    {2, "firmware.rs"},
    {3, "firmware.bk"},
    {4, "firmware.pr"},
};

// Whether the unit's transcript holds a reboot request from the loader. The request is its
// last message, so the end of the file is enough.
bool unitRecordedReboot() {
    QFile transcript(wineSetup().unitOutput + QStringLiteral("\\transcript.jsonl"));
    if (!transcript.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kTailBytes = 4096;
    transcript.seek(qMax<qint64>(0, transcript.size() - kTailBytes));
    return transcript.readAll().contains(R"("dir":"in","kind":"reboot")");
}

TEST(WineWindow, ConnectsWritesTheFourFilesAndReboots) {
    ASSERT_FALSE(wineSetup().port.isEmpty()) << "run by wine_e2e.py, which passes --port";
    e2e::WindowDriver window;
    window.form.commPort().setPortName(wineSetup().port);
    for (const FirmwareSlot &file : kSlots)
        window.setPath(file.slot,
                       (wineSetup().filesFolder + u'\\' + QLatin1String(file.name)).toStdString());

    window.then(
        "boot mode", [&] { return window.state() == states::kReady; },
        [&] { window.form.Button1Click(); });
    window.then(
        "the four files sent",
        [&] {
            return window.state() == states::kIdle &&
                   window.form.panelShowed(1, "File firmware.bk written");
        },
        [&] { window.form.BitBtn9Click(); });
    window.then("the unit's reboot request", unitRecordedReboot);
    window.connect(90s); // within the time wine_e2e.py gives the program, so that it says why

    if (::testing::Test::HasFailure()) {
        for (const auto &[panel, text] : window.form.panelLog)
            std::printf("panel %d: %s\n", panel, text.c_str());
    }

    for (const FirmwareSlot &file : kSlots) {
        // The status names the file by what follows the path's last backslash.
        EXPECT_TRUE(window.form.panelShowed(1, std::string("File ") + file.name + " written"))
            << file.name;
    }
    EXPECT_FALSE(window.form.commPort().isOpen());
    EXPECT_FALSE(e2e::closeMessageBoxes()) << "no message box";
}

// The port's FTDI adapter entry, made by wine_e2e.py at the driver's 16 ms: 1 ms while the
// window has the port open, its own value again after Disconnect.
TEST(WineWindow, DisconnectPutsTheAdaptersLatencyTimerBack) {
    ASSERT_FALSE(wineSetup().port.isEmpty()) << "run by wine_e2e.py, which passes --port";
    const QString port = wineSetup().port;
    const auto latencyNow = [&] {
        return serial::ftdiLatencyTimerMs(*serial::makePlatformRegistry(), port);
    };
    const std::optional<std::uint32_t> before = latencyNow();
    ASSERT_TRUE(before.has_value()) << "no adapter entry for " << port.toStdString();
    e2e::WindowDriver window;
    window.form.commPort().setPortName(port);
    std::optional<std::uint32_t> whileOpen;
    // Disconnect is pressed after the last step.
    window.then(
        "boot mode", [&] { return window.state() == states::kReady; },
        [&] { whileOpen = latencyNow(); });
    window.connect(90s);

    std::printf("%s: LatencyTimer %u before Connect, %u in boot mode, %u after Disconnect\n",
                qPrintable(port), *before, whileOpen.value_or(0), latencyNow().value_or(0));
    EXPECT_EQ(*before, 16u);
    EXPECT_EQ(whileOpen, 1u);
    EXPECT_EQ(latencyNow(), *before);
    EXPECT_FALSE(window.form.commPort().isOpen());
    EXPECT_FALSE(e2e::closeMessageBoxes()) << "no message box";
}

TEST(WineWindow, ListsTheComPortsByNumberAndStartsOnCom3) {
    ASSERT_FALSE(wineSetup().expectedPorts.isEmpty())
        << "run by wine_e2e.py, which passes --expect-ports";
    TForm3 window; // with the ports present now
    const auto *box = window.findChild<QComboBox *>(QStringLiteral("nrDeviceBox1"));
    ASSERT_NE(box, nullptr);

    // "COMn (description)", or the name alone.
    static const QRegularExpression kEntry(QStringLiteral(R"(^COM(\d+)(?: \(.+\))?$)"));
    QStringList names;
    int previousNumber = 0;
    for (int i = 0; i < box->count(); ++i) {
        const QString text = box->itemText(i);
        const QRegularExpressionMatch match = kEntry.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int number = match.captured(1).toInt();
        EXPECT_GT(number, previousNumber) << "ascending port numbers: " << text.toStdString();
        previousNumber = number;
        names.append(QStringLiteral("COM") + match.captured(1));
    }
    for (const QString &port : wineSetup().expectedPorts)
        EXPECT_TRUE(names.contains(port)) << port.toStdString() << " is listed";

    ASSERT_GE(box->currentIndex(), 0);
    EXPECT_EQ(names[box->currentIndex()], QStringLiteral("COM3"));
    EXPECT_EQ(window.commPort().portName(), QStringLiteral("COM3"));
}

} // namespace
