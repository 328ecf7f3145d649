#include "data/u_dmCon.h"

#include "core/BuildSettings.h"
#include "data/QueryCatalogue.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// A CA file the build put beside the executable, or in the program's share
// folder once installed on Linux; empty when the build verifies no server.
// When it is missing the path beside the executable is given, and libpq's
// error names it: the connection is refused, never left unverified.
std::string caFile(const char* name) {
    if (*name == '\0')
        return {};
    const QString folder = QCoreApplication::applicationDirPath();
    const QString beside = folder + u'/' + QString::fromUtf8(name);
    const QString shared = folder + QStringLiteral("/../share/wimportfactcmarvo/") + QString::fromUtf8(name);
    return QFile::encodeName(QFileInfo::exists(beside) || !QFileInfo::exists(shared) ? beside : shared)
        .toStdString();
}

db::ConnectionSettings companySettings() {
    db::ConnectionSettings s;
    s.server = buildSettings::qorHost;
    s.database = "qor1";
    s.user = "qor";
    s.password = buildSettings::qorPassword;
    s.sslMode = db::SslMode::Require;
    s.pooling = true;
    s.sslRootCert = caFile(buildSettings::qorCaFile);
    s.requireChannelBinding = buildSettings::requireChannelBinding;
    return s;
}

db::ConnectionSettings directorySettings() {
    db::ConnectionSettings s;
    s.server = buildSettings::qorMobHost;
    s.port = buildSettings::qorMobPort;
    s.database = "qor_mob";
    s.user = "qor";
    s.password = buildSettings::qorMobPassword;
    s.sslMode = db::SslMode::Require;
    s.sslRootCert = caFile(buildSettings::qorMobCaFile);
    s.requireChannelBinding = buildSettings::requireChannelBinding;
    return s;
}

} // namespace

TdmCon::TdmCon()
    : conQor("conQor", companySettings()), conQorMob("conQorMob", directorySettings()),
      dsEmitent(db::catalogueQuery("dsEmitent"), conQor),
      dsAplicatieMob(db::catalogueQuery("dsAplicatieMob"), conQor),
      dsAplicatieMobEmitent(db::catalogueQuery("dsAplicatieMobEmitent"), conQor),
      dsEu(db::catalogueQuery("dsEu"), conQor) {}
