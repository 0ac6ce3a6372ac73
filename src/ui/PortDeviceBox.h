#pragma once

#include "serial/PortList.h"

#include <QComboBox>
#include <QList>
#include <QString>

#include <functional>

namespace ui {

// The port drop-down: the ports present, in their order, each shown as "name (description)"
// or the name alone. The list is read again from its source each time it is opened, so an
// adapter plugged in after start-up can be chosen; the port shown stays shown, and the port
// in use stays listed while it is in use, also after its device has vanished.
class PortDeviceBox final : public QComboBox {
    Q_OBJECT

public:
    using PortSource = std::function<QList<serial::PortEntry>()>;
    // The name of the port in use (open, or held by a running connection), or an empty text.
    using PortInUse = std::function<QString()>;

    explicit PortDeviceBox(PortSource ports, PortInUse portInUse, QWidget *parent = nullptr);

    // The port name of entry `index`, or an empty text outside the list.
    QString portNameAt(int index) const;
    // Shows the entry of port `name`; with no such entry nothing is shown, until the port
    // is listed again.
    void showPort(const QString &name);
    // Reads the list from the source again (as opening it does).
    void refreshPorts();

    void showPopup() override;

signals:
    // The user chose an entry (also the one already shown).
    void portChosen(const QString &name);

private:
    void fill(const QList<serial::PortEntry> &entries);

    PortSource m_ports;
    PortInUse m_portInUse;
    QList<serial::PortEntry> m_entries; // as listed now
    QString m_shownPort;                // the port chosen or given to showPort()
};

} // namespace ui
