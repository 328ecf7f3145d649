/*
 * Derives the program's registered name from an executable path. A path set by a test, held in a
 * function-local static, is used when one is set; otherwise the running executable's path is used.
 */
#include "core/AppName.h"

#include <QCoreApplication>

namespace {
QString& pathOverride() {
    static QString path;
    return path;
}
} // namespace

QString appNameFromPath(const QString& executablePath) {
    QString name = executablePath;
    // Either separator counts; with none, both give -1 and mid(0) keeps the whole text. For
    // example "C:\apps\MyTool.exe" gives "Mytool".
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(slash + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationName() {
    const QString& path = pathOverride();
    return appNameFromPath(path.isEmpty() ? QCoreApplication::applicationFilePath() : path);
}

void setApplicationPathOverride(const QString& executablePath) {
    pathOverride() = executablePath;
}
