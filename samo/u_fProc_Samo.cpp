#include "samo/u_fProc_Samo.h"

#include "core/AppError.h"
#include "core/Text.h"
#include "data/QueryCatalogue.h"
#include "samo/JsonReading.h"
#include "samo/PageRequests.h"
#include "samo/SamoBodies.h"

namespace {
// Every SAMO request body is JSON.
constexpr const char* jsonType = "application/json";

// How much of an error answer's body its message shows: enough for any
// message a person reads; a whole error page of megabytes would only stall
// the window and the error box.
constexpr std::size_t shownContentBytes = 4096;

std::string pageFateUnknown(int page) {
    return "nu se stie daca pagina " + std::to_string(page) + " a fost salvata";
}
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

    RESTClient1.prepareRoute(wait, auth);
    const HttpResponse response = RESTClient1.execute(wait, auth);

    if (response.statusCode != 200)
        throw AppError("(getToken) EROARE! StatusCode = " + std::to_string(response.statusCode) +
                       ", Content = " + shownBeginning(response.content, shownContentBytes));
    const std::optional<JsonTopValue> answer = readJson(response.content);
    if (!answer)
        throw AppError("Eroare obtinere token.");
    answer->requireObject();
    const std::optional<std::string> token = answer->memberText("token");
    if (!token)
        throw AppError("Eroare obtinere token.");
    vToken = QString::fromStdString(*token);
}

HttpRequest TfProc_Samo::listRequest(int page) const {
    HttpRequest list;
    list.method = HttpMethod::Get;
    list.baseUrl = vBaseUrl;
    list.resource = QStringLiteral("GetAgencyInvoices");
    list.headers = {{"Authorization", "Bearer " + vToken.toStdString()}};
    list.body = samo::pageBody(page);
    list.contentType = jsonType;
    return list;
}

void TfProc_Samo::getInvoices(Wait& wait, const ProgressSink& progress, const ImportStatusSink& status) {
    getToken(wait);

    // The pages after the one being stored are under way meanwhile; each is
    // read and stored only when its turn comes, so what is stored, the lines
    // and the failures are those of one page after the other. Leaving this
    // function drops the requests still under way.
    PageRequests pages(RESTClient1, [this](int page) { return listRequest(page); });
    ImportStatus where;
    const auto report = [&status, &where, &pages] {
        where.requestsAhead = pages.limit();
        if (status)
            status(where);
    };
    int count = 1;
    while (count > 0) {
        ++where.page;
        if (progress)
            progress(QStringLiteral("pagina=") + QString::number(where.page));
        report();

        const HttpResponse response = pages.take(wait, where.page, [&](std::chrono::seconds left) {
            where.retryInSeconds = static_cast<int>(left.count());
            report();
        });
        if (where.retryInSeconds != 0) {
            where.retryInSeconds = 0;
            report();
        }
        if (response.statusCode != 200)
            throw AppError("(getInvoices) EROARE - StatusCode = " + std::to_string(response.statusCode) +
                           ", Content = " + shownBeginning(response.content, shownContentBytes));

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
                pages.requestAfter(where.page);
                o_samo_log_factc_ins.setParam("pjson", response.content);
                WaitWithWork storing(wait, RESTClient1); // the transfers go on while the page is stored
                o_samo_log_factc_ins.execute(storing);
                pages.stored();
                where.storedTransactions += count;
                report();
            }
        } catch (const Cancelled& stop) {
            throw Cancelled("(getInvoices) - Eroare = " + std::string(stop.what()));
        } catch (const db::OutcomeUnknown& lost) {
            // Never sent again on its own: the next import stores the page
            // once whatever happened, as the function replaces rows by id.
            throw AppError("(getInvoices) - Eroare = " + std::string(lost.what()) + " - " +
                           pageFateUnknown(where.page));
        } catch (const std::exception& error) {
            throw AppError("(getInvoices) - Eroare = " + std::string(error.what()));
        }
    }
}
