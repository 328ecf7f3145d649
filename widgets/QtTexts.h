#pragma once

#include <QLocale>
#include <QTranslator>

// Qt's own texts that the user meets (the message box's buttons and "Show
// Details...", the line and text editors' context menu) in
// the user's language where Qt ships none for it: Debian has no Romanian
// catalogue for Qt. Romanian is written as the program writes its own texts,
// without diacritics. Other languages keep Qt's English.
class QtTexts : public QTranslator {
public:
    // For the language of `locale`; empty (translating nothing) for one
    // without texts here.
    explicit QtTexts(const QLocale& locale);

    bool isEmpty() const override;
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;

private:
    bool romanian_;
};
