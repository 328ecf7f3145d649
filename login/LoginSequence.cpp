/*
 * Checks a login against the company directory and then against the company's own database, and
 * fills the session fields. runLoginSequence opens the directory query for the typed company and
 * hands the row to checkAndFill. checkAndFill checks the row's host and port before pointing the
 * company connection there, then opens the user, application and user-assignment queries in that
 * order, and each must return a row. cleanUp closes the directory query and two company queries
 * after success and before any error is rethrown, while dsAplicatieMobEmitent and dsEu stay open.
 */
#include "login/LoginSequence.h"

#include "core/AppError.h"
#include "core/AppName.h"
#include "data/u_dmCon.h"

#include <QCryptographicHash>

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString jasProtocol(const QString& jasIp) {
    // A plain substring test, so "host:18080" also yields "http", as does "8080" anywhere else in
    // the address.
    return jasIp.contains(QStringLiteral("8080")) ? QStringLiteral("http") : QStringLiteral("https");
}

bool isSingleHost(const QString& host) {
    // One host name, IPv4 or IPv6 address: libpq would take a comma list as
    // several servers, a "/" as a socket folder, and "@" or blanks never
    // belong to a host. A leading "-" would read as an option to a tool.
    if (host.isEmpty() || host.size() > 253 || host.startsWith(u'-'))
        return false;
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        // ':' is allowed for bare IPv6 addresses, but brackets are not, so "[::1]" is rejected.
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '.' || u == '-' || u == '_' || u == ':';
        if (!allowed)
            return false;
    }
    return true;
}

namespace {

// The company's server as the directory names it, checked before anything is
// sent there: a mistaken or forged row must not point the password elsewhere.
void pointCompanyConnection(TdmCon& dm, db::Query& dsQorMobil, const QString& company) {
    const QString host = dsQorMobil.text("ip");
    if (!isSingleHost(host))
        throw AppError(
            QStringLiteral("Adresa serverului companiei %1 este invalida: '%2'").arg(company, host));
    const QString portText = dsQorMobil.text("port");
    bool isNumber = false;
    const int port = portText.toInt(&isNumber);
    // "5432" passes, while "", "abc", "0" and "70000" all throw before the connection is touched.
    if (!isNumber || port < 1 || port > 65535)
        throw AppError(
            QStringLiteral("Portul serverului companiei %1 este invalid: '%2'").arg(company, portText));
    // Server and port are set only after both checks pass, so a rejected row leaves the company
    // connection as it was.
    dm.conQor.setServer(host.toStdString());
    dm.conQor.setPort(port);
}

void checkAndFill(Wait& wait, TdmCon& dm, db::Query& dsQorMobil, const LoginInput& input) {
    // No directory row means the typed company name is unknown.
    if (dsQorMobil.rowCount() == 0)
        throw AppError("Companie inexistenta");

    pointCompanyConnection(dm, dsQorMobil, input.company);
    dm.conQor.setDatabase(dsQorMobil.text("db_name").toStdString());
    // The company connection only prefers TLS, while the directory connection requires it.
    dm.conQor.setSslMode(db::SslMode::Prefer);

    // Closed before its parameters change, so that opening it runs the lookup for this user.
    dm.dsEmitent.close();
    dm.dsEmitent.setParam("pEmitent", input.user);
    // The directory row decides whether the password is sent as its SHA-256 hex or as typed.
    const bool hashed = dsQorMobil.text("pw_hash_type") == QStringLiteral("HashSHA2");
    dm.dsEmitent.setParam("pP", hashed ? sha256Hex(input.password) : input.password);
    dm.dsEmitent.open(wait);
    if (dm.dsEmitent.rowCount() == 0)
        throw AppError("User, Password eronate");

    const QString application = applicationName();
    dm.dsAplicatieMob.close();
    dm.dsAplicatieMob.setParam("pAplicatieMob", application);
    dm.dsAplicatieMob.open(wait);
    if (dm.dsAplicatieMob.rowCount() == 0)
        throw AppError(QStringLiteral("Aplicatia %1 nu este disponibila").arg(application));

    dm.dsAplicatieMobEmitent.close();
    dm.dsAplicatieMobEmitent.setParam("pEmitent", input.user);
    dm.dsAplicatieMobEmitent.setParam("pAplicatieMob", application);
    dm.dsAplicatieMobEmitent.open(wait);
    if (dm.dsAplicatieMobEmitent.rowCount() == 0)
        throw AppError(QStringLiteral("Aplicatia %1 nu este disponibila pentru user-ul %2")
                           .arg(application, input.user));

    // The user fields are filled only after all three checks pass. The company name was already
    // set before the lookup.
    dm.glUser = input.user;
    dm.glUserPass = input.password;
    dm.glDataBase = dsQorMobil.text("db_name");
    dm.glUserRol = dm.dsAplicatieMobEmitent.text("rol");
    dm.glEuPL = dm.dsEmitent.text("eu_punct_lucru");

    // Refreshed through the newly pointed connection, so the report address belongs to this
    // company.
    dm.dsEu.refresh(wait);
    dm.glJasIP = dm.dsEu.text("jas_ip");
    dm.glJasProtocol = jasProtocol(dm.glJasIP);
}

void cleanUp(TdmCon& dm, db::Query& dsQorMobil) noexcept {
    dm.dsAplicatieMob.close();
    dm.dsEmitent.close();
    dsQorMobil.close();
}

} // namespace

void runLoginSequence(Wait& wait, TdmCon& dm, db::Query& dsQorMobil, const LoginInput& input) {
    dm.glNumeFirma = input.company;
    // TLS is required for the directory before anything, including the company name, is sent to
    // it.
    dm.conQorMob.setSslMode(db::SslMode::Require);
    dsQorMobil.setParam("pNumeFirma", input.company);
    try {
        dsQorMobil.open(wait);
        checkAndFill(wait, dm, dsQorMobil, input);
    } catch (...) {
        cleanUp(dm, dsQorMobil);
        throw;
    }
    cleanUp(dm, dsQorMobil);
}
