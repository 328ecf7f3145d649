#pragma once

#include <chrono>
#include <cstdint>

// How a link that stopped carrying packets (a pulled cable, a VPN gone, a
// server that vanished) is noticed on a connection that is open already:
// keepalive probes on an idle link, and a limit on how long sent data may go
// unacknowledged (the TCP user time-out). A connect to a dead link is bounded
// by the connect time-out of its own client instead. The program keeps the
// defaults; tests shorten them.
struct LinkWatch {
    std::chrono::seconds keepAliveIdle{30};     // silence before the first probe
    std::chrono::seconds keepAliveInterval{10}; // between probes
    int keepAliveProbes = 3;                    // unanswered probes that end the link
    std::chrono::seconds unacknowledgedLimit{60};

    // The longest an idle link can be dead unnoticed.
    std::chrono::seconds idleBound() const { return keepAliveIdle + keepAliveInterval * keepAliveProbes; }
};

// Sets the limit on unacknowledged data on a connected or connecting TCP
// socket (as its system numbers it): TCP_USER_TIMEOUT on Linux, TCP_MAXRT
// on Windows. Best effort: whether the system took it.
bool setUnacknowledgedLimit(std::intptr_t socket, std::chrono::seconds limit);
