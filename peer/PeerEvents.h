// What the peer threads hand to the user interface besides the settings
// record's queues. Called on the network threads; an implementation passes
// the event on to the user-interface thread.
#pragma once

#include "peer/PeerSocket.h"

#include <string>

// A chat text and the listed user it came from.
struct ReceivedChat {
    std::u16string text;
    std::string senderName;  // UTF-8, as the user is listed
    PeerEndpoint from;
};

class PeerEvents {
public:
    virtual ~PeerEvents() = default;

    // A chat text arrived (called on the receive loop's thread). The loop
    // handles no other datagram until this returns, so the received-message
    // dialog may be shown modally from here; an implementation that waits
    // for the dialog must give up once the client is being stopped.
    virtual void OnChatText(const ReceivedChat& chat) { (void)chat; }

    // A network or database failure that a thread caught (the message text).
    virtual void OnError(const std::string& message) { (void)message; }
};
