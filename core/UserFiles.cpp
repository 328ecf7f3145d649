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
#include <fcntl.h>
#include <sys/stat.h>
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
    // A relative or empty HOME would name a folder under the current one,
    // which may be anyone's (/tmp): no per-user folder then.
    const QString home = qEnvironmentVariable("HOME");
    return QDir::isAbsolutePath(home) ? home + QStringLiteral("/.config") : QString();
#endif
}

QString perUserFile(const QString& fileName) {
    const QString folder = perUserFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
}

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

AppError tooLong(const QString& path, qint64 maxBytes) {
    return cannotRead(path, QStringLiteral("este mai mare de %1 KiB").arg(maxBytes / 1024));
}

// Creates the folder and those missing above it; elsewhere than on Windows
// each one its owner's alone, as the XDG base directories want them.
bool makeFolder(const QString& folder) {
#ifdef _WIN32
    return QDir().mkpath(folder);
#else
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder || !makeFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 ||
           (errno == EEXIST && QFileInfo(folder).isDir());
#endif
}

#ifndef _WIN32
// Refuses what is not a regular file of at most maxBytes, before anything is
// read from it: opening a FIFO waits for a writer, a device may never end.
void checkReadable(const QString& path, const struct stat& status, qint64 maxBytes) {
    if (S_ISLNK(status.st_mode))
        throw cannotRead(path, QStringLiteral("este o legatura simbolica"));
    if (S_ISDIR(status.st_mode))
        throw cannotRead(path, QStringLiteral("este un folder"));
    if (!S_ISREG(status.st_mode))
        throw cannotRead(path, QStringLiteral("nu este un fisier obisnuit"));
    if (status.st_size > maxBytes)
        throw tooLong(path, maxBytes);
}
#endif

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
    if (path.isEmpty())
        throw AppError("Fisierul nu poate fi scris: utilizatorul nu are un dosar propriu pentru fisierele "
                       "programului (HOME lipseste sau nu este o cale absoluta)");
#ifndef _WIN32
    // rename() would replace the link itself, not write through it; either
    // way the user's link would be gone without a word.
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        throw AppError(
            QStringLiteral("Fisierul %1 este o legatura simbolica; nu a fost scris.").arg(native(path)));
#endif
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolder(folder))
        throw AppError(QStringLiteral("Nu se poate crea folderul %1").arg(native(folder)));
    const auto cannotWrite = [&path](const QString& reason) {
        return AppError(QStringLiteral("Nu se poate scrie fisierul %1: %2").arg(native(path), reason));
    };
    // The bytes go first to a temporary file with a short name of its own in
    // the same folder, not to one named after the file: a file name as long as
    // the folder allows then works on Windows as on Linux.
    QFile temporary;
    for (int attempt = 0; attempt < 8 && !temporary.isOpen(); ++attempt) {
        temporary.setFileName(
            QDir(folder).filePath(QStringLiteral(".wimport-%1.tmp")
                                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'))));
#ifdef _WIN32
        const bool opened = temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
#else
        // The owner's alone from its creation: whoever opened it before a
        // later chmod would keep reading through that descriptor.
        const bool opened =
            temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
#endif
        if (!opened && !temporary.exists())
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

std::optional<QByteArray> readUserFile(const QString& path, qint64 maxBytes) {
    if (path.isEmpty())
        return std::nullopt; // no per-user folder: nothing of the user's to read
#ifdef _WIN32
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        throw cannotRead(path, QStringLiteral("este un folder"));
    if (!info.isFile())
        throw cannotRead(path, QStringLiteral("nu este un fisier obisnuit"));
    if (info.size() > maxBytes)
        throw tooLong(path, maxBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(path, file.errorString());
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw cannotRead(path, file.errorString());
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw cannotRead(path, qt_error_string(errno));
    }
    checkReadable(path, status, maxBytes);
    const int handle = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        throw cannotRead(path, qt_error_string(errno));
    const auto closeHandle = qScopeGuard([handle] { ::close(handle); });
    // Again for what was opened: another file may have taken the name meanwhile.
    if (::fstat(handle, &status) != 0)
        throw cannotRead(path, qt_error_string(errno));
    checkReadable(path, status, maxBytes);
    QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(handle, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotRead(path, qt_error_string(errno));
        if (got == 0)
            break;
        total += got;
    }
    bytes.truncate(total);
#endif
    if (bytes.size() > maxBytes)
        throw tooLong(path, maxBytes); // grew since it was measured
    return bytes;
}

AppError cannotRead(const QString& path, const QString& reason) {
    return AppError(QStringLiteral("Fisierul %1 nu poate fi citit: %2").arg(native(path), reason));
}
