// The port drop-down: the ports it was given, the default port at start, a choice that sets
// the port of the closed serial port, and the list read again at each opening.

#include "WindowProbe.h"

#include "serial/PortList.h"
#include "ui/PortDeviceBox.h"
#include "ui/Unit3.h"

#ifdef Q_OS_LINUX
#include "../serial/PseudoTerminal.h"

#include <QFile>

#include <unistd.h>
#endif

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using uitest::control;

QStringList entriesOf(const QComboBox &box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i)
        texts.append(box.itemText(i));
    return texts;
}

const QList<serial::PortEntry> kThreePorts{
    {QStringLiteral("/dev/ttyS0"), QString()},
    {serial::defaultPortName(), QStringLiteral("16550A")},
    {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART")},
};

TEST(PortDropDown, ListsTheGivenPortsInOrderAndStartsOnTheDefaultPort) {
    TForm3 window(kThreePorts);
    auto *box = control<QComboBox>(window, "nrDeviceBox1");
    EXPECT_EQ(entriesOf(*box),
              (QStringList{QStringLiteral("/dev/ttyS0"), serial::defaultPortName() + " (16550A)",
                           QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)")}));
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(window.commPort().portName(), serial::defaultPortName());
}

TEST(PortDropDown, WithoutTheDefaultPortShowsNothingAndKeepsTheDefault) {
    struct Case {
        const char *what;
        QList<serial::PortEntry> ports;
    };
    const Case cases[] = {
        {"no port present", {}},
        {"other ports only", {{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("CP2102")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TForm3 window(c.ports);
        auto *box = control<QComboBox>(window, "nrDeviceBox1");
        EXPECT_EQ(box->count(), c.ports.size());
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(window.commPort().portName(), serial::defaultPortName());
    }
}

TEST(PortDropDown, ChoosingAnEntryWhileClosedSetsThePortName) {
    TForm3 window(kThreePorts);
    window.show();
    auto *box = control<QComboBox>(window, "nrDeviceBox1");
    ASSERT_FALSE(window.commPort().isOpen());

    QTest::keyClick(box, Qt::Key_Down); // the entry below the default port
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(window.commPort().portName(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_FALSE(window.commPort().isOpen()) << "choosing must not open a closed port";

    QTest::keyClick(box, Qt::Key_Home);
    EXPECT_EQ(window.commPort().portName(), QStringLiteral("/dev/ttyS0"));
    EXPECT_TRUE(uitest::shownMessageBoxes(window).isEmpty());
}

// Opens the list as a click does, and closes it again.
void openList(QComboBox &box) {
    box.showPopup();
    box.hidePopup();
}

void choose(QComboBox &box, const QString &name) {
    const int index = box.findData(name);
    ASSERT_GE(index, 0) << name.toStdString() << " is not listed";
    box.setCurrentIndex(index);
    emit box.activated(index);
}

// A window whose ports are those in `present`, which the test changes, and whose connection
// is a script run from inside Button8Click.
class PortsComingAndGoing : public TForm3 {
public:
    // The ports come in natural order of their names, as the system's list gives them.
    explicit PortsComingAndGoing(const QList<serial::PortEntry> &present)
        : TForm3([&present] {
              QList<serial::PortEntry> listed = present;
              std::sort(listed.begin(), listed.end(), [](const auto &a, const auto &b) {
                  return serial::naturalLess(a.name, b.name);
              });
              return listed;
          }) {}
    std::function<void()> duringConnection;

protected:
    void runConnection() override { duringConnection(); }
};

const serial::PortEntry kUsb1{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("CP2102")};
const QString kS0 = QStringLiteral("/dev/ttyS0");
const QString kDefault = serial::defaultPortName() + " (16550A)";
const QString kUsb0 = QStringLiteral("/dev/ttyUSB0 (FT232R USB UART)");

// Entries in the list's order: by the port's name, as the system's ports are named (the
// default port is COM3 on Windows and sorts after the /dev names there).
QStringList inListOrder(QStringList entries) {
    const auto nameOf = [](const QString &entry) { return entry.section(QLatin1Char(' '), 0, 0); };
    std::sort(entries.begin(), entries.end(), [&](const QString &a, const QString &b) {
        return serial::naturalLess(nameOf(a), nameOf(b));
    });
    return entries;
}

TEST(PortDropDown, EachOpeningListsThePortsPresentThenAndKeepsTheChosenOne) {
    struct Case {
        const char *what;
        const char *chosen; // empty: the default port, as at start
        bool inUse;         // a connection runs on the chosen port while the list changes
        QList<serial::PortEntry> after;
        QStringList listed;
        QString shown; // empty: no entry shown
        QStringList listedOnceClosed;
    };
    const QList<serial::PortEntry> withoutUsb0{kThreePorts[0], kThreePorts[1]};
    const QStringList threePlusOne{kS0, kDefault, kUsb0, "/dev/ttyUSB1 (CP2102)"};
    const Case cases[] = {
        {"a port plugged in", "", false, kThreePorts + QList{kUsb1}, threePlusOne, kDefault,
         threePlusOne},
        {"a port unplugged", "", false, withoutUsb0, {kS0, kDefault}, kDefault, {kS0, kDefault}},
        {"the chosen port unplugged while closed",
         "/dev/ttyUSB0",
         false,
         withoutUsb0,
         {kS0, kDefault},
         "",
         {kS0, kDefault}},
        {"the chosen port unplugged while in use",
         "/dev/ttyUSB0",
         true,
         withoutUsb0,
         {kS0, kDefault, kUsb0},
         kUsb0,
         {kS0, kDefault}},
        {"the port in use listed among new ones",
         "/dev/ttyUSB0",
         true,
         {kThreePorts[1], kUsb1},
         {kDefault, kUsb0, "/dev/ttyUSB1 (CP2102)"},
         kUsb0,
         {kDefault, "/dev/ttyUSB1 (CP2102)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<serial::PortEntry> present = kThreePorts;
        PortsComingAndGoing window(present);
        window.show();
        auto *box = control<QComboBox>(window, "nrDeviceBox1");
        const QString chosen =
            *c.chosen ? QString::fromLatin1(c.chosen) : serial::defaultPortName();
        if (*c.chosen)
            choose(*box, chosen);

        const auto changeAndOpen = [&] {
            present = c.after;
            openList(*box);
            EXPECT_EQ(entriesOf(*box), inListOrder(c.listed));
            EXPECT_EQ(box->currentText(), c.shown);
            openList(*box);
            EXPECT_EQ(entriesOf(*box), inListOrder(c.listed))
                << "a second opening changed the list";
        };
        if (c.inUse) {
            window.duringConnection = changeAndOpen;
            window.Button8Click();
        } else {
            changeAndOpen();
        }
        EXPECT_EQ(window.commPort().portName(), chosen) << "the port to open changed";

        openList(*box); // the connection has ended: what is gone leaves the list
        EXPECT_EQ(entriesOf(*box), inListOrder(c.listedOnceClosed));

        present = kThreePorts; // the chosen port comes back: it is shown again
        openList(*box);
        EXPECT_EQ(box->currentIndex(), box->findData(chosen));
        EXPECT_TRUE(uitest::shownMessageBoxes(window).isEmpty());
    }
}

#ifdef Q_OS_LINUX

// A symlink to a pseudo-terminal directly under /dev, as a network bridge makes one, removed
// when the test ends.
class DevLink {
public:
    explicit DevLink(const QString &target)
        : m_path(QStringLiteral("/dev/ttyDropDown%1").arg(::getpid())) {
        QFile::remove(m_path);
        m_made = QFile::link(target, m_path);
    }
    ~DevLink() { remove(); }
    void remove() { QFile::remove(m_path); }
    bool made() const { return m_made; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    bool m_made = false;
};

TEST(PortDropDown, APortLinkMadeUnderDevAfterStartIsListedAtTheNextOpening) {
    serial::test::PseudoTerminal line;
    ASSERT_TRUE(line.isOpen());
    TForm3 window; // the ports present on this computer
    window.show();
    auto *box = control<QComboBox>(window, "nrDeviceBox1");

    DevLink link(line.slavePath());
    if (!link.made())
        GTEST_SKIP() << "no right to make a link under /dev";
    const QString entry = link.path() + " (pseudo-terminal)";
    EXPECT_FALSE(entriesOf(*box).contains(entry)) << "listed before the list was opened";
    openList(*box);
    ASSERT_TRUE(entriesOf(*box).contains(entry));

    choose(*box, link.path());
    ASSERT_EQ(window.commPort().portName(), link.path());
    std::string error;
    ASSERT_TRUE(window.commPort().open(error)) << error;
    link.remove();
    openList(*box);
    EXPECT_TRUE(entriesOf(*box).contains(entry)) << "the open port left the list";
    EXPECT_EQ(box->currentText(), entry);

    window.commPort().close();
    openList(*box);
    EXPECT_FALSE(entriesOf(*box).contains(entry));
    EXPECT_EQ(box->currentIndex(), -1);
}

#endif

} // namespace
