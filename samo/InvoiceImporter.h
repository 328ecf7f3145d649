#pragma once

#include "core/Wait.h"

#include <QString>
#include <functional>

// Receives one line per requested page ("pagina=<n>") while an import runs.
using ProgressSink = std::function<void(const QString& line)>;
// Receives where an import is: the page being read, and how many transactions
// the pages stored so far hold.
using ImportStatusSink = std::function<void(int page, long long storedTransactions)>;

// What the import window needs of the SAMO client: every page of the invoice
// list read and stored, one progress line per requested page and the status
// before each request and after each stored page, waiting through `wait`.
// Raises an error on the first failure (Cancelled for a stop); pages stored
// before it stay stored.
class InvoiceImporter {
public:
    virtual ~InvoiceImporter() = default;
    virtual void getInvoices(Wait& wait, const ProgressSink& progress,
                             const ImportStatusSink& status = {}) = 0;
};
