/*
 * Resolves a host name to its distinct numeric addresses with getaddrinfo, run through
 * callOffThread so the caller keeps waiting through a Wait. It also tells whether a string already
 * is an IPv4 or IPv6 literal. A lookup that outlasts the deadline yields a result with timedOut
 * set and nothing else.
 */
#include "core/NameLookup.h"

#include "core/OffThreadCall.h"

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <algorithm>

namespace {

NameLookup resolve(const std::string& host) {
    NameLookup lookup;
#ifdef _WIN32
    WSADATA data;
    // A failed start returns before getaddrinfo and before the matching WSACleanup at the end.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        lookup.error = "Windows Sockets could not start";
        return lookup;
    }
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM gives one entry per address rather than one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), nullptr, &hints, &found); failed != 0) {
#ifdef _WIN32
        lookup.error = gai_strerrorA(failed);
#else
        lookup.error = gai_strerror(failed);
#endif
    } else {
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            // The buffer is sized for the longest IPv6 text form. An entry getnameinfo cannot turn
            // into text is skipped, and an address listed twice is kept once.
            char text[INET6_ADDRSTRLEN] = {};
            if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr, 0,
                            NI_NUMERICHOST) == 0 &&
                std::find(lookup.addresses.begin(), lookup.addresses.end(), text) == lookup.addresses.end())
                lookup.addresses.emplace_back(text);
        }
        freeaddrinfo(found);
    }
#ifdef _WIN32
    WSACleanup();
#endif
    return lookup;
}

} // namespace

bool isNumericAddress(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

NameLookup lookUpName(Wait& wait, const std::string& host, Wait::Clock::time_point deadline) {
    // host is captured by value, so the detached thread keeps its own copy after a timeout returns
    // from here.
    if (std::optional<NameLookup> found =
            callOffThread<NameLookup>(wait, deadline, [host] { return resolve(host); }))
        return std::move(*found);
    // No result means the deadline came first; addresses and error stay empty.
    NameLookup late;
    late.timedOut = true;
    return late;
}
