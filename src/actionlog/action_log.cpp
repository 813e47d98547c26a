/*
 * Turns the signals of the station's event hub into entries of the operator action log. The
 * constructor connects lambdas that gather a signal's values and call record(); an action that
 * keeps its entry in its own transaction comes in through recordInTransaction() instead. Both end
 * in append(), which stamps time and account, but record() reports a database error while
 * recordInTransaction() lets it reach the caller. The account is account_, which follows the login
 * and logout signals. startVerification() checks the stored file on a separate thread and posts
 * the result back to the object's own.
 */
#include "actionlog/action_log.h"

#include "actionlog/action_words.h"
#include "db/action_log.h"
#include "db/alarm_log.h"
#include "db/database.h"
#include "events/frame_values.h"

#include <QJsonDocument>
#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace blend::actionlog {

namespace {

void tellStderr(const QString& text) {
    std::fprintf(stderr, "blendstation: %s\n", text.toUtf8().constData());
}

}  // namespace

// events_ and hub_ hold the same hub: the reference serves while signals arrive, the QPointer lets
// the destructor find out whether the hub still exists.
ActionLog::ActionLog(events::StationEvents& events, const core::Clock& clock, std::function<db::Database*()> database,
                     QString storePath, QObject* parent)
    : QObject(parent),
      events_(events),
      clock_(clock),
      database_(std::move(database)),
      storePath_(std::move(storePath)),
      hub_(&events) {
    using E = events::StationEvents;
    events_.setRecorder(this);
    connect(&events, &E::loggedIn, this, [this](const QString& account, bool administrator) {
        // Set before record(), so that the login entry already carries the new account; the logout
        // below writes first and clears afterwards for the same reason.
        account_ = account;
        record(QStringLiteral("login"), {{QStringLiteral("administrator"), administrator}});
    });
    connect(&events, &E::loginRefused, this, [this](const QString& typed, const QString& message) {
        // The typed name goes into the values, since nobody has logged in under it; the entry's
        // account stays whatever account_ holds.
        record(QStringLiteral("login_failed"), {{QStringLiteral("account_typed"), typed}}, QStringLiteral("refused"),
               message);
    });
    connect(&events, &E::loggedOut, this, [this] {
        record(QStringLiteral("logout"), {});
        account_.clear();
    });
    // password_changed is written inside the change's own transaction (recordInTransaction).
    connect(&events, &E::powerRequested, this, [this](const QString& action, const QString& refusal) {
        record(QStringLiteral("power_requested"), {{QStringLiteral("action"), action}},
               refusal.isEmpty() ? QStringLiteral("done") : QStringLiteral("refused"), refusal);
    });
    // line_started and parameters_written are written inside the parameters' save; a stop saves
    // nothing and is written as it is announced.
    connect(&events, &E::lineStopped, this,
            [this](const QByteArray& frame) { record(QStringLiteral("line_stopped"), events::frameValues(frame)); });
    connect(&events, &E::reportPrinted, this, [this](events::ReportKind kind, const QDate& date, const QString& job) {
        // A month report keeps year and month alone: for 5 March 2024 a day report gives
        // 2024-03-05, a month report 2024-03.
        const bool day = kind == events::ReportKind::Day;
        record(QStringLiteral("report_printed"),
               {{QStringLiteral("report"), day ? QStringLiteral("day") : QStringLiteral("month")},
                {QStringLiteral("date"), date.toString(day ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM"))},
                {QStringLiteral("result"), job}});
    });
    connect(&events, &E::reportNotPrinted, this,
            [this](events::ReportKind kind, const QDate& date, const QString& message) {
                const bool day = kind == events::ReportKind::Day;
                record(QStringLiteral("report_printed"),
                       {{QStringLiteral("report"), day ? QStringLiteral("day") : QStringLiteral("month")},
                        {QStringLiteral("date"),
                         date.toString(day ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM"))}},
                       QStringLiteral("refused"), message);
            });
    connect(&events, &E::runBoxChanged, this, [this](int bin, bool running) {
        record(QStringLiteral("selection_changed"),
               {{QStringLiteral("bin"), bin}, {QStringLiteral("running"), running}});
    });
    // Written after the action's rollback, on its own.
    connect(&events, &E::actionRefused, this,
            [this](const QString& action, const QJsonObject& values, const QString& message) {
                record(action, values, QStringLiteral("refused"), message);
            });
    // Done, though its save rolled back and took its entry along: written on its own, with why.
    connect(&events, &E::actionNotSaved, this,
            [this](const QString& action, const QJsonObject& values, const QString& message) {
                record(action, values, QStringLiteral("done"), message);
            });
    connect(&events, &E::alarmChanged, this, [this](const core::AlarmTransition& t) {
        if (!t.isAcknowledgement())
            return;
        // Acknowledged in the name the alarm band took at the press.
        const QString saved = account_;
        // account_ is borrowed for this one entry, because append() takes the name from there.
        // kNoAccount becomes empty here and accountText() turns it back.
        account_ = t.account == db::kNoAccount ? QString() : t.account;
        record(QStringLiteral("alarm_acknowledged"), {{QStringLiteral("kind"), db::alarmKindKey(t.id.kind)},
                                                      {QStringLiteral("object"), t.id.object},
                                                      {QStringLiteral("from"), db::alarmStateKey(t.from)},
                                                      {QStringLiteral("to"), db::alarmStateKey(t.to)},
                                                      {QStringLiteral("text"), core::alarmText(t)}});
        // Reached after a failed write too, since record() catches the DbError; without it later
        // entries would go under the alarm's account.
        account_ = saved;
    });
    connect(&events, &E::stationStarted, this, [this](const QDateTime& previousRunLastSeen) {
        // A valid time adds the crash entry, written ahead of the start entry so that the log
        // reads in the order of events.
        if (previousRunLastSeen.isValid())
            record(QStringLiteral("station_crash_found"),
                   {{QStringLiteral("last_seen"), db::alarmTimeText(previousRunLastSeen.toMSecsSinceEpoch())}});
        record(QStringLiteral("station_started"), {});
    });
    connect(&events, &E::stationEnding, this, [this] { record(QStringLiteral("station_ended"), {}); });
    // Entries are stamped by the clock that jumped: the entry says from what to what, so that the
    // times around it can be read.
    connect(&events, &E::clockJumped, this, [this](const QDateTime& from, const QDateTime& to) {
        // step_ms is negative when the clock went back: from 10:00:00 to 09:59:30 gives -30000.
        record(QStringLiteral("clock_jumped"), {{QStringLiteral("from"), db::alarmTimeText(from.toMSecsSinceEpoch())},
                                                {QStringLiteral("to"), db::alarmTimeText(to.toMSecsSinceEpoch())},
                                                {QStringLiteral("step_ms"), from.msecsTo(to)}});
    });
    connect(&events, &E::backupOverdue, this, [this](int days, const QString& reason, bool firstSeen) {
        if (days > 0 && firstSeen)
            record(QStringLiteral("backup_overdue"),
                   {{QStringLiteral("days"), days}, {QStringLiteral("reason"), reason}});
    });
}

ActionLog::~ActionLog() {
    // The hub may already be gone: the console deletes its parts in the order it made them.
    if (hub_)
        hub_->setRecorder(nullptr);
    // Set before the join: the walk holds a pointer to stop_ and the thread reads members of this
    // object, so it has to be over before they are destroyed.
    stop_ = true;
    if (walker_.joinable())
        walker_.join();
}

QString ActionLog::accountText() const {
    return account_.isEmpty() ? db::kNoAccount : account_;
}

void ActionLog::append(const QString& action, const QJsonObject& values, const QString& outcome,
                       const QString& message) {
    // Fetched anew for each entry, and may be null; that is raised as a DbError, so that both
    // callers treat it like a failed write.
    db::Database* db = database_();
    if (!db)
        throw db::DbError(QStringLiteral("没有打开数据库"));
    // QJsonObject keeps its keys sorted, and compact text has one spelling per value.
    const core::ActionFields fields{db::alarmTimeText(clock_.now().toMSecsSinceEpoch()),
                                    accountText(),
                                    action,
                                    QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)),
                                    outcome,
                                    message};
    db::appendAction(*db, fields);
}

// The outcome is fixed as done: if the action fails, the caller's rollback takes this entry with
// it.
void ActionLog::recordInTransaction(const QString& action, const QJsonObject& values) {
    append(action, values, QStringLiteral("done"), {});
}

void ActionLog::record(const QString& action, const QJsonObject& values, const QString& outcome,
                       const QString& message) {
    try {
        append(action, values, outcome, message);
    } catch (const db::DbError& e) {
        const QString text = QStringLiteral("操作记录（%1）没有写入：%2").arg(actionName(action), e.message());
        tellStderr(text);
        emit events_.actionEntryNotWritten(text);
    }
}

void ActionLog::startVerification() {
    // joinable() stays true after the walk has finished, until it is joined, so one object walks
    // at most once. With an empty storePath_ nothing starts and verified() is not emitted.
    if (walker_.joinable() || storePath_.isEmpty())
        return;
    walker_ = std::thread([this] {
        qint64 entries = 0;
        QString broken;
        bool unread = false;  // the walk could not read the file: nothing is known to be wrong
        try {
            const db::ChainVerdict verdict = db::verifyActionLogFile(storePath_, &stop_);
            entries = verdict.entries;
            if (verdict.broken)
                broken = QStringLiteral("操作记录校验不通过：%1").arg(verdict.broken->text);
        } catch (const db::NotAStationFile& e) {
            broken = QStringLiteral("操作记录无法校验：%1").arg(e.message());
            unread = true;
        }
        // A stopped walk has no verdict worth telling, and the destructor may be waiting for this
        // thread.
        if (stop_)
            return;
        // Queued, so the signals are emitted in the thread of this object, not in the walker; a
        // call still pending when the object is destroyed is dropped by Qt.
        QMetaObject::invokeMethod(
            this,
            [this, entries, broken, unread] {
                if (!broken.isEmpty()) {
                    tellStderr(broken);
                    if (unread)
                        emit events_.actionLogUnverified(broken);
                    else
                        emit events_.actionLogBroken(broken);
                }
                // Emitted for a broken or unreadable file as well, with the same text; after an
                // unreadable one entries is still 0.
                emit verified(entries, broken);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace blend::actionlog
