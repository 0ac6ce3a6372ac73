#pragma once

#include "loader/PortOperations.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace serial {

class DriverSettingsAccess;
class LowLatencyMode;
class MachineRegistry;

// The loader's serial port over QSerialPort. Line settings are fixed at 8 data bits, no
// parity, two stop bits, no flow control; only the port and the baud rate change. DTR and
// RTS are switched on after opening where the port has them, and so is the driver's
// low-latency mode, whose settings are put back as found at closing. Received bytes are
// counted exactly in totalReceived(). The first read, write or resource error closes the port
// once and emits portLost(); the port is not reopened by itself.
class CommPort final : public QObject, public loader::PortOperations {
    Q_OBJECT

public:
    static constexpr std::uint32_t kDefaultBaudRate = 128000; // replaced at every opening
    static constexpr qint64 kQueueSizeBytes = 8192;

    explicit CommPort(QObject *parent = nullptr);
    // Reaches the driver's settings through `driverSettings` instead of the platform's calls.
    explicit CommPort(std::unique_ptr<DriverSettingsAccess> driverSettings,
                      QObject *parent = nullptr);
    // And an FTDI adapter's latency timer in `registry` instead of the system's registry.
    CommPort(std::unique_ptr<DriverSettingsAccess> driverSettings,
             std::unique_ptr<MachineRegistry> registry, QObject *parent = nullptr);
    ~CommPort() override; // closes the port

    // The port to open: "COM3" on Windows, a device path such as "/dev/ttyUSB0" elsewhere.
    void setPortName(const QString &name);
    QString portName() const;
    std::uint32_t baudRate() const;

    // While the port is open: closes it and opens `name` at once with the same settings
    // (the byte count starts again at 0). When that opening fails the port stays closed
    // and `error` gets the system's reason. While closed: only sets the name.
    bool switchPort(const QString &name, QString &error);

    // loader::PortOperations
    void close() override;
    void setBaudRate(std::uint32_t bitsPerSecond) override;
    bool open(std::string &error) override;
    bool isOpen() const override;
    bool clearDeviceBuffers() override;
    void clearDeviceInput() override;
    void sendData(std::span<const std::uint8_t> bytes) override;
    bool read(std::uint8_t &byte) override;
    std::uint32_t totalReceived() const override;

signals:
    // Emitted once when an error of the device closed the port (for example an adapter
    // pulled out), with the port's name and the system's reason.
    void portLost(const QString &portName, const QString &reason);
    // Emitted when bytes have arrived (after totalReceived() has counted them).
    void bytesArrived();
    // Emitted at an opening when the port's FTDI adapter keeps a latency timer above 1 ms
    // that the program may not lower (the user is not an administrator): the transfer goes
    // on, slower. Once per port name in a run of the program, on the thread that opened it.
    void latencyTimerKept(const QString &portName, quint32 latencyTimerMs);

private:
    enum class State {
        Closed,
        Opening, // errors reported now are the opening's result
        Open,
        Writing, // bytes are being handed over: a resource error may mean a full queue
        Lost,    // the device is gone; closed at the next event pass, behaves as closed
    };
    class WritingScope;

    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    // Moves the bytes QSerialPort has buffered into the input queue, counting them.
    qint64 takeArrivedBytes();
    void switchLinesOn();
    void closeSerial(bool pushOutQueued);
    void dropInput();
    void finishLoss(std::uint64_t session, const QString &portName, const QString &reason);

    QSerialPort m_serial;
    std::unique_ptr<LowLatencyMode> m_lowLatency; // never null
    QString m_portName;
    QString m_openPortName; // the name the current opening used, for portLost()
    std::uint32_t m_baudRate = kDefaultBaudRate;
    std::uint32_t m_totalReceived = 0;
    // Received bytes not read yet: m_input[m_inputHead..] in arrival order.
    std::vector<std::uint8_t> m_input;
    std::size_t m_inputHead = 0;
    // Raised at every opening, so that a loss noticed in one opening is never reported
    // against a later one.
    std::uint64_t m_session = 0;
    State m_state = State::Closed;
};

} // namespace serial
