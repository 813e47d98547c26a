#pragma once

#include "core/clock.h"
#include "db/fwd.h"
#include "events/station_events.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

namespace blend::actionlog {

// The operator action log: one entry in station.action_log for every action the hub announces, with
// who took it (the logged-in account or 未登录), when, and its values. Actions that write DB1.mdb
// (the booking, 数据清零, 累计同步, the password change, the parameters a start saves) write their
// entry themselves, inside their own transaction, through the hub's recorder, which is this object;
// the rest are written as they are announced. An entry of those that cannot be written is told on
// standard error and on the hub (actionEntryNotWritten); the action itself stands.
class ActionLog : public QObject, public events::ActionRecorder {
    Q_OBJECT
public:
    ActionLog(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
              QString storePath, QObject* parent = nullptr);
    ~ActionLog() override;

    // Inside the caller's transaction; throws the database's error so that the caller rolls back.
    void recordInTransaction(const QString& action, const QJsonObject& values) override;

    // Walks the stored chain on a thread of its own; a break is announced on the hub
    // (actionLogBroken), a walk that could not read the file too (actionLogUnverified), and either
    // is told on standard error. Entries go on being written meanwhile.
    void startVerification();

signals:
    // The walk at start is over (for tests): how many entries held, and what broke (empty: none).
    void verified(qint64 entries, const QString& broken);

private:
    void record(const QString& action, const QJsonObject& values, const QString& outcome = QStringLiteral("done"),
                const QString& message = {});
    void append(const QString& action, const QJsonObject& values, const QString& outcome, const QString& message);
    QString accountText() const;

    events::StationEvents& events_;
    const core::Clock& clock_;
    std::function<db::Database*()> database_;
    QString storePath_;
    QString account_;  // empty while nobody is logged in
    QPointer<events::StationEvents> hub_;
    std::atomic<bool> stop_{false};
    std::thread walker_;
};

}  // namespace blend::actionlog
