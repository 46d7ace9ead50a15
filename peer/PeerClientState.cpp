/*
 * Splits waits into short turns so that a stop is noticed soon, and holds back sends until the
 * socket is published.
 */
#include "peer/PeerClientState.h"

#include <algorithm>
#include <chrono>
#include <thread>

bool PeerClientState::SleepUnlessStopped(int ms) const {
    const int turn = std::max(1, config.turnMs);
    while (ms > 0) {
        if (StopRequested()) return false;
        const int step = std::min(ms, turn);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
    return !StopRequested();
}

bool PeerClientState::Send(ByteView bytes, PeerEndpoint to) const {
    // Acquire pairs with the client thread's release store: whoever reads true also sees the
    // finished peerSocket.
    if (!socketReady.load(std::memory_order_acquire)) return false;
    return peerSocket.SendTo(bytes, to);
}

bool PeerClientState::SendToServer(ByteView bytes) const {
    if (!server) return false;
    return Send(bytes, *server);
}
