#pragma once

#include "core/Wait.h"

#include <string>
#include <vector>

// A host name's addresses, looked up without holding the caller: the
// system's resolver (getaddrinfo) blocks for as long as its name servers
// take (glibc allows 10 s per server, Windows about as long), so it runs on
// a short-lived thread of its own while the caller waits through `wait`,
// which paints the windows and takes a stop. A wait that ends first (a
// stop, the deadline) leaves the thread to finish on its own.
struct NameLookup {
    std::vector<std::string> addresses; // numeric, IPv4 and IPv6, in the resolver's order
    std::string error;                  // the resolver's reason when there are none
    bool timedOut = false;              // the deadline passed first
};

NameLookup lookUpName(Wait& wait, const std::string& host, Wait::Clock::time_point deadline);

// Whether `host` is an IPv4 or IPv6 address already, which needs no lookup.
bool isNumericAddress(const std::string& host);
