#pragma once

#include "tests/support/TestProcessEnd.h" // underWine()

#include <QString>
#include <QStringList>

// Programs of the machine that runs the test clusters: the project's shell
// scripts (pg-cluster, the demo seed), openssl, chattr. On Linux they are
// started directly. A Windows build of the tests runs under Wine on that same
// Linux machine: Wine starts a Linux program but cannot wait for it or read its
// exit code, so the program is run by a small shell script that leaves its
// output and exit code in files, which the test waits for.
struct HostRun {
    bool finished = false; // within the time-out
    int exitCode = -1;
    QString output; // standard output and error, merged
    bool ok() const { return finished && exitCode == 0; }
};

// Why host programs cannot be run here (a Windows machine has no Linux tools),
// or empty when they can. Tests that need them skip with this reason.
QString hostProgramsUnavailable();

// Runs `program` (looked up in PATH, or an absolute Linux path) with `arguments`.
HostRun runOnHost(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

// A path of this process as a Linux program sees it (the same path on Linux).
QString hostPath(const QString& path);
