/*
 * Hands a local path to the desktop as a file URL and ignores the answer.
 */
#include "widgets/DesktopOpen.h"

#include <QDesktopServices>
#include <QUrl>

void openInDefaultViewer(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
