#include "DeadLink.h"

#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* table = "wimport_dead_link";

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
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (std::system("ip link set lo up") != 0)
        return "ip link set lo up failed";
    return {};
#else
    return "network namespaces and nftables are Linux's";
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
    mend();
    const QString name = QString::fromLatin1(table);
    const QString p = QString::number(port);
    // Loopback packets pass the output hook once in each direction.
    nft({"add", "table", "inet", name});
    nft({"add", "chain", "inet", name, "out", "{ type filter hook output priority 0 ; }"});
    nft({"add", "rule", "inet", name, "out", "tcp", "dport", p, "drop"});
    nft({"add", "rule", "inet", name, "out", "tcp", "sport", p, "drop"});
    cut_ = true;
}

void DeadLink::mend() {
    if (!cut_)
        return;
    cut_ = false;
    nft({"delete", "table", "inet", QString::fromLatin1(table)});
}
