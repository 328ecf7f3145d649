#include "DeadLink.h"

#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef __linux__
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* table = "wimport_dead_link";

// Throws runtime_error carrying the arguments and nft's merged output if nft does not finish
// within 10 seconds, ends abnormally or exits non-zero.
void nft(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nft"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("nft " + arguments.join(' ').toStdString() + ": " +
                                 process.readAll().toStdString());
}

} // namespace

std::string enterOwnNetwork() {
#ifdef __linux__
    if (geteuid() != 0)
        return "a network namespace and nftables rules need root";
    if (std::system("nft --version >/dev/null 2>&1") != 0)
        return "nft (Debian's nftables) is not installed";
    // unshare moves only the calling thread, which is why this must run before any thread starts.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (std::system("ip link set lo up") != 0)
        return "ip link set lo up failed";
    return {};
#else
    return "network namespaces and nftables are Linux's";
#endif
}

std::string silenceNameServer() {
#ifdef __linux__
    // Never read and never closed: questions queue up unanswered, and no
    // "port unreachable" tells the resolver to give up early.
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::string("a silent name server on 127.0.0.1:53: ") + std::strerror(errno);
    // A resolv.conf of our own, seen by this process only.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of our own: ") + std::strerror(errno);
    const std::string resolvConf = "/tmp/wimport-dead-link-resolv-" + std::to_string(::getpid()) + ".conf";
    FILE* file = std::fopen(resolvConf.c_str(), "w");
    if (file == nullptr)
        return "cannot write " + resolvConf;
    std::fputs("nameserver 127.0.0.1\n", file);
    std::fclose(file);
    // The bind mount is seen only inside the mount namespace made above, so other processes keep
    // the host's resolv.conf.
    const bool mounted = mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    const std::string why =
        mounted ? std::string() : std::string("mount --bind resolv.conf: ") + std::strerror(errno);
    std::remove(resolvConf.c_str()); // the mount holds the file
    return why;
#else
    return "mount namespaces are Linux's";
#endif
}

DeadLink::~DeadLink() {
    try {
        mend();
    } catch (const std::exception&) {
        // The namespace, and its rules, end with the test program.
    }
}

void DeadLink::cut(int port) {
    // Mending first deletes any earlier table, so a second cut blocks only the new port, not both.
    mend();
    const QString name = QString::fromLatin1(table);
    const QString p = QString::number(port);
    // Loopback packets pass the output hook once in each direction.
    nft({"add", "table", "inet", name});
    nft({"add", "chain", "inet", name, "out", "{ type filter hook output priority 0 ; }"});
    // With port 5432, this rule drops the client's packets to the server and the next one drops
    // the server's replies.
    nft({"add", "rule", "inet", name, "out", "tcp", "dport", p, "drop"});
    nft({"add", "rule", "inet", name, "out", "tcp", "sport", p, "drop"});
    cut_ = true;
}

void DeadLink::mend() {
    if (!cut_)
        return;
    // cut_ is cleared before the delete, so if nft throws, neither a later mend nor the destructor
    // tries the delete again.
    cut_ = false;
    nft({"delete", "table", "inet", QString::fromLatin1(table)});
}
