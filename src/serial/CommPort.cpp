#include "serial/CommPort.h"

#include "serial/DeviceLoss.h"
#include "serial/DirectWrite.h"
#include "serial/DriverSettings.h"
#include "serial/FtdiLatencyTimer.h"
#include "serial/LowLatencyMode.h"
#include "serial/PortList.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

namespace serial {

namespace {

const char *const kNoPortSelected = "No port selected";
const char *const kUnsupportedBaudRate = "Unsupported baud rate";

} // namespace

// Marks the port as writing while bytes are handed to the driver, unless the device is found
// gone meanwhile.
class CommPort::WritingScope {
public:
    explicit WritingScope(State &state) : m_state(state), m_before(state) {
        if (m_state != State::Lost)
            m_state = State::Writing;
    }
    ~WritingScope() {
        if (m_state == State::Writing)
            m_state = m_before;
    }
    WritingScope(const WritingScope &) = delete;
    WritingScope &operator=(const WritingScope &) = delete;

private:
    State &m_state;
    const State m_before;
};

CommPort::CommPort(QObject *parent) : CommPort(makePlatformDriverSettingsAccess(), parent) {}

CommPort::CommPort(std::unique_ptr<DriverSettingsAccess> driverSettings, QObject *parent)
    : CommPort(std::move(driverSettings), makePlatformRegistry(), parent) {}

CommPort::CommPort(std::unique_ptr<DriverSettingsAccess> driverSettings,
                   std::unique_ptr<MachineRegistry> registry, QObject *parent)
    : QObject(parent), m_serial(this), m_lowLatency(std::make_unique<LowLatencyMode>(
                                           std::move(driverSettings), std::move(registry))),
      m_portName(defaultPortName()) {
    m_input.reserve(static_cast<std::size_t>(kQueueSizeBytes));
    connect(&m_serial, &QSerialPort::readyRead, this, &CommPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &CommPort::onErrorOccurred);
}

CommPort::~CommPort() {
    close();
    disconnect(&m_serial, nullptr, this, nullptr);
}

void CommPort::setPortName(const QString &name) {
    m_portName = name;
}

QString CommPort::portName() const {
    return m_portName;
}

std::uint32_t CommPort::baudRate() const {
    return m_baudRate;
}

bool CommPort::switchPort(const QString &name, QString &error) {
    if (!isOpen()) {
        setPortName(name);
        return true;
    }
    close();
    setPortName(name);
    std::string reason;
    if (open(reason))
        return true;
    error = QString::fromStdString(reason);
    return false;
}

void CommPort::close() {
    // A port whose device is gone has nothing left to push out.
    closeSerial(m_state != State::Lost);
}

void CommPort::setBaudRate(std::uint32_t bitsPerSecond) {
    m_baudRate = bitsPerSecond;
}

bool CommPort::open(std::string &error) {
    close();
    if (m_portName.isEmpty()) {
        error = kNoPortSelected;
        return false;
    }
    if (m_baudRate == 0 ||
        m_baudRate > static_cast<std::uint32_t>(std::numeric_limits<qint32>::max())) {
        error = std::string(kUnsupportedBaudRate) + " " + std::to_string(m_baudRate);
        return false;
    }

    // A loss of the previous opening still to be reported is dropped: this is a new start.
    ++m_session;
    m_totalReceived = 0;
    dropInput();

    m_serial.setPortName(m_portName);
    m_serial.setBaudRate(static_cast<qint32>(m_baudRate));
    m_serial.setDataBits(QSerialPort::Data8);
    m_serial.setParity(QSerialPort::NoParity);
    m_serial.setStopBits(QSerialPort::TwoStop);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);

    // The adapter's driver reads its latency timer as the port opens.
    const FtdiLatencyLowering::Outcome adapterTimer = m_lowLatency->lowerAdapterTimer(m_portName);
    m_state = State::Opening;
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_state = State::Closed;
        m_lowLatency->restoreAdapterTimer();
        error = m_serial.errorString().toStdString();
        return false;
    }
    switchLinesOn();
    m_lowLatency->switchOn(m_serial.handle());
    m_state = State::Open;
    m_serial.clearError();
    m_openPortName = m_portName;
    if (adapterTimer == FtdiLatencyLowering::Outcome::Refused && firstLatencyNoticeFor(m_portName))
        emit latencyTimerKept(m_portName, m_lowLatency->adapterTimerFoundMs());
    return true;
}

bool CommPort::isOpen() const {
    return (m_state == State::Open || m_state == State::Writing) && m_serial.isOpen();
}

bool CommPort::clearDeviceBuffers() {
    if (!isOpen())
        return false;
    dropInput();
    return m_serial.clear(QSerialPort::AllDirections) && isOpen();
}

void CommPort::clearDeviceInput() {
    if (!isOpen())
        return;
    dropInput();
    m_serial.clear(QSerialPort::Input);
}

void CommPort::sendData(std::span<const std::uint8_t> bytes) {
    if (!isOpen() || bytes.empty())
        return;
    const WritingScope writing(m_state);
    const auto rest = bytes.subspan(direct_write::handOver(m_serial, bytes));
    if (rest.empty())
        return;
    m_serial.write(reinterpret_cast<const char *>(rest.data()), static_cast<qint64>(rest.size()));
    // Hands the bytes to the driver now rather than at the next event pass; flush() does not
    // wait for the line.
    m_serial.flush();
}

bool CommPort::read(std::uint8_t &byte) {
    if (!isOpen() || m_inputHead == m_input.size())
        return false;
    byte = m_input[m_inputHead++];
    return true;
}

std::uint32_t CommPort::totalReceived() const {
    return m_totalReceived;
}

void CommPort::onReadyRead() {
    if (m_state == State::Lost)
        return;
    if (takeArrivedBytes() > 0)
        emit bytesArrived();
}

qint64 CommPort::takeArrivedBytes() {
    const qint64 available = m_serial.bytesAvailable();
    if (available <= 0)
        return 0;

    if (m_inputHead == m_input.size()) {
        m_input.clear();
        m_inputHead = 0;
    } else if (m_inputHead >= static_cast<std::size_t>(kQueueSizeBytes)) {
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(m_inputHead));
        m_inputHead = 0;
    }

    const std::size_t queued = m_input.size();
    m_input.resize(queued + static_cast<std::size_t>(available));
    const qint64 taken = std::max<qint64>(
        0, m_serial.read(reinterpret_cast<char *>(m_input.data() + queued), available));
    m_input.resize(queued + static_cast<std::size_t>(taken));
    m_totalReceived += static_cast<std::uint32_t>(taken); // wraps at 2^32 by design
    return taken;
}

void CommPort::onErrorOccurred(QSerialPort::SerialPortError error) {
    // Errors while opening are the opening's result; DTR and RTS refused by a port without
    // modem lines (a pseudo-terminal) are no fault.
    if (!isOpen() || !device_loss::meansDeviceGone(error))
        return;
    if (m_state == State::Writing && error == QSerialPort::ResourceError &&
        device_loss::outputQueueMerelyFull(m_serial))
        return; // the bytes stay queued and go out when the line takes them

    // Closing here would delete the notifier that is reporting the error, so the port is
    // closed at the next event pass; until then it reads and sends nothing.
    m_state = State::Lost;
    device_loss::stopWatching(m_serial);
    dropInput();
    QMetaObject::invokeMethod(
        this,
        [this, session = m_session, name = m_openPortName,
         reason = device_loss::lossReason(m_serial, error)] { finishLoss(session, name, reason); },
        Qt::QueuedConnection);
}

void CommPort::finishLoss(std::uint64_t session, const QString &portName, const QString &reason) {
    if (session != m_session || m_state != State::Lost)
        return; // reopened meanwhile: the loss belongs to an opening that is over
    closeSerial(false);
    m_state = State::Closed;
    emit portLost(portName, reason);
}

void CommPort::switchLinesOn() {
    // Refusals (no modem lines) are ignored: the port works without them.
    m_serial.setDataTerminalReady(true);
    m_serial.setRequestToSend(true);
}

void CommPort::closeSerial(bool pushOutQueued) {
    if (!m_serial.isOpen()) {
        m_lowLatency->forget(); // its handle is gone with it
        m_lowLatency->restoreAdapterTimer();
        return;
    }
    if (pushOutQueued) {
        // A last request queued just before closing (the reboot request) must not be lost;
        // flush() hands over what the driver takes without waiting for the line.
        const WritingScope writing(m_state);
        m_serial.flush();
    }
    // Through the handle, so before it closes; a device that is gone refuses, which is fine.
    m_lowLatency->restore();
    if (m_state != State::Lost)
        m_state = State::Closed; // a loss noticed while pushing out is still reported
    m_serial.close();
    // Lowered before the opening, put back after the closing: the driver reads it on opening.
    m_lowLatency->restoreAdapterTimer();
    dropInput();
}

void CommPort::dropInput() {
    m_input.clear();
    m_inputHead = 0;
}

} // namespace serial
