/*
 * Builds the program's global objects in dependency order (main window, data module, login dialog,
 * import window, SAMO client) and deletes them in reverse. Each global is set back to null after
 * its delete.
 */
#include "app/Startup.h"

#include "app/u_fMenuImportFactCMarvo.h"
#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "samo/u_fProc_Samo.h"

void createApplicationObjects() {
    fMenuImportFactCMarvo = new TfMenuImportFactCMarvo();
    dmCon = new TdmCon();
    frmLogin = new TfrmLogin(*dmCon, fMenuImportFactCMarvo);
    fImportFactCIMarvo = new TfImportFactCIMarvo(*dmCon, fMenuImportFactCMarvo);
    fProc_Samo = new TfProc_Samo(dmCon->conQor);
    fImportFactCIMarvo->setInvoiceImporter(fProc_Samo);
}

// The import window lets go of the SAMO client before the client is deleted. Deleting a null
// global does nothing, so a second call, or a call after a failed create, is harmless.
void destroyApplicationObjects() {
    if (fImportFactCIMarvo)
        fImportFactCIMarvo->setInvoiceImporter(nullptr); // no window holds a client that is gone
    delete fProc_Samo;
    fProc_Samo = nullptr;
    delete fImportFactCIMarvo;
    fImportFactCIMarvo = nullptr;
    delete frmLogin;
    frmLogin = nullptr;
    delete dmCon;
    dmCon = nullptr;
    delete fMenuImportFactCMarvo;
    fMenuImportFactCMarvo = nullptr;
}
