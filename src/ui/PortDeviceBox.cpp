/*
 * Keeps the combo box's items and m_entries as the same list, with each item's data being its port
 * name. Both are rebuilt only when a freshly read list differs by name or description. Choices by
 * the user and showPort set m_shownPort, which is selected again after every rebuild.
 */
#include "ui/PortDeviceBox.h"

#include <algorithm>

namespace ui {

namespace {

bool sameEntries(const QList<serial::PortEntry> &a, const QList<serial::PortEntry> &b) {
    // Lists of different lengths never compare equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const serial::PortEntry &x, const serial::PortEntry &y) {
                          return x.name == y.name && x.description == y.description;
                      });
}

} // namespace

PortDeviceBox::PortDeviceBox(PortSource ports, PortInUse portInUse, QWidget *parent)
    : QComboBox(parent), m_ports(std::move(ports)), m_portInUse(std::move(portInUse)) {
    fill(m_ports());
    // Nothing is shown until showPort or a choice.
    setCurrentIndex(-1);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString name = portNameAt(index);
        // An index outside the list gives an empty name and no signal.
        if (name.isEmpty())
            return;
        m_shownPort = name;
        emit portChosen(name);
    });
}

QString PortDeviceBox::portNameAt(int index) const {
    if (index < 0 || index >= count())
        return {};
    return itemData(index).toString();
}

void PortDeviceBox::showPort(const QString &name) {
    m_shownPort = name;
    setCurrentIndex(findData(name));
}

void PortDeviceBox::showPopup() {
    refreshPorts();
    QComboBox::showPopup();
}

void PortDeviceBox::refreshPorts() {
    QList<serial::PortEntry> entries = m_ports();
    const QString inUse = m_portInUse ? m_portInUse() : QString();
    const auto named = [&inUse](const serial::PortEntry &entry) { return entry.name == inUse; };
    const auto listedBefore = std::find_if(m_entries.cbegin(), m_entries.cend(), named);
    // Only a port listed before can be kept. It goes before the first entry whose name sorts
    // naturally after it, so with COM3 in use and gone, COM1, COM4 become COM1, COM3, COM4.
    if (!inUse.isEmpty() && std::none_of(entries.cbegin(), entries.cend(), named) &&
        listedBefore != m_entries.cend()) {
        // The device of the port in use has gone: it stays listed, in its place, as it was.
        const auto place = std::find_if(entries.cbegin(), entries.cend(),
                                        [&inUse](const serial::PortEntry &entry) {
                                            return serial::naturalLess(inUse, entry.name);
                                        });
        entries.insert(place, *listedBefore);
    }
    // An unchanged list is left alone, keeping the box as it is while it opens.
    if (sameEntries(entries, m_entries))
        return;
    fill(entries);
    // With the shown port no longer listed this selects nothing.
    setCurrentIndex(findData(m_shownPort));
}

void PortDeviceBox::fill(const QList<serial::PortEntry> &entries) {
    // Filling the list changes the entry shown but is no choice of the user's: activated()
    // is not emitted.
    clear();
    for (const serial::PortEntry &entry : entries)
        addItem(serial::entryText(entry), entry.name);
    m_entries = entries;
}

} // namespace ui
