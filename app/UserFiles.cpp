#include "app/UserFiles.h"

#include "app/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
QString& folderOverride() {
    static QString folder;
    return folder;
}
} // namespace

void setPerUserFolderOverride(const QString& folder) {
    folderOverride() = folder;
}

QString perUserFolder() {
    if (!folderOverride().isEmpty())
        return folderOverride();
#if defined(_WIN32)
    // The folder the shell reports for the user's roaming application data.
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return folder;
#elif defined(__APPLE__)
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/Library/Application Support");
#else
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/.config");
#endif
}

QString perUserFile(const QString& fileName) {
    const QString folder = perUserFolder();
    return folder.isEmpty() ? fileName : QDir(folder).filePath(fileName);
}

namespace {

// Flushes the file's bytes to the disk, so that the rename below never
// publishes a file whose content is still only in memory.
bool syncToDisk(QFileDevice& file) {
    if (!file.flush())
        return false;
#ifdef _WIN32
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Puts `from` in the place of `to` in one step, replacing what is there.
// Empty on success, else the system's reason.
QString replaceFile(const QString& from, const QString& to) {
#ifdef _WIN32
    // The \\?\ form lifts the 260-character limit on the whole path.
    const auto extended = [](const QString& path) {
        return (QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()))
            .toStdWString();
    };
    if (MoveFileExW(extended(from).c_str(), extended(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return qt_error_string(static_cast<int>(GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return qt_error_string(errno);
#endif
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("Nu se poate crea folderul %1").arg(QDir::toNativeSeparators(folder)));
    const auto cannotWrite = [&path](const QString& reason) {
        return AppError(
            QStringLiteral("Nu se poate scrie fisierul %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    // The bytes go first to a temporary file with a short name of its own in
    // the same folder, not to one named after the file: a file name as long as
    // the folder allows then works on Windows as on Linux.
    QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral(".wimport-XXXXXX.tmp")));
    if (!temporary.open())
        throw cannotWrite(temporary.errorString());
    if (temporary.write(bytes) != bytes.size() || !syncToDisk(temporary))
        throw cannotWrite(temporary.errorString());
    temporary.close();
    if (const QString reason = replaceFile(temporary.fileName(), path); !reason.isEmpty())
        throw cannotWrite(reason);
    temporary.setAutoRemove(false); // it is the file now
}
