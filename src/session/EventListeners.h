/*
 * Fans a connection's events out to listeners held by raw pointer. The dispatcher does not own
 * them, so each listener must outlive it. Every override forwards its arguments unchanged through
 * one member-pointer template. Listeners are called in the order the constructor got them,
 * followed by those added later.
 */
#pragma once

#include "loader/ConnectionEvents.h"

#include <initializer_list>
#include <vector>

namespace session {

// Hands each of a connection's events to several listeners, in the order given.
class EventListeners final : public loader::ConnectionEvents {
public:
    EventListeners(std::initializer_list<loader::ConnectionEvents *> listeners)
        : m_listeners(listeners) {}

    // Appends after the constructor's listeners; a listener added twice receives each event twice.
    void add(loader::ConnectionEvents &listener) { m_listeners.push_back(&listener); }

    void connectionStarted() override { each(&ConnectionEvents::connectionStarted); }
    void openingFailed(std::int32_t attempts, const std::string &reason) override {
        each(&ConnectionEvents::openingFailed, attempts, reason);
    }
    void openingEnded(bool opened) override { each(&ConnectionEvents::openingEnded, opened); }
    void passStarted(std::int32_t state, std::uint32_t totalReceived) override {
        each(&ConnectionEvents::passStarted, state, totalReceived);
    }
    void bootModeAnswered() override { each(&ConnectionEvents::bootModeAnswered); }
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override {
        each(&ConnectionEvents::fileStarted, path, command, sizeBytes);
    }
    void blockSent(std::uint64_t position) override {
        each(&ConnectionEvents::blockSent, position);
    }
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override {
        each(&ConnectionEvents::blockAcknowledged, position, bytesPerSecond);
    }
    void fileNotLoaded(const std::string &path, loader::FileOutcome outcome,
                       const std::string &detail) override {
        each(&ConnectionEvents::fileNotLoaded, path, outcome, detail);
    }
    void fileEnded(const std::string &path, loader::FileOutcome outcome,
                   const std::string &detail) override {
        each(&ConnectionEvents::fileEnded, path, outcome, detail);
    }
    void rebootRequested() override { each(&ConnectionEvents::rebootRequested); }
    void connectionEnded() override { each(&ConnectionEvents::connectionEnded); }

private:
    // Takes a pointer to a ConnectionEvents member and calls it on each listener in turn with the
    // same arguments, passed by const reference so that strings are not copied for each listener.
    template<typename Event, typename... Args> void each(Event event, const Args &...args) {
        for (loader::ConnectionEvents *listener : m_listeners)
            (listener->*event)(args...);
    }

    // Non-owning; the order here is the delivery order.
    std::vector<loader::ConnectionEvents *> m_listeners;
};

} // namespace session
