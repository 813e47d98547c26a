/*
 * Follows the PC's clock and tells the hub what it finds, with the warnings repeated on standard
 * error. start() looks at the zone once, takes a first pair of clock readings and asks for the
 * sync state, then leaves the repeats to two timers. The jump check compares each pair of readings
 * with the one before it. The sync read goes over D-Bus and ends in announceSync, on failure as
 * well as success, which passes on only a change of state.
 */
#include "status/clock_watch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <cstdio>

namespace blend::status {

namespace {

const QString kService = QStringLiteral("org.freedesktop.timedate1");
const QString kPath = QStringLiteral("/org/freedesktop/timedate1");
const QString kDefaultSystemBus = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
// Well under kSyncReadMs, so a call that gets no reply has ended before the next timed read is
// due.
constexpr int kReplyWaitMs = 10000;

// A variable that is set but empty counts as unset, and the standard socket is used.
QString systemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? kDefaultSystemBus : address;
}

void tellStderr(const QString& text) {
    std::fprintf(stderr, "blendstation: %s\n", text.toUtf8().constData());
}

}  // namespace

QString notSynchronisedText() {
    return QStringLiteral(
        "系统时钟没有与时间服务器同步（NTPSynchronized 为否），记录的时间可能不准。\n"
        "请检查本机的时间同步（timedatectl status；systemd-timesyncd 或 chrony）。");
}

QString syncUnknownText(const QString& why) {
    return QStringLiteral("无法读取系统时钟是否已同步（%1），时钟是否准确未经确认。").arg(why);
}

QString utcZoneText(const QTimeZone& zone) {
    return QStringLiteral(
               "本机时区为 UTC（%1），记录的时间按本机时区保存，配煤厂的计算机应为北京时间。\n"
               "请按安装说明设置时区：timedatectl set-timezone Asia/Shanghai")
        .arg(QString::fromUtf8(zone.id()));
}

ClockWatch::ClockWatch(events::StationEvents& events, const core::Clock& clock, QObject* parent, QTimeZone zone)
    : QObject(parent), events_(events), clock_(clock), zone_(std::move(zone)) {
    // A name of its own: the connection goes with this watch, not with another one's.
    static int serial = 0;
    connection_ = QStringLiteral("blendstation-clock-%1").arg(++serial);
    jumpTimer_ = new QTimer(this);
    jumpTimer_->setInterval(kJumpCheckMs);
    connect(jumpTimer_, &QTimer::timeout, this, &ClockWatch::checkJump);
    syncTimer_ = new QTimer(this);
    syncTimer_->setInterval(kSyncReadMs);
    connect(syncTimer_, &QTimer::timeout, this, &ClockWatch::readSync);
}

ClockWatch::~ClockWatch() {
    QDBusConnection::disconnectFromBus(connection_);
}

void ClockWatch::start() {
    if (core::isUtcZone(zone_, clock_.now())) {
        const QString text = utcZoneText(zone_);
        tellStderr(text);
        emit events_.clockZoneWarning(text);
    }
    // Taken before the timers run, so the first timed look already has something to compare with.
    last_ = core::ClockSample{clock_.now(), clock_.steadyMs()};
    readSync();
    jumpTimer_->start();
    syncTimer_->start();
}

void ClockWatch::checkJump() {
    // The steady clock shows how much time really passed: if it gained 2000 ms while the wall
    // clock gained 3602000 ms, the wall clock was moved an hour.
    const core::ClockSample now{clock_.now(), clock_.steadyMs()};
    if (last_)
        if (const auto jump = core::clockJump(*last_, now)) {
            tellStderr(QStringLiteral("系统时钟从 %1 跳到 %2（%3）")
                           .arg(jump->from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                jump->to.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                core::clockStepText(jump->stepMs())));
            emit events_.clockJumped(jump->from, jump->to);
        }
    // Moves on after a jump too, otherwise the same jump would be announced again at the next
    // look.
    last_ = now;
}

void ClockWatch::readSync() {
    // One call at a time; the flag is cleared when the reply, or the error that stands for a
    // timeout, arrives.
    if (reading_)
        return;
    // The system bus may have been restarted since the last read: a dead connection is made anew.
    QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), connection_);
    // Qt keeps a connection under its name even when it is dead, so it is dropped here and the
    // next read opens a new one.
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        QDBusConnection::disconnectFromBus(connection_);
        announceSync(events::ClockSync::Unknown, syncUnknownText(QStringLiteral("无法连接系统消息总线：") +
                                                                 (why.isEmpty() ? QStringLiteral("没有应答") : why)));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kService << QStringLiteral("NTPSynchronized");
    call.setInteractiveAuthorizationAllowed(false);
    reading_ = true;
    // Owned by this object, so an answer still outstanding at destruction never reaches the
    // handler.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyWaitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        w->deleteLater();
        reading_ = false;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString detail = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            announceSync(events::ClockSync::Unknown,
                         syncUnknownText(QStringLiteral("本机的时间服务 systemd-timedated 没有应答：") + detail));
            return;
        }
        // Get wraps the property in a variant. A reply without arguments gives an invalid value,
        // which the type check below turns into Unknown.
        const QVariant value =
            reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst().value<QDBusVariant>().variant();
        // Checked before toBool(), which would convert other types too: a string "no" would read
        // as true.
        if (value.typeId() != QMetaType::Bool) {
            announceSync(events::ClockSync::Unknown,
                         syncUnknownText(QStringLiteral("systemd-timedated 的回答不是真假值")));
            return;
        }
        announceSync(value.toBool() ? events::ClockSync::Synchronised : events::ClockSync::NotSynchronised,
                     value.toBool() ? QString() : notSynchronisedText());
    });
}

void ClockWatch::announceSync(events::ClockSync sync, const QString& detail) {
    // Only the state is compared, so a new reason for the same Unknown is not passed on. Before
    // the first result announced_ is empty, and that result always goes out.
    if (announced_ == sync)
        return;
    announced_ = sync;
    // Said once a run on standard error: a PC without timedated says it at every read.
    if (sync == events::ClockSync::Unknown && !unknownTold_) {
        // For Unknown, Synchronised, Unknown the hub hears all three, standard error only the
        // first.
        unknownTold_ = true;
        tellStderr(detail);
    } else if (sync == events::ClockSync::NotSynchronised) {
        tellStderr(detail);
    }
    emit events_.clockSyncChanged(sync, detail);
}

}  // namespace blend::status
