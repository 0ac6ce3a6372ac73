#pragma once

#include "loader/ConnectionEvents.h"
#include "loader/ConnectionHost.h"
#include "loader/ConnectionRequests.h"
#include "loader/FirmwareFile.h"
#include "loader/FirmwareKinds.h"
#include "loader/LoaderStates.h"
#include "loader/LoaderView.h"
#include "loader/PortOperations.h"
#include "loader/TickSource.h"
#include "loader/ViewPresenter.h"
#include "loader/WireProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loader {

// One connection: from a press of Connect until Disconnect. run() opens the port with
// retries, awaits the unit's boot announcement and then runs the state machine that
// carries out the window's requests, one step and one pass of window events per
// iteration. It returns when StopRequested is set, with the port closed.
//
// What happens is reported as ConnectionEvents; the connection draws nothing itself. All it
// changes is its own or in the ConnectionRequests given to it, so several connections, each with
// its own port and requests, can run at once on threads of their own.
//
// No step waits for the line: a step whose reply has not come yet does nothing, and the
// iteration's event pass then sleeps until something happens instead of spinning.
class Connection {
public:
    static constexpr std::uint32_t kOpenRetryMs = 50;
    // Longest sleep of an idle iteration; arriving bytes and clicks wake it sooner.
    static constexpr std::uint32_t kIdleWaitMs = 50;

    // The window's connection: its events are shown in `view` by a ViewPresenter.
    Connection(PortOperations &port, LoaderView &view, TickSource &ticks, FileSource &files,
               ConnectionRequests &requests);
    Connection(PortOperations &port, ConnectionHost &host, ConnectionEvents &events,
               TickSource &ticks, FileSource &files, ConnectionRequests &requests);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    void run();

private:
    bool tryOpen();
    void openingLoop();
    void announcementLoop();
    void mainLoop();
    void showStateAndReceived();
    void markReceived();
    std::uint32_t receivedSinceMark() const;

    // Carry out one step of LoaderState; each returns whether it did anything, so that an
    // iteration that changed nothing can sleep.
    bool announcementStep();
    bool step();
    bool answerBootMode();
    // A request: its command byte and the tail byte, handed to the port in one piece.
    void sendRequest(std::uint8_t command);
    bool reboot();
    bool startFile(const FirmwareKind &file);
    bool awaitFileEcho(const FirmwareKind &file);
    bool sendBlock(const FirmwareKind &file);
    bool awaitBlockAck(const FirmwareKind &file);
    bool finishFile(const FirmwareKind &file, bool written);
    void failFile(const FirmwareKind &file, FileOutcome outcome, std::string detail);
    void goTo(const FirmwareKind &file, states::FileStep step);

    std::optional<ViewPresenter> m_ownPresenter; // only for the window's connection
    PortOperations &m_port;
    ConnectionHost &m_host;
    ConnectionEvents &m_events;
    TickSource &m_ticks;
    FileSource &m_files;
    ConnectionRequests &m_requests;

    std::int32_t ConnectAttempts = 0;
    std::uint32_t ReceiveMark = 0;
    std::uint8_t ReplyByte = 0;
    wire::Block BlockBuffer{};
    std::uint8_t BlockChecksum = 0;
    std::uint32_t TransferStartTicks = 0;

    // The file in hand, loaded whole at its start.
    std::optional<std::vector<std::uint8_t>> m_loadedFile;
    std::uint64_t m_readPosition = 0;
    // Why the file in hand failed, told when its turn ends.
    FileOutcome m_failure = FileOutcome::NotLoaded;
    std::string m_failureDetail;
    std::string m_lastOpenError;

    std::size_t m_announcementBytesRead = 0;
    // The acknowledgement byte has been read in this state and its checksum byte is still
    // to come.
    std::optional<std::int32_t> m_checksumPendingIn;
};

} // namespace loader
