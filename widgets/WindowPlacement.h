#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// Where a window goes within the area of its screen that windows may take
// (the taskbar left out): the size it asks for where it fits, else the
// largest that fits, moved inside the area when it reaches out of it.
// `frame` is what the window system adds around the window's contents.
QRect placedWithin(const QRect& wanted, const QMargins& frame, const QRect& available);

// Places a window that is about to be shown within its screen's available
// area. The frame is not known before the first show: the title bar's
// height and a thin border stand in for it.
void placeWithinScreen(QWidget* window);
