#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <memory>

namespace Ui {
class BusyLine;
}

// A strip over the bottom edge of a window, shown while the window's work
// runs: what runs, how long it has run (m:ss) and a button "Anuleaza". It
// lies over the window's own widgets instead of taking room in their layout,
// so the window looks the same when idle.
class BusyLine : public QFrame {
    Q_OBJECT
public:
    // The window's line, created the first time it is asked for.
    static BusyLine* of(QWidget* window);
    ~BusyLine() override;

    void start(const QString& activity);
    void setDetail(const QString& detail);
    // Shows the latest detail, and the elapsed time when a new second has
    // begun since the last call.
    void tick();
    void stop();

    QString text() const;

Q_SIGNALS:
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit BusyLine(QWidget* window);
    void placeOverWindow();
    void showActivity();

    std::unique_ptr<Ui::BusyLine> ui_;
    QElapsedTimer clock_;
    qint64 shownSeconds_ = -1;
    QString activity_;
    QString detail_;
};

// The elapsed time as the busy line shows it: minutes, a colon, two-digit seconds.
QString elapsedText(qint64 milliseconds);
