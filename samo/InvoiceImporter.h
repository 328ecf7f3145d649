#pragma once

#include "core/Wait.h"

#include <QString>
#include <functional>

// Receives one line per requested page ("pagina=<n>") while an import runs.
using ProgressSink = std::function<void(const QString& line)>;
// Where an import is.
struct ImportStatus {
    int page = 0;                     // the page whose turn it is
    long long storedTransactions = 0; // what the pages stored so far hold
    int retryInSeconds = 0;           // a page the server refused as busy is asked again then; 0: none
    int requestsAhead = 0;            // how many page requests may be under way beside it
};
using ImportStatusSink = std::function<void(const ImportStatus& status)>;

// What the import window needs of the SAMO client: every page of the invoice
// list read and stored in page order, one progress line per page whose turn
// came and the status when its turn comes and after it is stored, waiting
// through `wait`.
// Raises an error on the first failure (Cancelled for a stop); pages stored
// before it stay stored.
class InvoiceImporter {
public:
    virtual ~InvoiceImporter() = default;
    virtual void getInvoices(Wait& wait, const ProgressSink& progress,
                             const ImportStatusSink& status = {}) = 0;
};
