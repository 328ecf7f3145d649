#include "app/Program.h"

#include "app/u_fMenuImportFactCMarvo.h"
#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "samo/u_fProc_Samo.h"

Program::Program(HttpClientSettings samoHttp)
    : fMenuImportFactCMarvo_(std::make_unique<TfMenuImportFactCMarvo>()), dmCon_(std::make_unique<TdmCon>()),
      frmLogin_(std::make_unique<TfrmLogin>(*dmCon_, busy_, fMenuImportFactCMarvo_.get())),
      fImportFactCIMarvo_(
          std::make_unique<TfImportFactCIMarvo>(*dmCon_, busy_, fMenuImportFactCMarvo_.get())),
      fProc_Samo_(std::make_unique<TfProc_Samo>(dmCon_->conQor, std::move(samoHttp))) {
    // The main window comes first and is the others' parent: it is given
    // what its buttons serve once they exist.
    fMenuImportFactCMarvo_->serve(*dmCon_, *frmLogin_, *fImportFactCIMarvo_);
    fImportFactCIMarvo_->setInvoiceImporter(fProc_Samo_.get());
}

Program::~Program() {
    fImportFactCIMarvo_->setInvoiceImporter(nullptr); // no window holds a client that is gone
}
