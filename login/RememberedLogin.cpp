#include "login/RememberedLogin.h"

#include "core/AppError.h"
#include "core/UserFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString fileName = QStringLiteral("QorNelvo.json");
// Ours takes some hundred bytes; anything far bigger is not ours, and is not
// worth the memory reading it would take.
constexpr qint64 maxFileBytes = 64 * 1024;

} // namespace

QString rememberedLoginPath() {
    return perUserFile(fileName);
}

std::optional<RememberedLogin> loadRememberedLogin(const QString& path) {
    const std::optional<QByteArray> bytes = readUserFile(path, maxFileBytes);
    if (!bytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw cannotRead(path, parseError.errorString());
    const QJsonObject root = document.object();
    if (!document.isObject() || !root.value("company").isString() || !root.value("username").isString())
        throw cannotRead(path, QStringLiteral("continut necunoscut"));
    return RememberedLogin{root.value("company").toString().left(RememberedLogin::maxLength),
                           root.value("username").toString().left(RememberedLogin::maxLength)};
}

void storeRememberedLogin(const QString& path, const RememberedLogin& login) {
    if (path.isEmpty())
        return; // no per-user folder: nothing is remembered, the login goes on
    const QJsonObject root{{"company", login.company.left(RememberedLogin::maxLength)},
                           {"username", login.username.left(RememberedLogin::maxLength)}};
    writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}
