#include "widgets/ErrorBox.h"

#include "core/AppError.h"
#include "core/AppName.h"
#include "core/Text.h"
#include "core/Wait.h"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

namespace errorBox {
namespace {

// Servers put whole HTML pages in their messages; a label that tall would
// not fit on the screen, and its OK button would be out of reach.
constexpr qsizetype maxShownCharacters = 1000;
constexpr int maxShownLines = 12;
// The most of a text the box takes at all, its details included: a message
// of many megabytes would take the box (its details pane lays the text out)
// seconds and gigabytes. The rest is named by its size.
constexpr std::size_t maxBoxTextBytes = 64 * 1024;

QString boxText(const QString& text) {
    if (static_cast<std::size_t>(text.size()) * 3 <= maxBoxTextBytes)
        return text; // fits as UTF-8 whatever its characters
    const std::string utf8 = text.toStdString();
    // Room for the note, so that a text cut once is not cut again.
    constexpr std::size_t noteBytes = 64;
    return utf8.size() <= maxBoxTextBytes + noteBytes
               ? text
               : QString::fromStdString(shownBeginning(utf8, maxBoxTextBytes));
}

// The length of a beginning of text that ends before `length`, not in the
// middle of a surrogate pair and without the blanks before the cut.
qsizetype cutBefore(const QString& text, qsizetype length) {
    if (length > 0 && text[length - 1].isHighSurrogate())
        --length;
    while (length > 0 && text[length - 1].isSpace())
        --length;
    return length;
}

// How much of the text the box shows: all of it, or a beginning within the
// character and line limits. A final "." is not counted, so the one
// errorBoxText appends never makes a text that fits too long.
qsizetype shownLength(const QString& text) {
    const qsizetype counted = text.endsWith(u'.') ? text.size() - 1 : text.size();
    qsizetype length = std::min(counted, maxShownCharacters);
    int lines = 1;
    for (qsizetype i = 0; i < length; ++i) {
        if (text[i] == u'\n' && ++lines > maxShownLines) {
            length = i;
            break;
        }
    }
    return length == counted ? text.size() : cutBefore(text, length);
}

// The limits above cannot know the fonts nor the screen: once the box has
// its size, a shorter beginning is shown until it fits on the screen it
// opens on, "Show Details..." opened included.
class ErrorMessageBox : public QMessageBox {
public:
    ErrorMessageBox(QWidget* owner, const QString& title, const QString& text, Kind kind)
        : QMessageBox(kind == Kind::Stopped ? QMessageBox::Information : QMessageBox::Critical, title,
                      QString(), QMessageBox::Ok, owner),
          whole_(boxText(text)) {
        setWindowModality(Qt::ApplicationModal);
        setTextFormat(Qt::PlainText);
        showBeginning(shownLength(text));
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // gives the box its size
        const QScreen* screen = this->screen();
        if (!screen)
            return;
        const int titleBar = std::max(frameGeometry().height() - height(),
                                      style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
        const int room = screen->availableGeometry().height() - titleBar;
        while (shown_ > 0 && height() + closedDetailsHeight() > room)
            showBeginning(cutBefore(whole_, shown_ * 3 / 4));
    }

private:
    void showBeginning(qsizetype length) {
        shown_ = length;
        if (length == whole_.size()) {
            setText(errorBoxText(whole_));
            return;
        }
        if (detailedText().isEmpty())
            setDetailedText(whole_);
        setText(whole_.left(length) + QStringLiteral("...")); // sizes the box again when it is shown
    }

    // What opening the details would add to the box's height.
    int closedDetailsHeight() const {
        const auto* details = findChild<QTextEdit*>();
        if (!details || details->isVisible())
            return 0;
        const QWidget* pane = details->parentWidget();
        return pane->sizeHint().height() + std::max(0, layout()->spacing());
    }

    QString whole_;
    qsizetype shown_ = 0;
};

void showRealBox(QWidget* owner, const QString& title, const QString& text, Kind kind) {
    makeBox(owner, title, text, kind)->exec();
}

Presenter& presenter() {
    static Presenter current = showRealBox;
    return current;
}

} // namespace

void setPresenter(Presenter replacement) {
    presenter() = replacement ? std::move(replacement) : showRealBox;
}

std::unique_ptr<QMessageBox> makeBox(QWidget* owner, const QString& title, const QString& text, Kind kind) {
    return std::make_unique<ErrorMessageBox>(owner, title, text, kind);
}

void show(const QString& whole, Kind kind) {
    const QString message = boxText(whole);
    // A message too long to show whole goes as it is: the box shows its
    // beginning and "...", and its details keep it exactly as sent.
    const QString text = shownLength(message) == message.size() ? errorBoxText(message) : message;
    presenter()(QApplication::activeWindow(), applicationName(), text, kind);
}

void show(const std::exception& error) {
    show(QString::fromStdString(shownBeginning(innermostMessage(error), maxBoxTextBytes)),
         dynamic_cast<const Cancelled*>(&error) != nullptr ? Kind::Stopped : Kind::Error);
}

} // namespace errorBox

bool guarded(const std::function<void()>& handler) noexcept {
    try {
        try {
            handler();
            return true;
        } catch (const std::exception& error) {
            errorBox::show(error);
        } catch (...) {
            errorBox::show(QStringLiteral("Eroare necunoscuta"));
        }
    } catch (...) {
        // The box itself failed (out of memory, most likely): say it where we still can.
        std::fputs("wImportFactCMarvo: an error could not be shown\n", stderr);
    }
    return false;
}
