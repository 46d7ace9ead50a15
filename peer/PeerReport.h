// Where the peer threads' messages go: the standard output, and the user
// interface for failures that ended or broke off an operation.
#pragma once

#include "peer/PeerEvents.h"

#include <string>

// Prints text to the standard output as it is.
void PrintPeerText(const char* text);
// Prints a failure's text (with a line end) and hands it to events.
void ReportPeerFailure(PeerEvents* events, const std::string& text);
