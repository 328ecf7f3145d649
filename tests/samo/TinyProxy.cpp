#include "TinyProxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace samotest {

namespace {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port on 127.0.0.1: " + probe.errorString().toStdString());
    return probe.serverPort();
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

std::string readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace

std::string TinyProxy::unavailable() {
#ifdef _WIN32
    return "tinyproxy is a Linux program, started by the Linux build of the tests only";
#else
    return {};
#endif
}

TinyProxy::TinyProxy(const Options& options) {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for tinyproxy");
    const QString config = dir_.filePath(QStringLiteral("tinyproxy.conf"));
    const QString logFile = dir_.filePath(QStringLiteral("tinyproxy.log"));
    std::string why;
    // Another program may take the free port before tinyproxy does: try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freePort();
        std::string text = "Port " + std::to_string(port_) +
                           "\n"
                           "Listen 127.0.0.1\n"
                           "Allow 127.0.0.1\n"
                           "Timeout 60\n"
                           "MaxClients 50\n"
                           "ViaProxyName \"" +
                           std::string(viaName) +
                           "\"\n"
                           "LogFile \"" +
                           logFile.toStdString() +
                           "\"\n"
                           "LogLevel Connect\n";
        if (!options.user.empty())
            text += "BasicAuth " + options.user + " " + options.password + "\n";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error("cannot write " + config.toStdString());
        file.close();

        process_.setProcessChannelMode(QProcess::MergedChannels);
#ifdef __linux__
        // Ends with the test process, also when that one crashes.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
        if (!process_.waitForStarted(10000))
            throw std::runtime_error("tinyproxy did not start (" + process_.errorString().toStdString() +
                                     "); scripts/install-deps installs it");
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running && !accepts(port_))
            QThread::msleep(20);
        if (process_.state() == QProcess::Running && accepts(port_))
            return;
        process_.kill();
        process_.waitForFinished(5000);
        why = process_.readAll().toStdString() + readFile(logFile);
    }
    throw std::runtime_error("tinyproxy did not listen on 127.0.0.1: " + why);
}

TinyProxy::~TinyProxy() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string TinyProxy::log() const {
    return readFile(dir_.filePath(QStringLiteral("tinyproxy.log")));
}

std::vector<std::string> TinyProxy::requests() const {
    // "CONNECT   Dec 12 18:12:33.450 [14263]: Request (file descriptor 5): GET http://... HTTP/1.1"
    static const std::string marker = "]: Request (file descriptor ";
    std::vector<std::string> lines;
    const std::string text = log();
    for (std::size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos)) {
        const std::size_t start = text.find("): ", pos) + 3;
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const std::size_t version = line.rfind(" HTTP/"); version != std::string::npos)
            line.erase(version);
        lines.push_back(std::move(line));
        pos = start;
    }
    return lines;
}

const std::vector<std::string>& ProxyEnvironment::names() {
    static const std::vector<std::string> all = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    return all;
}

ProxyEnvironment::ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const std::string& name : names()) {
        saved_[name] = qEnvironmentVariableIsSet(name.c_str())
                           ? std::optional<std::string>(qgetenv(name.c_str()).toStdString())
                           : std::nullopt;
        if (const auto it = values.find(name); it != values.end())
            qputenv(name.c_str(), QByteArray::fromStdString(it->second));
        else
            qunsetenv(name.c_str());
    }
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.c_str(), QByteArray::fromStdString(*value));
        else
            qunsetenv(name.c_str());
    }
}

} // namespace samotest
