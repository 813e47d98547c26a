/*
 * Keeps one serial device usable across unplugging: a loss reported by the port starts a repeating
 * timer, and each tick runs the same open-and-set sequence as open() until one succeeds. A failed
 * open() starts no timer; it throws to its caller.
 */
#include "link/port_link.h"

#include <QLoggingCategory>

namespace blend::link {

namespace {
Q_LOGGING_CATEGORY(lcLink, "blend.link")
constexpr int kDefaultRetryMs = 3000;
}  // namespace

PortLink::PortLink(int portNumber, QString programFolder, QString settings, QObject* parent)
    : QObject(parent),
      portNumber_(portNumber),
      programFolder_(std::move(programFolder)),
      settings_(std::move(settings)) {
    retryTimer_.setInterval(kDefaultRetryMs);
    connect(&retryTimer_, &QTimer::timeout, this, &PortLink::retry);
    connect(&port_, &SerialPort::readyRead, this, &PortLink::readyRead);
    connect(&port_, &SerialPort::lost, this, &PortLink::onLost);
}

void PortLink::setRetryInterval(int milliseconds) {
    retryTimer_.setInterval(milliseconds);
}

void PortLink::open() {
    retryTimer_.stop();
    openDevice();
}

void PortLink::openDevice() {
    port_.open(portDevicePath(programFolder_, portNumber_));
    try {
        port_.applySettings(settings_);
    } catch (...) {
        // The device is already open with default settings here; left so, isConnected() would be
        // true despite the refused settings.
        port_.close();
        throw;
    }
}

void PortLink::onLost(const QString& reason) {
    qCWarning(lcLink).noquote() << "port" << portNumber_ << "lost:" << reason;
    // Lets the first failed retry of this outage be logged even if its text matches the last
    // outage's.
    lastRetryError_.clear();
    retryTimer_.start();
    emit lost(reason);
}

void PortLink::retry() {
    try {
        openDevice();
    } catch (const SerialError& e) {
        // Every few seconds for as long as the adapter is out: say it once per different reason.
        if (e.message() != lastRetryError_) {
            lastRetryError_ = e.message();
            qCInfo(lcLink).noquote() << "port" << portNumber_ << "not back yet:" << lastRetryError_;
        }
        return;
    }
    // Left running, the timer would close and reopen the working port at each tick.
    retryTimer_.stop();
    qCInfo(lcLink).noquote() << "port" << portNumber_ << "back on" << port_.devicePath();
    emit reconnected();
}

}  // namespace blend::link
