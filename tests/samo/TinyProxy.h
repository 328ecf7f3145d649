// A real HTTP proxy for the SAMO client's tests: Debian's tinyproxy, started
// by the test on a free port of 127.0.0.1 with its own configuration and log
// in a temporary folder, and stopped with it.
#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include "samo/ProxyRules.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace samotest {

class TinyProxy {
public:
    struct Options {
        std::string user, password; // non-empty user: Basic authentication required
    };
    // Throws std::runtime_error when tinyproxy cannot be started.
    explicit TinyProxy(const Options& options);
    TinyProxy() : TinyProxy(Options{}) {}
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    quint16 port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request line of each request the proxy took, as its log names them,
    // without the protocol: "GET http://127.0.0.1:1234/api/x", "CONNECT 127.0.0.1:1234".
    std::vector<std::string> requests() const;
    std::string log() const;
    // The name tinyproxy puts in the Via header of each request it forwards.
    static constexpr const char* viaName = "wimport-test-proxy";

    // Why tinyproxy cannot run here, empty when it can.
    static std::string unavailable();

private:
    QTemporaryDir dir_;
    QProcess process_;    // Linux
    std::string hostPid_; // Wine: tinyproxy runs beside it, a Linux program
    quint16 port_ = 0;
};

// The proxy variables of the environment set as given and the others
// removed, for the life of the object; the previous values come back after.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    static const std::vector<std::string>& names();

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The system's proxy settings for the object's life, written as libcurl's
// variables. On Linux they are the environment itself (ProxyEnvironment).
// On Windows the program reads the current user's settings instead, so they
// go there, into the registry value Windows' own dialog writes, with the
// same meaning: http_proxy gives "http=", https_proxy "https=", all_proxy
// the proxy of every scheme, no_proxy the bypass list; loopback goes
// through the proxy ("<-loopback>"). The previous settings come back after.
class SystemProxy {
public:
    explicit SystemProxy(const std::map<std::string, std::string>& variables);
    ~SystemProxy();
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

#ifdef _WIN32
    // Windows' automatic configuration: the PAC file at `pacUrl`, with
    // detection (WPAD) off and no proxy set by hand.
    struct Automatic {
        std::string pacUrl;
    };
    explicit SystemProxy(const Automatic& automatic);
    // Windows' own lists, as they stand in its settings.
    explicit SystemProxy(const WindowsProxyLists& lists);
#endif

private:
    ProxyEnvironment environment_;
#ifdef _WIN32
    void write(const std::string& proxyList, const std::string& bypassList, const std::string& pacUrl);
    std::optional<std::string> saved_; // the value before, none when there was none
#endif
};

} // namespace samotest
