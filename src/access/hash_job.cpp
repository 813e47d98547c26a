#include "access/hash_job.h"

#include <QApplication>
#include <QWidget>

namespace blend::access {

HashJob::HashJob(QObject* parent) : QObject(parent) {}

HashJob::~HashJob() {
    if (thread_.joinable())
        thread_.join();
    if (busy_)
        QApplication::restoreOverrideCursor();
}

bool HashJob::start(QWidget* busyWidget, std::function<void()> work, std::function<void()> done) {
    if (busy_)
        return false;
    if (thread_.joinable())
        thread_.join();
    busy_ = true;
    busyWidget_ = busyWidget;
    if (busyWidget)
        busyWidget->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The result comes back as a queued call: if this object is destroyed first, the destructor has
    // joined the thread and the pending call is discarded with the object.
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)]() mutable { finish(std::move(done)); }, Qt::QueuedConnection);
    });
    return true;
}

void HashJob::finish(std::function<void()> done) {
    thread_.join();
    busy_ = false;
    QApplication::restoreOverrideCursor();
    if (busyWidget_)
        busyWidget_->setEnabled(true);
    done();
}

}  // namespace blend::access
