#include "peer/PeerReport.h"

#include <cstdio>

void PrintPeerText(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void ReportPeerFailure(PeerEvents* events, const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n') line += '\n';
    PrintPeerText(line.c_str());
    if (events != nullptr) {
        try {
            events->OnError(text);
        } catch (...) {
        }
    }
}
