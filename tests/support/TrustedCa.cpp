/*
 * Lets a test's HTTPS client trust a test CA. On Linux it only keeps the PEM file's path for the
 * client's settings. On Windows the constructor decodes the first certificate in the PEM and adds
 * it to the current user's root store, keeping the store's copy, and the destructor deletes that
 * copy again. certificateRefusalsUnchecked gives the reason certificate refusals cannot be tested
 * on Windows, and empty on Linux.
 */
#include "tests/support/TrustedCa.h"

#include <QFile>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <QByteArray>

// windows.h first: wincrypt.h builds on its types.
#include <windows.h>

#include <wincrypt.h>
#endif

#ifdef _WIN32
namespace {

// The current user's root store, where Windows looks for trusted roots.
HCERTSTORE openRootStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

// The DER bytes of the first certificate in a PEM text.
QByteArray derOf(const QByteArray& pem) {
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // Takes the first BEGIN and the first END marker; the base64 between them decodes to the DER
    // bytes, and missing or misordered markers give empty.
    const qsizetype from = pem.indexOf(begin), to = pem.indexOf(end);
    if (from < 0 || to < from)
        return {};
    return QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()));
}

} // namespace

TrustedCa::TrustedCa(const std::string& pemFile) {
    QFile file(QString::fromStdString(pemFile));
    const QByteArray der = file.open(QIODevice::ReadOnly) ? derOf(file.readAll()) : QByteArray();
    if (der.isEmpty()) {
        ADD_FAILURE() << "no certificate in " << pemFile;
        return;
    }
    const HCERTSTORE store = openRootStore();
    PCCERT_CONTEXT added = nullptr;
    // Replacing an existing copy lets a CA left from an earlier run be added again without an
    // error.
    if (store == nullptr || !CertAddEncodedCertificateToStore(
                                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added))
        ADD_FAILURE() << "Windows did not add " << pemFile << " to the root store: error " << GetLastError();
    // When adding failed, added stays null, so the destructor has nothing to delete.
    added_ = const_cast<CERT_CONTEXT*>(added);
    // The store can be closed at once, because the added context keeps what the destructor needs
    // to delete it.
    if (store != nullptr)
        CertCloseStore(store, 0);
}

TrustedCa::~TrustedCa() {
    // Deleting frees the context as well.
    if (added_ != nullptr && !CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(added_)))
        ADD_FAILURE() << "Windows kept a test CA in the root store: error " << GetLastError();
}
#else
// On Linux nothing is installed; the client is handed the file itself.
TrustedCa::TrustedCa(const std::string& pemFile) : caFile_(pemFile) {}

TrustedCa::~TrustedCa() = default;
#endif

std::string certificateRefusalsUnchecked() {
#ifdef _WIN32
    return "the Windows build's certificate checks are Schannel's, and Wine's Schannel takes any "
           "certificate (it has no certificate validation of its own); the refusals are tested on Linux";
#else
    return {};
#endif
}
