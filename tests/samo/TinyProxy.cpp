#include "TinyProxy.h"

#include "tests/support/HostCommand.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif
#ifdef _WIN32
#include <windows.h>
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
    // Under Wine it runs on the Linux side, as the test clusters do.
    if (const QString why = hostProgramsUnavailable(); !why.isEmpty())
        return "starts tinyproxy, a Linux program: " + why.toStdString();
#endif
    return {};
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
                           hostPath(logFile).toStdString() +
                           "\"\n"
                           "LogLevel Connect\n";
        if (!options.user.empty())
            text += "BasicAuth " + options.user + " " + options.password + "\n";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error("cannot write " + config.toStdString());
        file.close();

#ifdef _WIN32
        // Started by a Linux shell in the background, its pid kept to stop it;
        // `timeout` ends it should the test process die first.
        const HostRun started =
            runOnHost(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("timeout 900 tinyproxy -d -c \"$1\" >/dev/null 2>&1 "
                                      "</dev/null & echo $!"),
                       QStringLiteral("sh"), hostPath(config)},
                      30000);
        if (!started.ok())
            throw std::runtime_error("tinyproxy did not start: " + started.output.toStdString());
        hostPid_ = started.output.trimmed().toStdString();
        const auto running = [this] {
            return runOnHost(QStringLiteral("kill"), {QStringLiteral("-0"), QString::fromStdString(hostPid_)},
                             10000)
                .ok();
        };
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !accepts(port_))
            QThread::msleep(20);
        if (accepts(port_))
            return;
        why = (running() ? "" : "it ended. ") + readFile(logFile);
        runOnHost(QStringLiteral("kill"), {QString::fromStdString(hostPid_)}, 10000);
        hostPid_.clear();
#else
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
#endif
    }
    throw std::runtime_error("tinyproxy did not listen on 127.0.0.1: " + why);
}

TinyProxy::~TinyProxy() {
#ifdef _WIN32
    if (!hostPid_.empty())
        runOnHost(QStringLiteral("kill"), {QString::fromStdString(hostPid_)}, 10000);
    return;
#endif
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

#ifdef _WIN32
namespace {

// Where Windows keeps the current user's connection settings.
const wchar_t* const connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const settingsValue = L"DefaultConnectionSettings";

// The value's layout: a version (0x46), a change counter, the flags, then
// the proxy list, the bypass list and the PAC address, each as a byte count
// and its bytes, then fields the program does not read.
std::string connectionSettings(const std::string& proxyList, const std::string& bypassList,
                               const std::string& pacUrl) {
    constexpr std::uint32_t direct = 1, useProxy = 2, usePac = 4;
    std::string value;
    const auto word = [&value](std::uint32_t n) { value.append(reinterpret_cast<const char*>(&n), 4); };
    const auto text = [&](const std::string& t) {
        word(static_cast<std::uint32_t>(t.size()));
        value += t;
    };
    word(0x46);
    word(0);
    word(direct | (proxyList.empty() ? 0 : useProxy) | (pacUrl.empty() ? 0 : usePac));
    text(proxyList);
    text(bypassList);
    text(pacUrl);
    for (int i = 0; i < 8; ++i)
        word(0);
    return value;
}

} // namespace

SystemProxy::SystemProxy(const std::map<std::string, std::string>& variables) : environment_({}) {
    std::string proxyList, bypassList = "<-loopback>";
    for (const auto& [name, value] : variables) {
        const auto add = [](std::string& list, const std::string& item) {
            list += (list.empty() ? "" : ";") + item;
        };
        if (name == "http_proxy")
            add(proxyList, "http=" + value);
        else if (name == "https_proxy" || name == "HTTPS_PROXY")
            add(proxyList, "https=" + value);
        else if (name == "all_proxy" || name == "ALL_PROXY")
            add(proxyList, value);
        else if (name == "no_proxy" || name == "NO_PROXY")
            add(bypassList, value);
        else
            ADD_FAILURE() << name << " has no counterpart in Windows' settings";
    }
    write(proxyList, bypassList, {});
}

SystemProxy::SystemProxy(const Automatic& automatic) : environment_({}) {
    write({}, {}, automatic.pacUrl);
}

SystemProxy::SystemProxy(const WindowsProxyLists& lists) : environment_({}) {
    write(lists.proxyList, lists.bypassList, {});
}

void SystemProxy::write(const std::string& proxyList, const std::string& bypassList,
                        const std::string& pacUrl) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the user's connection settings");
    DWORD size = 0;
    if (RegQueryValueExW(key, settingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        std::string before(size, '\0');
        RegQueryValueExW(key, settingsValue, nullptr, nullptr, reinterpret_cast<BYTE*>(before.data()), &size);
        saved_ = before.substr(0, size);
    }
    const std::string value = connectionSettings(proxyList, bypassList, pacUrl);
    const LSTATUS written = RegSetValueExW(key, settingsValue, 0, REG_BINARY,
                                           reinterpret_cast<const BYTE*>(value.data()), DWORD(value.size()));
    RegCloseKey(key);
    if (written != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the user's connection settings");
}

SystemProxy::~SystemProxy() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    if (saved_)
        RegSetValueExW(key, settingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved_->data()),
                       DWORD(saved_->size()));
    else
        RegDeleteValueW(key, settingsValue);
    RegCloseKey(key);
}
#else
SystemProxy::SystemProxy(const std::map<std::string, std::string>& variables) : environment_(variables) {}

SystemProxy::~SystemProxy() = default;
#endif

} // namespace samotest
