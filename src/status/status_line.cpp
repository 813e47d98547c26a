/*
 * Turns the station's events into one row of labels and keeps that row within the widget's width.
 * The constructor creates the labels, gives them their starting texts and connects the events to
 * small handlers that write text, tooltip and look. Port, booking and notice updates finish in
 * fit(), as do resizing and showing. For the optional notices wanted_ holds the truth, not the
 * label's visibility: fit() rebuilds the row from wanted_ and the stored port texts, then takes
 * parts away until the rest fits. A handler that withdraws a notice therefore clears its flag and
 * leaves the hiding to fit().
 */
#include "status/status_line.h"

#include "core/backup_state.h"

#include "core/shift.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QStyle>

namespace blend::status {

namespace {

// The device as short as the operator can still tell it: what the COM link points at, without
// "/dev/" ("ttyUSB0", "pts/3"), shortened in the middle when long; the whole path is in the tooltip.
QString shortDevice(const QString& path, const QFontMetrics& metrics) {
    // A link is followed first, so a stable alias shows the port behind it. A path outside /dev/
    // shrinks to its file name.
    const QFileInfo info(path);
    QString device = info.isSymLink() ? info.symLinkTarget() : path;
    // Cuts exactly the five characters of "/dev/" and keeps subfolders: "/dev/pts/3" becomes
    // "pts/3", where the bare file name would leave only "3".
    if (device.startsWith(QLatin1String("/dev/")))
        device = device.mid(5);
    else
        device = QFileInfo(device).fileName();
    // The limit is the width of a sample word in the label's own font, so it grows with the font
    // instead of being a fixed number of pixels.
    return metrics.elidedText(device, Qt::ElideMiddle, metrics.horizontalAdvance(QStringLiteral("blendstat")));
}

QString fullDevice(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() ? QStringLiteral("%1 → %2").arg(path, info.symLinkTarget()) : path;
}

// A part's look follows its "state" property: the style sheet gives each state its colours.
void setState(QLabel* label, const char* state) {
    // Restyling is costly and the handlers run often, so an unchanged state stops here.
    if (label->property("state").toString() == QLatin1String(state))
        return;
    label->setProperty("state", QString::fromLatin1(state));
    // A style sheet's property selectors are matched when a widget is polished. Without this pair
    // the label would keep its old colours after the property changed.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

QLabel* part(QWidget* parent, QHBoxLayout* layout, const char* objectName, const QString& accessibleName) {
    // The parent widget owns the label; the layout only places it.
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleName(accessibleName);
    label->setProperty("role", QStringLiteral("status"));
    // Account names and device paths come from outside, and plain text keeps a "<" in them from
    // being read as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    return label;
}

}  // namespace

// Labels stand on the line in the order they are created here. The connections come last, when the
// members their handlers use are set.
StatusLine::StatusLine(events::StationEvents& events, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("StatusLine"));
    setAccessibleName(QStringLiteral("状态栏"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(10);
    account_ = part(this, layout, "StatusUser", QStringLiteral("当前用户"));
    line_ = part(this, layout, "StatusRun", QStringLiteral("系统运行状态"));
    ports_[0] = part(this, layout, "StatusPort1", QStringLiteral("串口1通讯状态"));
    ports_[1] = part(this, layout, "StatusPort2", QStringLiteral("串口2通讯状态"));
    booking_ = part(this, layout, "StatusShift", QStringLiteral("上次交班"));
    settings_ = part(this, layout, "StatusSettings", QStringLiteral("设置有误"));
    // The layout gives a hidden label neither width nor spacing, so the optional parts cost
    // nothing until they have something to say.
    settings_->hide();
    setState(settings_, "warn");
    log_ = part(this, layout, "StatusLog", QStringLiteral("操作记录"));
    log_->hide();
    setState(log_, "off");
    alarmStore_ = part(this, layout, "StatusAlarmStore", QStringLiteral("报警记录未写入"));
    alarmStore_->hide();
    setState(alarmStore_, "off");
    logStore_ = part(this, layout, "StatusLogStore", QStringLiteral("操作记录未写入"));
    logStore_->hide();
    setState(logStore_, "off");
    sound_ = part(this, layout, "StatusSound", QStringLiteral("报警声音不可用"));
    sound_->hide();
    setState(sound_, "warn");
    backup_ = part(this, layout, "StatusBackup", QStringLiteral("备份"));
    backup_->hide();
    setState(backup_, "warn");
    uplink_ = part(this, layout, "StatusUplink", QStringLiteral("数据上传"));
    uplink_->hide();
    clock_ = part(this, layout, "StatusClock", QStringLiteral("时钟未同步"));
    clock_->hide();
    setState(clock_, "warn");
    more_ = part(this, layout, "StatusMore", QStringLiteral("其他提示"));
    more_->hide();
    setState(more_, "warn");
    // Indexed by urgency, which differs from the order on the line: settings stand left of the log
    // check but fold before it. Each Notice value needs its label here, because showNotice() and
    // fit() use the pointers unchecked.
    notices_[LogCheck] = log_;
    notices_[AlarmStore] = alarmStore_;
    notices_[LogStore] = logStore_;
    notices_[Backup] = backup_;
    notices_[Uplink] = uplink_;
    notices_[Clock] = clock_;
    notices_[Settings] = settings_;
    notices_[Sound] = sound_;
    // Takes the spare width, so the parts stay together at the left.
    layout->addStretch();

    showAccount({});
    showLine(false);
    line_->setToolTip(QStringLiteral("本站最后一次下达的命令；开机后未下达启动命令时为停止"));
    for (int port = 1; port <= 2; ++port) {
        // Both texts need a value from the start: fit() writes them back into the labels, and an
        // empty one would blank the port.
        portFull_[port - 1] = portShort_[port - 1] = QStringLiteral("串口%1 未连接").arg(port);
        ports_[port - 1]->setText(portFull_[port - 1]);
        setState(ports_[port - 1], "off");
    }
    booking_->setText(QStringLiteral("未交班"));
    booking_->setToolTip(QStringLiteral("本次开机后还没有交班"));

    using E = events::StationEvents;
    connect(&events, &E::loggedIn, this, [this](const QString& account, bool) { showAccount(account); });
    connect(&events, &E::loggedOut, this, [this] { showAccount({}); });
    connect(&events, &E::lineStarted, this, [this] { showLine(true); });
    // Writing parameters also counts as a command that leaves the line running.
    connect(&events, &E::parametersWritten, this, [this] { showLine(true); });
    connect(&events, &E::lineStopped, this, [this] { showLine(false); });
    connect(&events, &E::portStateChanged, this, &StatusLine::showPort);
    connect(&events, &E::shiftBooked, this, &StatusLine::showBooking);
    connect(&events, &E::settingsWarning, this, &StatusLine::showSettingsWarning);
    connect(&events, &E::actionLogBroken, this, [this](const QString& text) { showLogCheck(text, true); });
    connect(&events, &E::actionLogUnverified, this, [this](const QString& text) { showLogCheck(text, false); });
    connect(&events, &E::alarmNotStored, this, &StatusLine::showAlarmNotStored);
    connect(&events, &E::actionEntryNotWritten, this, &StatusLine::showEntryNotWritten);
    connect(&events, &E::soundUnavailable, this, &StatusLine::showSoundUnavailable);
    connect(&events, &E::uplinkChanged, this, &StatusLine::showUplink);
    connect(&events, &E::clockSyncChanged, this, &StatusLine::showClockSync);
    // The zone and the sync remark share the line's own tooltip, so each is kept apart and the
    // tooltip is rebuilt from both.
    connect(&events, &E::clockZoneWarning, this, [this](const QString& text) {
        zoneRemark_ = text;
        showRemarks();
    });
    connect(&events, &E::backupOverdue, this,
            [this](int days, const QString& reason, bool) { showBackupOverdue(days, reason); });
}

// The switch has no default, so a compiler can warn about a new state. The empty string covers a
// value outside the enumeration.
QString StatusLine::stateText(events::PortState state) {
    switch (state) {
        case events::PortState::Answering:
            return QStringLiteral("通讯正常");
        case events::PortState::Silent:
            return QStringLiteral("无应答");
        case events::PortState::Disconnected:
            return QStringLiteral("未连接");
    }
    return {};
}

// An empty account means that nobody is logged in; the logout handler and the constructor pass one
// on purpose.
void StatusLine::showAccount(const QString& account) {
    account_->setText(account.isEmpty() ? QStringLiteral("未登录") : account);
    account_->setToolTip(account.isEmpty() ? QStringLiteral("没有用户登录") : QStringLiteral("当前用户：") + account);
    setState(account_, account.isEmpty() ? "idle" : "on");
}

void StatusLine::showLine(bool running) {
    line_->setText(running ? QStringLiteral("运行") : QStringLiteral("停止"));
    setState(line_, running ? "on" : "idle");
}

void StatusLine::showPort(int port, events::PortState state, const QString& device) {
    // Ports count from 1 and the arrays from 0; another number would index outside them.
    if (port < 1 || port > 2)
        return;
    QLabel* label = ports_[port - 1];
    // Port 1 on /dev/ttyUSB0 that answers gives "串口1 ttyUSB0 通讯正常". Device and state go into one
    // arg() call, so a "%" sequence in the device name is not taken for a placeholder.
    portFull_[port - 1] =
        QStringLiteral("串口%1 %2 %3").arg(port).arg(shortDevice(device, label->fontMetrics()), stateText(state));
    portShort_[port - 1] = QStringLiteral("串口%1 %2").arg(port).arg(stateText(state));
    label->setText(portFull_[port - 1]);
    label->setToolTip(QStringLiteral("串口%1 %2：%3").arg(port).arg(fullDevice(device), stateText(state)));
    // The tooltip needs a mouse; the description gives a screen reader the same full path.
    label->setAccessibleDescription(label->toolTip());
    setState(label, state == events::PortState::Answering ? "on" : state == events::PortState::Silent ? "warn" : "off");
    fit();
}

void StatusLine::showBooking(const events::Booking& booking) {
    QStringList shifts;
    for (const auto& s : booking.shifts)
        shifts << core::shiftName(s.shift);
    // A booking without shifts leaves the previous handover on the line.
    if (shifts.isEmpty())
        return;
    booking_->setText(
        QStringLiteral("交班 %1 %2").arg(shifts.join(u'、'), booking.at.toString(QStringLiteral("HH:mm"))));
    booking_->setToolTip(QStringLiteral("%1 %2 交班")
                             .arg(shifts.join(u'、'), booking.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    fit();
}

void StatusLine::showSettingsWarning(const QString& text) {
    // Short on the line, which has little room; each value in full where the operator can read it.
    settingsWarnings_ << text;
    // Warnings add up over the run: after the third one the line says "设置有误 3 项" and the tooltip
    // has three entries.
    showNotice(Settings, QStringLiteral("设置有误 %1 项").arg(settingsWarnings_.size()), settingsWarnings_.join(u'\n'));
}

void StatusLine::showLogCheck(const QString& text, bool broken) {
    // Only a walk that read the chain through can say it was changed; one that could not read the
    // file says nothing about the entries.
    setState(log_, broken ? "off" : "warn");
    // There is one label for both outcomes, so a later report replaces the text, reason and colour
    // of an earlier one.
    showNotice(LogCheck, broken ? QStringLiteral("操作记录被改动") : QStringLiteral("操作记录无法校验"), text);
}

void StatusLine::showAlarmNotStored(const QString& text) {
    // Counts up for the life of the widget, while the tooltip keeps only the latest reason.
    ++alarmsNotStored_;
    showNotice(AlarmStore, QStringLiteral("报警记录未写入 %1 条").arg(alarmsNotStored_), text);
}

void StatusLine::showEntryNotWritten(const QString& text) {
    ++entriesNotWritten_;
    showNotice(LogStore, QStringLiteral("操作记录未写入 %1 条").arg(entriesNotWritten_), text);
}

void StatusLine::showSoundUnavailable(const QString& reason) {
    // Short on the line, which has little room; why, where the engineer can read it.
    showNotice(Sound, QStringLiteral("报警无声"), QStringLiteral("报警声音不可用：") + reason);
}

void StatusLine::showBackupOverdue(int days, const QString& reason) {
    if (days <= 0) {
        // Only the flag is cleared. fit() then hides the label and may unfold other notices into
        // the room it leaves.
        wanted_[Backup] = false;
        fit();
        return;
    }
    showNotice(Backup, core::backupOverdueText(days), reason);
}

void StatusLine::showUplink(events::UplinkState state, qint64 waiting, bool full, const QString& detail) {
    using S = events::UplinkState;
    QString text = state == S::Connected          ? QStringLiteral("上传 已连接")
                   : state == S::LoginRefused     ? QStringLiteral("上传 登录被拒")
                   : state == S::CertificateError ? QStringLiteral("上传 证书错误")
                                                  : QStringLiteral("上传 未连接");
    // The parts are appended in turn: a refused login with 1200 records waiting in a full store
    // reads "上传 登录被拒 积压 1200 条（已满）".
    if (waiting > 0)
        text += QStringLiteral(" 积压 %1 条").arg(waiting);
    if (full)
        text += QStringLiteral("（已满）");
    // Tested from left to right: connected with room is "on", disconnected is "warn" even when
    // full, and the rest is "off", including connected but full.
    setState(uplink_, state == S::Connected && !full ? "on" : state == S::Disconnected ? "warn" : "off");
    showNotice(Uplink, text, detail);
}

void StatusLine::showClockSync(events::ClockSync sync, const QString& detail) {
    // A clock whose state cannot be read is not called 未同步: a PC without timedated may well keep
    // its time with another service. That it is unknown is said where it is looked for, not on the line.
    syncRemark_ = sync == events::ClockSync::Unknown ? detail : QString();
    // Runs for each state, so a remark left from an unreadable clock goes once the state is known.
    showRemarks();
    if (sync == events::ClockSync::NotSynchronised) {
        showNotice(Clock, QStringLiteral("时钟未同步"), detail);
    } else {
        wanted_[Clock] = false;
        fit();
    }
}

// Empty remarks are skipped, so one alone leaves no blank line, and none clears the tooltip.
void StatusLine::showRemarks() {
    QStringList remarks;
    for (const QString& remark : {zoneRemark_, syncRemark_})
        if (!remark.isEmpty())
            remarks << remark;
    setToolTip(remarks.join(u'\n'));
    setAccessibleDescription(toolTip());
}

void StatusLine::showNotice(Notice notice, const QString& text, const QString& why) {
    QLabel* label = notices_[notice];
    label->setText(text);
    label->setToolTip(why);
    label->setAccessibleDescription(why);
    // Set before fit(), which would otherwise hide the label again.
    wanted_[notice] = true;
    fit();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fit();
}

// While the line is not visible fit() folds nothing, so it must run again here, when isVisible()
// has become true.
void StatusLine::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    fit();
}

int StatusLine::widthNeeded() const {
    const auto* box = static_cast<const QHBoxLayout*>(layout());
    const QMargins margins = box->contentsMargins();
    int width = margins.left() + margins.right();
    int shown = 0;
    // Only direct children count, as those are the labels in the layout.
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->isHidden())
            continue;
        // Before polishing, the style sheet's font and padding would be missing from the size
        // hint.
        label->ensurePolished();
        width += label->sizeHint().width();
        ++shown;
    }
    // With margins of 4 and 4, spacing 10 and five labels this is 8 + their widths + 50.
    return width + box->spacing() * shown;  // between the parts, and before the closing stretch
}

// Starts from the fullest form each time, so a wider window brings parts back without any record
// of what was dropped.
void StatusLine::fit() {
    for (int i = 0; i < 2; ++i)
        ports_[i]->setText(portFull_[i]);
    booking_->show();
    for (std::size_t i = 0; i < notices_.size(); ++i)
        notices_[i]->setVisible(wanted_[i]);
    // Hidden first, so its width counts only once something has folded.
    more_->hide();
    // Not on the screen (yet): everything, until it is shown.
    if (!isVisible() || widthNeeded() <= width())
        return;
    for (int i = 0; i < 2; ++i)
        ports_[i]->setText(portShort_[i]);
    // The last handover is in the shift tables too; a notice is not.
    if (widthNeeded() > width())
        booking_->hide();
    QStringList folded;
    // Walks from Sound back to LogCheck and measures again after each fold, with the width of
    // more_ included. The index is unsigned, so it is compared before it is decremented.
    for (std::size_t i = notices_.size(); i-- > 0 && widthNeeded() > width();) {
        if (!wanted_[i])
            continue;
        notices_[i]->hide();
        const QString text = notices_[i]->text(), why = notices_[i]->toolTip();
        // Prepending keeps the most urgent notice on top. A reason that already begins with the
        // notice's text is used alone, so the text is not said twice.
        folded.prepend(why.isEmpty() ? text : why.startsWith(text) ? why : text + u'：' + why);
        more_->setText(QStringLiteral("另有 %1 项").arg(folded.size()));
        more_->setToolTip(folded.join(u'\n'));
        more_->setAccessibleDescription(more_->toolTip());
        more_->show();
    }
}

}  // namespace blend::status
