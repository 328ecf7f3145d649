#pragma once

#include <QAbstractButton>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// The application's error box: modal, owned by the active window, titled
// with the application name, a stop icon (the information icon for a stop
// the user asked for) and one OK button. Its text is
// plain text, never markup: servers' messages are shown as they were sent.
namespace errorBox {

// What the box tells: an error (the stop icon), or a stop the user asked
// for (the information icon: nothing went wrong).
enum class Kind { Error, Stopped };

// Shows the box; tests replace it to read and answer the box themselves.
// `text` is the message with errorBoxText's "." rule applied, or the message
// whole when it is too long for the box (see makeBox).
using Presenter = std::function<void(QWidget* owner, const QString& title, const QString& text, Kind kind)>;
void setPresenter(Presenter presenter); // an empty presenter restores the real box

// A Cancelled error shows as Kind::Stopped.
void show(const std::exception& error);
void show(const QString& message, Kind kind = Kind::Error);

// The real presenter's box, configured and not yet shown. A text of more
// than about 1,000 characters or a dozen lines shows its beginning and "...",
// the whole text under "Show Details..."; once shown, a shorter beginning
// still if the box would not fit on its screen. errorBoxText's "." rule
// applies to the text shown.
std::unique_ptr<QMessageBox> makeBox(QWidget* owner, const QString& title, const QString& text,
                                     Kind kind = Kind::Error);

} // namespace errorBox

// Every event handler runs through here: an error leaving it is shown in the
// error box and the program goes on. Returns whether the handler completed.
bool guarded(const std::function<void()>& handler) noexcept;

// A button's click runs window's handler through guarded().
template <class Window>
void connectGuarded(QAbstractButton* button, Window* window, void (Window::*handler)()) {
    QObject::connect(button, &QAbstractButton::clicked, window,
                     [window, handler] { guarded([window, handler] { (window->*handler)(); }); });
}
