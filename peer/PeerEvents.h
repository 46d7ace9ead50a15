// What the peer threads hand to the user interface besides the settings
// record's queues. Called on the network threads; an implementation passes
// the event on to the user-interface thread.
#pragma once

#include <string>

class PeerEvents {
public:
    virtual ~PeerEvents() = default;

    // A chat text arrived (called on the receive loop's thread). The loop
    // handles no other datagram until this returns, so the received-message
    // dialog may be shown modally from here; an implementation that waits
    // for the dialog must give up once the client's StopRequested() is true.
    virtual void OnChatText(const std::u16string& text) { (void)text; }

    // A network or database failure that a thread caught (the message text).
    virtual void OnError(const std::string& message) { (void)message; }
};
