// The floor of a start-up for a program built on libpq and libcurl: the same
// empty window as startup_minimal.cpp, in a process that loads both libraries
// and everything they need (TLS, Kerberos, LDAP, SSH, HTTP/2, ...), as the
// program does before its main() runs. Timed by ShownProbe.cpp.
#include <QApplication>
#include <QWidget>
#include <curl/curl.h>
#include <libpq-fe.h>

int main(int argc, char* argv[]) {
    // Calls that cost nothing, so that the linker keeps both libraries.
    if (PQlibVersion() == 0 || curl_version_info(CURLVERSION_NOW) == nullptr)
        return 1;
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    return QApplication::exec();
}
