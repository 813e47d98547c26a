#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <thread>

class QWidget;

namespace blend::access {

// One password hash at a time, off the UI thread. PBKDF2 at our iteration count costs a good part
// of a second; run on the UI thread it would hold up the meter poll and the clock. While the job
// runs the widget given is disabled and the cursor shows a wait, so the operator cannot start a
// second action on what the job works on; the event loop keeps running.
class HashJob : public QObject {
    Q_OBJECT
public:
    explicit HashJob(QObject* parent = nullptr);
    // Waits for a running job; its result is dropped.
    ~HashJob() override;

    bool busy() const { return busy_; }

    // Runs work on a worker thread, then, back on this object's thread, enables busyWidget again,
    // restores the cursor and runs done. work must not throw and must touch no widget or binding;
    // it hands its result to done through what both capture. Refused (false) while a job runs.
    bool start(QWidget* busyWidget, std::function<void()> work, std::function<void()> done);

private:
    void finish(std::function<void()> done);

    std::thread thread_;
    QPointer<QWidget> busyWidget_;
    bool busy_ = false;
};

}  // namespace blend::access
