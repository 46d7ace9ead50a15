/*
 * Prints a failure as one line on the standard output and, where the failure calls for it, passes
 * its text to events, after a rethrow has sorted the exception by type.
 */
#include "peer/PeerReport.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerProtocol.h"

#include <cstdio>
#include <exception>

void PrintPeerText(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void ReportPeerFailure(PeerEvents* events, const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    PrintPeerText(line.c_str());
    if (events != nullptr) {
        // What OnError throws stops here, so reporting a failure cannot start a second one in the
        // reporting thread.
        try {
            events->OnError(text);
        } catch (...) {
        }
    }
}

void ReportCaughtPeerFailure(PeerEvents* events, PeerFailure mode) {
    try {
        // Rethrows the exception in flight; with none in flight this would end the program through
        // std::terminate.
        throw;
    } catch (const peer::Exception& e) {
        if (mode == PeerFailure::EndsThread) {
            ReportPeerFailure(events, e.Text());
        } else {
            std::string line = e.Text();
            if (line.empty() || line.back() != '\n') line += '\n';
            PrintPeerText(line.c_str());
        }
    } catch (const CppSQLite3Exception& e) {
        ReportPeerFailure(events, e.ErrorMessage());
    } catch (const std::exception& e) {
        ReportPeerFailure(events, e.what());
    } catch (...) {
        ReportPeerFailure(events, "unknown failure");
    }
}
