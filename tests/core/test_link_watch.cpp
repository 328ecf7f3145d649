// The limit on unacknowledged data reaches a real connected socket, on Linux
// (TCP_USER_TIMEOUT) and on Windows (TCP_MAXRT, also under Wine), where
// libpq sets no such limit of its own.
#include "core/LinkWatch.h"
#include "tests/support/TestProcessEnd.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

TEST(LinkWatch, TheSystemTakesTheLimitOnUnacknowledgedData) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    // One integer type carries both a Windows SOCKET and a POSIX descriptor into the call.
    const auto socket = static_cast<std::intptr_t>(client.socketDescriptor());

    // The limit is given in seconds; each system keeps it in its own unit, as the readback below
    // shows.
    const bool taken = setUnacknowledgedLimit(socket, std::chrono::seconds(7));
#ifdef _WIN32
    // Only this specific Wine failure is skipped; any other failure falls through to EXPECT_TRUE
    // and fails the test.
    if (!taken && underWine() && WSAGetLastError() == WSAENOPROTOOPT)
        GTEST_SKIP()
            << "Wine has no TCP_MAXRT (Windows has it since Vista): what bounds a dead link there is "
               "Windows' own count of retransmissions";
#endif
    EXPECT_TRUE(taken);
#ifdef _WIN32
    DWORD seconds = 0;
    int size = sizeof seconds;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, 5 /* TCP_MAXRT */,
                         reinterpret_cast<char*>(&seconds), &size),
              0);
    // TCP_MAXRT is read back in seconds, so 7 s reads as 7.
    EXPECT_EQ(seconds, 7u);
#else
    unsigned int milliseconds = 0;
    socklen_t size = sizeof milliseconds;
    ASSERT_EQ(getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, &size), 0);
    // TCP_USER_TIMEOUT is kept in milliseconds, so 7 s reads as 7000.
    EXPECT_EQ(milliseconds, 7000u);
#endif
}

} // namespace
