/*
 * Serves a fixed table of Romanian strings to Qt's translation lookup, only when the locale's
 * language is Romanian. The constructor stores just that language test. isEmpty reports the
 * translator as empty otherwise, and translate searches the table for an exact match on both
 * context and source text. Anything not in the table gets an empty string, which Qt treats as
 * untranslated, so it keeps its English.
 */
#include "widgets/QtTexts.h"

#include <cstring>

namespace {

// The context and English text are compared byte for byte with what Qt passes in; the Romanian
// text is read as UTF-8.
struct QtText {
    const char* context;
    const char* english;
    const char* romanian;
};

// Qt's source texts, by the context Qt translates them in.
constexpr QtText romanianTexts[] = {
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Cancel", "Renunta"},
    {"QPlatformTheme", "Close", "Inchide"},
    {"QPlatformTheme", "&Yes", "&Da"},
    {"QPlatformTheme", "&No", "&Nu"},
    {"QMessageBox", "Show Details...", "Arata detaliile..."},
    {"QMessageBox", "Hide Details...", "Ascunde detaliile..."},
    {"QLineEdit", "&Undo", "&Anuleaza modificarea"},
    {"QLineEdit", "&Redo", "&Reface"},
    {"QLineEdit", "Cu&t", "&Decupeaza"},
    {"QLineEdit", "&Copy", "&Copiaza"},
    {"QLineEdit", "&Paste", "&Lipeste"},
    {"QLineEdit", "Delete", "Sterge"},
    {"QLineEdit", "Select All", "Selecteaza tot"},
    {"QWidgetTextControl", "&Undo", "&Anuleaza modificarea"},
    {"QWidgetTextControl", "&Redo", "&Reface"},
    {"QWidgetTextControl", "Cu&t", "&Decupeaza"},
    {"QWidgetTextControl", "&Copy", "&Copiaza"},
    {"QWidgetTextControl", "Copy &Link Location", "Copiaza adresa &legaturii"},
    {"QWidgetTextControl", "&Paste", "&Lipeste"},
    {"QWidgetTextControl", "Delete", "Sterge"},
    {"QWidgetTextControl", "Select All", "Selecteaza tot"},
};

} // namespace

QtTexts::QtTexts(const QLocale& locale) : romanian_(locale.language() == QLocale::Romanian) {}

bool QtTexts::isEmpty() const {
    return !romanian_;
}

// The disambiguation and plural count are ignored: each source text has a single Romanian form per
// context.
QString QtTexts::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!romanian_ || context == nullptr || sourceText == nullptr)
        return {};
    // A linear scan over the table. The same English text appears under several contexts, so both
    // fields must match; "Cancel" asked for under QMessageBox finds nothing, because it is listed
    // only under QPlatformTheme.
    for (const QtText& text : romanianTexts)
        if (std::strcmp(text.context, context) == 0 && std::strcmp(text.english, sourceText) == 0)
            return QString::fromUtf8(text.romanian);
    return {};
}
