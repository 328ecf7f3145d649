/*
 * Fits a window's rectangle into its screen's available area, leaving room for the frame the
 * window system draws around it. placedWithin does the arithmetic alone. placeWithinScreen
 * measures or estimates the frame, passes in the window's geometry and the screen's area, and
 * applies the result.
 */
#include "widgets/WindowPlacement.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

QRect placedWithin(const QRect& wanted, const QMargins& frame, const QRect& available) {
    const QRect room = available.marginsRemoved(frame);
    // The size is capped to the room first, so each clamp below gets a lower bound no greater than
    // its upper one.
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(room.size()));
    // For example, a window 1000 wide at x 1500, with room from 0 to 1919, moves to x 920, so that
    // its right edge is 1919.
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() - placed.width() + 1));
    placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() - placed.height() + 1));
    return placed;
}

void placeWithinScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    QMargins frame;
    if (window->frameGeometry() == window->geometry()) {
        const int border = 4;
        frame = QMargins(border,
                         window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + border,
                         border, border);
    } else {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        // right() and bottom() are inclusive, so these differences are the frame's widths on those
        // sides.
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QRect placed = placedWithin(window->geometry(), frame, screen->availableGeometry());
    // A window never placed by the program is placed by the window system,
    // within the area too: only its size is ours to mend.
    if (window->testAttribute(Qt::WA_Moved))
        window->setGeometry(placed);
    else
        window->resize(placed.size());
}
