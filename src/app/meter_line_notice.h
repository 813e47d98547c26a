#pragma once

#include "core/line_watch.h"
#include "core/meter_reply.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>

class QMessageBox;
class QWidget;

namespace blend::link {
class PortLink;
}

namespace blend::app {

struct Environment;

// Tells the operator once, without stopping anything, that the meter line keeps bringing garbage
// (core::LineWatch says when), naming the port, its device and the scales whose replies were refused.
// The notice is a non-modal box over the console: the receive handler and the timers go on while it
// is open, and it does not take the keyboard from an operator who is typing.
class MeterLineNotice : public QObject {
    Q_OBJECT
public:
    MeterLineNotice(QWidget* window, const link::PortLink& port, QString portName, const Environment& env);

    // What one read of the line brought.
    void note(const core::MeterFeed& fed);
    // The poll tick: ends one interval of the watch, and tells when the line has just turned bad.
    void endPollInterval();

    const core::LineWatch& watch() const { return watch_; }

private:
    QString text() const;
    void tell();

    QWidget* window_;
    const link::PortLink& port_;
    QString portName_;
    const Environment& env_;
    core::LineWatch watch_;
    qint64 interval_ = 0;
    std::array<qint64, 4> lastRejectedIn_{-1, -1, -1, -1};  // interval of each bin's last refused reply
    QPointer<QMessageBox> box_;
};

}  // namespace blend::app
