// A link that drops every packet of one port, the way a pulled cable, a VPN
// that went down or a sleeping laptop behaves: no reset, no answer, nothing.
// nftables rules on the loopback of the network namespace the test program
// made for itself, so nothing outside it is touched.
#pragma once

#include <QString>
#include <string>

// Enters a network namespace of this process's own with its loopback up.
// Must run before the process starts any thread. Empty when it did; else
// why it could not (not root, no nftables, not Linux).
std::string enterOwnNetwork();

// Makes every name look-up of this process go to a name server that takes
// the question and never answers (a UDP socket on 127.0.0.1:53 of the
// namespace, named by a resolv.conf of this process's own mount namespace).
// After enterOwnNetwork(), before any thread. Empty when it did; else why not.
std::string silenceNameServer();

// A name only DNS could answer: with silenceNameServer(), it never is.
inline constexpr const char* unanswerableName = "qor.firma.test";

class DeadLink {
public:
    DeadLink() = default;
    ~DeadLink(); // mends
    DeadLink(const DeadLink&) = delete;
    DeadLink& operator=(const DeadLink&) = delete;

    // Drops every packet to and from the port on loopback from now on.
    void cut(int port);
    // Lets packets through again.
    void mend();

private:
    bool cut_ = false;
};
