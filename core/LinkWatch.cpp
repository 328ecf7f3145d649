/*
 * Sets the per-socket limit on how long sent data may stay unacknowledged, choosing the option at
 * compile time. A platform with neither option gets false back, and the socket is left untouched.
 */
#include "core/LinkWatch.h"

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

bool setUnacknowledgedLimit(std::intptr_t socket, std::chrono::seconds limit) {
#if defined(_WIN32)
#ifndef TCP_MAXRT
#define TCP_MAXRT 5 // ws2ipdef.h's value, missing from some MinGW headers
#endif
    // TCP_MAXRT takes whole seconds as a DWORD.
    const DWORD seconds = static_cast<DWORD>(limit.count());
    return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_MAXRT,
                      reinterpret_cast<const char*>(&seconds), sizeof seconds) == 0;
#elif defined(TCP_USER_TIMEOUT)
    // TCP_USER_TIMEOUT takes milliseconds: the default 60 s becomes 60000.
    const unsigned int milliseconds = static_cast<unsigned int>(limit.count() * 1000);
    return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds,
                      sizeof milliseconds) == 0;
#else
    static_cast<void>(socket);
    static_cast<void>(limit);
    return false;
#endif
}
