// Where the peer threads' messages go: the standard output, and the user
// interface for failures that ended or broke off an operation. Every peer
// thread (client, receive loop, server, messenger) ends its work on a failure
// through GuardPeerWork, so each failure is printed and reported one way.
#pragma once

#include "peer/PeerEvents.h"

#include <string>
#include <utility>

// Prints text to the standard output as it is.
void PrintPeerText(const char* text);
// Prints a failure's text (with a line end) and hands it to events.
void ReportPeerFailure(PeerEvents* events, const std::string& text);

// What a failure ends.
enum class PeerFailure {
    EndsThread,     // every failure is printed and reported
    DropsDatagram,  // a protocol failure (peer::Exception) is only printed; others are reported
};

// Inside a catch block: prints or reports the exception in flight as mode says.
void ReportCaughtPeerFailure(PeerEvents* events, PeerFailure mode);

// Runs work; false when it threw, after the failure was printed or reported.
template <class Work>
bool GuardPeerWork(PeerEvents* events, PeerFailure mode, Work&& work) {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        ReportCaughtPeerFailure(events, mode);
        return false;
    }
}
