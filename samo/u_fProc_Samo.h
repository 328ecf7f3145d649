#pragma once

#include "data/pg/Connection.h"
#include "data/pg/Query.h"
#include "samo/HttpClient.h"
#include "samo/InvoiceImporter.h"

#include <QString>

// The program's only client of the SAMO API: logs in with the credentials of
// config_samo and hands every non-empty page of the agency invoice list to
// o_samo_log_factc_ins. A non-visual object, never shown.
class TfProc_Samo : public InvoiceImporter {
public:
    // conQor: where the pages are stored; http: how RESTClient1 waits and what it trusts.
    explicit TfProc_Samo(db::Connection& conQor, HttpClientSettings http = {});
    TfProc_Samo(const TfProc_Samo&) = delete;
    TfProc_Samo& operator=(const TfProc_Samo&) = delete;

    QString vBaseUrl;
    QString vToken;

    HttpClient RESTClient1; // cookies and open connections kept for the run
    db::Query dsConfigSamo;
    db::Query o_samo_log_factc_ins;

    void getToken(Wait& wait);
    void getInvoices(Wait& wait, const ProgressSink& progress, const ImportStatusSink& status = {}) override;

private:
    // The request for one page of the agency invoice list.
    HttpRequest listRequest(int page) const;
};
