#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class AppError;

// The per-user folder where the program keeps its files: the roaming
// application-data folder on Windows, $XDG_CONFIG_HOME (when absolute) or
// ~/.config on Linux (HOME absolute), ~/Library/Application Support on macOS.
// Empty when none can be had: nothing is then read or written anywhere else.
QString perUserFolder();
// For tests: every per-user file goes to this folder instead (empty: the
// platform's folder again). The program itself never sets it.
void setPerUserFolderOverride(const QString& folder);

// The folder joined with a file name; empty when there is no per-user folder,
// which readUserFile reads as no file and writeFileAtomically refuses.
QString perUserFile(const QString& fileName);

// Writes the whole file through a temporary file renamed over the old one,
// so a crash or a full disk never leaves a truncated file. Creates the
// folder when it is missing. Throws AppError on failure.
// Elsewhere than on Windows the file is the owner's alone (0600) from its
// first byte, so is a folder it creates (0700), and a symbolic link at `path`
// is refused with an error, neither written through nor replaced.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Reads a file the program keeps, of at most maxBytes. std::nullopt when there
// is none; throws AppError naming the file when it cannot be read, is too
// long or is not a regular file (a folder; elsewhere than on Windows a
// symbolic link, a FIFO or a device too, none of them opened).
std::optional<QByteArray> readUserFile(const QString& path, qint64 maxBytes);

// The error for a file of the user's that cannot be read, and why.
AppError cannotRead(const QString& path, const QString& reason);
