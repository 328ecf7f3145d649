#include "core/UserFiles.h"

#include "core/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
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

// Flushes the written file to the disk and closes it, so that the rename
// below never publishes a file whose content is still only in memory. Empty
// on success, else the system's reason.
QString syncAndClose(QFileDevice& file) {
    if (!file.flush())
        return file.errorString();
#ifdef _WIN32
    // Through a handle of our own: one that Qt hands out would stay open and
    // keep the file from being renamed.
    file.close();
    const HANDLE handle = CreateFileW(QDir::toNativeSeparators(file.fileName()).toStdWString().c_str(),
                                      GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return qt_error_string(static_cast<int>(GetLastError()));
    const bool flushed = FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return flushed ? QString() : qt_error_string(static_cast<int>(error));
#else
    const bool synced = ::fsync(file.handle()) == 0;
    const int error = errno;
    file.close();
    return synced ? QString() : qt_error_string(error);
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
    QFile temporary;
    for (int attempt = 0; attempt < 8 && !temporary.isOpen(); ++attempt) {
        temporary.setFileName(
            QDir(folder).filePath(QStringLiteral(".wimport-%1.tmp")
                                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'))));
        if (!temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !temporary.exists())
            break; // not a name taken by chance: the folder refuses
    }
    if (!temporary.isOpen())
        throw cannotWrite(temporary.errorString());
    auto removeTemporary = qScopeGuard([&temporary] { temporary.remove(); });
    if (temporary.write(bytes) != bytes.size())
        throw cannotWrite(temporary.errorString());
    if (const QString reason = syncAndClose(temporary); !reason.isEmpty())
        throw cannotWrite(reason);
    if (const QString reason = replaceFile(temporary.fileName(), path); !reason.isEmpty())
        throw cannotWrite(reason);
    removeTemporary.dismiss(); // it is the file now
}
