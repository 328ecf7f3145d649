#pragma once

#include "samo/HttpClient.h"
#include "widgets/BusyGuard.h"

#include <memory>

class TdmCon;
class TfImportFactCIMarvo;
class TfMenuImportFactCMarvo;
class TfProc_Samo;
class TfrmLogin;

// The program's long-lived objects, made by main() in their fixed order (the
// main window, the data module, the login dialog, the import window, the
// SAMO client) and owned here until exit; each gets what it needs when it is
// made. Nothing connects to a database here. Made once per run; tests make
// their own.
class Program {
public:
    // samoHttp: how the SAMO client waits and what it trusts (tests shorten it).
    explicit Program(HttpClientSettings samoHttp = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    TfMenuImportFactCMarvo& fMenuImportFactCMarvo() { return *fMenuImportFactCMarvo_; }
    TdmCon& dmCon() { return *dmCon_; }
    TfrmLogin& frmLogin() { return *frmLogin_; }
    TfImportFactCIMarvo& fImportFactCIMarvo() { return *fImportFactCIMarvo_; }
    TfProc_Samo& fProc_Samo() { return *fProc_Samo_; }

private:
    // Destroyed in reverse: the windows before the busy state they hold, the
    // login and import windows before the main window, their parent.
    BusyState busy_;
    std::unique_ptr<TfMenuImportFactCMarvo> fMenuImportFactCMarvo_;
    std::unique_ptr<TdmCon> dmCon_;
    std::unique_ptr<TfrmLogin> frmLogin_;
    std::unique_ptr<TfImportFactCIMarvo> fImportFactCIMarvo_;
    std::unique_ptr<TfProc_Samo> fProc_Samo_;
};
