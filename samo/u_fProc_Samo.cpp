#include "samo/u_fProc_Samo.h"

#include "core/AppError.h"
#include "data/QueryCatalogue.h"
#include "samo/JsonReading.h"
#include "samo/SamoBodies.h"

namespace {
// Every SAMO request body is JSON.
constexpr const char* jsonType = "application/json";
} // namespace

TfProc_Samo::TfProc_Samo(db::Connection& conQor, HttpClientSettings http)
    : RESTClient1(std::move(http)), dsConfigSamo(db::catalogueQuery("dsConfigSamo"), conQor),
      o_samo_log_factc_ins(db::catalogueQuery("o_samo_log_factc_ins"), conQor) {}

void TfProc_Samo::getToken(Wait& wait) {
    dsConfigSamo.refresh(wait);
    if (dsConfigSamo.rowCount() == 0)
        throw AppError("Nu aveti configurata tabela config_samo.");

    vBaseUrl = dsConfigSamo.text("base_url");
    HttpRequest auth;
    auth.method = HttpMethod::Post;
    auth.baseUrl = vBaseUrl;
    auth.resource = QStringLiteral("auth");
    auth.body =
        samo::authBody(dsConfigSamo.text("user_name").toStdString(), dsConfigSamo.text("pass").toStdString());
    auth.contentType = jsonType;
    dsConfigSamo.close();

    const HttpResponse response = RESTClient1.execute(wait, auth);

    if (response.statusCode != 200)
        throw AppError("(getToken) EROARE! StatusCode = " + std::to_string(response.statusCode) +
                       ", Content = " + response.content);
    const std::optional<JsonTopValue> answer = readJson(response.content);
    if (!answer)
        throw AppError("Eroare obtinere token.");
    answer->requireObject();
    const std::optional<std::string> token = answer->memberText("token");
    if (!token)
        throw AppError("Eroare obtinere token.");
    vToken = QString::fromStdString(*token);
}

void TfProc_Samo::getInvoices(Wait& wait, const ProgressSink& progress, const ImportStatusSink& status) {
    getToken(wait);

    int page = 0;
    int count = 1;
    long long stored = 0;
    while (count > 0) {
        ++page;
        if (progress)
            progress(QStringLiteral("pagina=") + QString::number(page));
        if (status)
            status(page, stored);

        HttpRequest list;
        list.method = HttpMethod::Get;
        list.baseUrl = vBaseUrl;
        list.resource = QStringLiteral("GetAgencyInvoices");
        list.headers = {{"Authorization", "Bearer " + vToken.toStdString()}};
        list.body = samo::pageBody(page);
        list.contentType = jsonType;
        const HttpResponse response = RESTClient1.execute(wait, list);
        if (response.statusCode != 200)
            throw AppError("(getInvoices) EROARE - StatusCode = " + std::to_string(response.statusCode) +
                           ", Content = " + response.content);

        // Only reading and storing the page is rewrapped; one flat error, not a nested one.
        try {
            const std::optional<JsonTopValue> answer = readJson(response.content);
            if (!answer)
                throw AppError("Eroare la parsare Json");
            answer->requireObject();
            const std::optional<std::string> countText = answer->memberText("listItemsCount");
            if (!countText)
                throw AppError("Membrul listItemsCount lipseste din raspuns");
            count = toInt32(*countText);
            if (count > 0) {
                o_samo_log_factc_ins.setParam("pjson", response.content);
                o_samo_log_factc_ins.execute(wait);
                stored += count;
                if (status)
                    status(page, stored);
            }
        } catch (const Cancelled& stop) {
            throw Cancelled("(getInvoices) - Eroare = " + std::string(stop.what()));
        } catch (const std::exception& error) {
            throw AppError("(getInvoices) - Eroare = " + std::string(error.what()));
        }
    }
}
