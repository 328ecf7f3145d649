// Shared by the SAMO client's tests: our test server, a certificate for
// its TLS side, and error capture.
#pragma once

#include "tests/support/Errors.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TrustedCa.h"

#include "SamoServer.h"
#include "core/AppError.h"
#include "samo/HttpClient.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace samotest {

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A client's settings with the tests' time-outs and, when given, a CA file.
inline HttpClientSettings httpSettings(std::chrono::milliseconds connect, std::chrono::milliseconds receive,
                                       std::chrono::milliseconds send, std::string caFile = {}) {
    HttpClientSettings settings;
    settings.connectTimeout = connect;
    settings.receiveTimeout = receive;
    settings.sendTimeout = send;
    settings.caFile = std::move(caFile);
    return settings;
}

// A server answering on 127.0.0.1 under the prefix "/api".
struct TestServer {
    SamoServer server;
    explicit TestServer(const Scenario& scenario = {}) {
        server.setScenario(scenario);
        server.start();
    }
    std::string api() const { return server.baseUrl() + "/api"; }
    std::string origin() const { return server.baseUrl(); }
};

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl
// in a folder of its own, which the client takes as its CA in the tests.
struct TestCertificate {
    QTemporaryDir dir;
    std::string certFile;
    std::string certPem, keyPem;
    std::string unavailable; // why openssl cannot run here: tests skip
    std::string error;       // why making it failed: tests fail

    TestCertificate() {
        if (const QString reason = hostProgramsUnavailable(); !reason.isEmpty()) {
            unavailable = "makes its certificate with openssl: " + reason.toStdString();
            return;
        }
        if (!dir.isValid()) {
            error = "no temporary folder";
            return;
        }
        const QString cert = dir.filePath("cert.pem");
        const QString key = dir.filePath("key.pem");
        const HostRun openssl =
            runOnHost("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                       hostPath(key), "-out", hostPath(cert)},
                      30000);
        if (!openssl.ok()) {
            error = "openssl failed: " + openssl.output.toStdString();
            return;
        }
        certFile = cert.toStdString();
        certPem = read(cert);
        keyPem = read(key);
    }

private:
    static std::string read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
};

// A test certificate named `name` for the test that says this: the test skips
// where openssl cannot run and fails when making the certificate failed.
#define WITH_TEST_CERTIFICATE(name)                                                                          \
    const TestCertificate name;                                                                              \
    if (!name.unavailable.empty())                                                                           \
        GTEST_SKIP() << name.unavailable;                                                                    \
    ASSERT_EQ(name.error, "")

} // namespace samotest
