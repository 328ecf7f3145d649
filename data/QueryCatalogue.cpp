/*
 * Gives out SQL texts and field lists kept as JSON in a compiled-in resource. The JSON is parsed
 * once, on first use, and kept for the rest of the process. catalogueQuery finds a query by name
 * and builds its QueryDef: the SQL, the names not kept, and each field with its type mapped by
 * parseType. A missing query or an unknown type throws AppError naming queries.json.
 */
#include "data/QueryCatalogue.h"

#include "core/AppError.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace db {
namespace {

// The match is exact and case-sensitive. An unknown type throws, so an error in the JSON shows the
// first time that query is used.
FieldType parseType(const std::string& name) {
    static const std::pair<const char*, FieldType> types[] = {
        {"text", FieldType::Text},          {"longtext", FieldType::LongText},
        {"integer", FieldType::Integer},    {"float", FieldType::Float},
        {"boolean", FieldType::Boolean},    {"date", FieldType::Date},
        {"timestamp", FieldType::Timestamp}};
    for (const auto& [known, type] : types)
        if (name == known)
            return type;
    throw AppError("queries.json: unknown field type '" + name + "'");
}

const nlohmann::json& catalogue() {
    // If the lambda throws, the static stays uninitialised and the next call tries again.
    static const nlohmann::json parsed = [] {
        QFile file(QStringLiteral(":/wimport/queries.json"));
        if (!file.open(QIODevice::ReadOnly))
            throw AppError("queries.json: " + file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    }();
    return parsed;
}

} // namespace

QueryDef catalogueQuery(std::string_view name) {
    const nlohmann::json& all = catalogue();
    const auto entry = all.find(name);
    if (entry == all.end())
        throw AppError("queries.json: no query '" + std::string(name) + "'");
    // "sql" must be present; "notKept" and "fields" may be missing and then count as empty.
    QueryDef def{std::string(name),
                 entry->at("sql").get<std::string>(),
                 {},
                 entry->value("notKept", std::vector<std::string>())};
    for (const auto& field : entry->value("fields", nlohmann::json::array())) {
        // Size defaults to 0, required and readOnly to false, and the label to empty.
        def.fields.push_back(FieldDef{field.at("name").get<std::string>(),
                                      parseType(field.at("type").get<std::string>()), field.value("size", 0),
                                      field.value("required", false), field.value("label", std::string()),
                                      field.value("readOnly", false)});
    }
    return def;
}

} // namespace db
