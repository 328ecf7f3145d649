/*
 * Runs the test machine's Linux programs and maps this process's paths to Linux paths. On Linux,
 * runOnHost starts the program through QProcess and waits for it. In a Windows build under Wine,
 * it writes a shell script into a folder under Z:/tmp and starts /bin/sh through Wine. The script
 * leaves the program's output and exit code in files, and the test polls for them.
 * hostProgramsUnavailable and runOnHost both refuse on a Windows build that is not under Wine.
 */
#include "tests/support/HostCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef _WIN32
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <string>
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// A function Wine's own DLLs export for programs that know they run under Wine.
template <class Function> Function wineExport(const char* module, const char* name) {
    const HMODULE handle = GetModuleHandleA(module);
    // A missing module or a missing export both yield nullptr, so callers can tell a native
    // Windows from Wine.
    return handle ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
                  : nullptr;
}

QString shellQuoted(QString text) {
    // Wraps the text in single quotes and turns each inner quote into '\'' so the shell takes it
    // literally; for example, it's becomes 'it'\''s'.
    return u'\'' + text.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

HostRun runUnderWine(const QString& program, const QStringList& arguments, int timeoutMs) {
    HostRun run;
    // /tmp is Z:\tmp for Wine: both sides reach the files there.
    QTemporaryDir dir(QStringLiteral("Z:/tmp/wimport-host-XXXXXX"));
    if (!dir.isValid()) {
        run.output = QStringLiteral("cannot create a folder under Z:/tmp: ") + dir.errorString();
        return run;
    }
    // The script's output and exit code, in files both sides name.
    const QString outputName = QStringLiteral("output"), exitCodeName = QStringLiteral("exit-code");
    // The script runs on the Linux side, so it names the folder by its Linux path.
    const QString folder = hostPath(dir.path());
    const QString done = folder + u'/' + exitCodeName;
    QString command = shellQuoted(program);
    for (const QString& argument : arguments)
        command += u' ' + shellQuoted(argument);
    QFile script(dir.filePath(QStringLiteral("run.sh")));
    if (!script.open(QIODevice::WriteOnly)) {
        run.output = QStringLiteral("cannot write ") + script.fileName();
        return run;
    }
    // The exit code goes to a .tmp file first and is renamed in one step, so the poll below never
    // reads a half-written exit-code file.
    script.write(
        QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin; export PATH\n"
                       "%1 >%2 2>&1 </dev/null\n"
                       "echo $? >%3.tmp && mv %3.tmp %3\n")
            .arg(command, shellQuoted(folder + u'/' + outputName), shellQuoted(done))
            .toUtf8());
    script.close();

    // Handing Wine a Linux path to /bin/sh starts the Linux shell, which runs the script.
    std::wstring commandLine = L"Z:\\bin\\sh " + hostPath(script.fileName()).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        run.output = QStringLiteral("Wine could not start /bin/sh: error %1").arg(GetLastError());
        return run;
    }
    // Wine cannot wait on the Linux process, so both handles are closed at once and completion is
    // learnt from the files.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    QElapsedTimer clock;
    clock.start();
    QFile exitFile(dir.filePath(exitCodeName));
    // Polls every 20 ms until the exit-code file appears or timeoutMs passes, whichever is first.
    while (!exitFile.exists() && clock.elapsed() < timeoutMs)
        QThread::msleep(20);
    QFile output(dir.filePath(outputName));
    if (output.open(QIODevice::ReadOnly))
        run.output = QString::fromUtf8(output.readAll());
    // Finished is set only when the exit-code file exists, so a time-out leaves finished false and
    // exitCode -1, with whatever output was written so far.
    if (exitFile.open(QIODevice::ReadOnly)) {
        run.finished = true;
        run.exitCode = exitFile.readAll().trimmed().toInt();
    }
    return run;
}
#endif

} // namespace

QString hostProgramsUnavailable() {
#ifdef _WIN32
    if (!underWine())
        return QStringLiteral("needs the Linux test tools (shell scripts, openssl, chattr), "
                              "which a Windows machine does not have");
#endif
    return {};
}

// Asks Wine's kernel32 for the Unix name of the absolute, native-separator form of the path.
// Without Wine, or when Wine cannot map the path, the path comes back unchanged.
QString hostPath(const QString& path) {
#ifdef _WIN32
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto toUnix = wineExport<ToUnix>("kernel32.dll", "wine_get_unix_file_name");
    if (!toUnix)
        return path;
    const std::wstring native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    char* unixName = toUnix(native.c_str());
    if (!unixName)
        return path;
    const QString result = QString::fromUtf8(unixName);
    // Wine returns the name in memory from the process heap, which the caller frees.
    HeapFree(GetProcessHeap(), 0, unixName);
    return result;
#else
    return path;
#endif
}

HostRun runOnHost(const QString& program, const QStringList& arguments, int timeoutMs) {
#ifdef _WIN32
    if (!underWine()) {
        HostRun run;
        run.output = hostProgramsUnavailable();
        return run;
    }
    return runUnderWine(program, arguments, timeoutMs);
#else
    HostRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A crash or a time-out counts as not finished, and the exit code stays -1.
    run.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process.exitCode() : -1;
    if (!run.finished) {
        // On a time-out the process is killed and waited for, so its output can still be read and
        // QProcess is not destroyed while the program runs.
        process.kill();
        process.waitForFinished();
    }
    run.output = QString::fromUtf8(process.readAll());
    // When the program could not start, QProcess's reason is appended to the output.
    if (process.error() == QProcess::FailedToStart)
        run.output += process.errorString();
    return run;
#endif
}
