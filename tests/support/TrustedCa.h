// The CA a test's HTTPS client trusts, the way the client's system trusts
// one: on Linux its file is handed to the client (OpenSSL takes a CA file);
// the Windows build checks certificates through Windows' own store only, so
// there the CA is added to the current user's root store for the object's
// life and removed after. (A real Windows asks the user before it adds a
// root; the tests run under Wine, which does not.)
#pragma once

#include <QString>

#include <string>

class TrustedCa {
public:
    // `pemFile`: the CA's certificate, PEM. Fails the test when Windows
    // refuses it.
    explicit TrustedCa(const std::string& pemFile);
    ~TrustedCa();
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

    // What the client's settings take as their CA file: empty on Windows.
    std::string caFile() const { return caFile_; }

private:
    std::string caFile_;
    void* added_ = nullptr; // Windows: the certificate as the store holds it
};

// Why the tests cannot show this build's HTTPS client refusing a
// certificate, empty when they can (Linux).
std::string certificateRefusalsUnchecked();
