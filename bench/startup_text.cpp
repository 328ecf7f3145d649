// A start-up floor one step up from startup_libraries.cpp: the window holds a
// label and a button, so the process also loads its fonts and lays out and
// draws text, as any window with a caption on it must. Timed by ShownProbe.cpp.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <curl/curl.h>
#include <libpq-fe.h>

int main(int argc, char* argv[]) {
    if (PQlibVersion() == 0 || curl_version_info(CURLVERSION_NOW) == nullptr)
        return 1;
    QApplication application(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("wImportFactCMarvo")));
    layout->addWidget(new QPushButton(QStringLiteral("Login")));
    window.show();
    return QApplication::exec();
}
