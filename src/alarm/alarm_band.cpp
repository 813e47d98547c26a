/*
 * Keeps the alarms that are not back to normal and shows them as one line of text, a count and
 * marks on the bins' labels. Each alarmChanged signal reaches take, which updates open_ and calls
 * refresh; refresh works out the whole display from that list again, so no widget holds state of
 * its own. The acknowledge button passes the shown alarm to the supervisor and leaves open_ alone,
 * which changes through the signal.
 */
#include "alarm/alarm_band.h"

#include "alarm/alarm_supervisor.h"
#include "events/station_events.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

namespace blend::alarm {

namespace {

// A raised alarm nobody has acknowledged satisfies both this test and the next; an acknowledged
// one is active only, and a cleared one still waiting for 确认 is unacknowledged only.
bool active(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ActiveAcked;
}

bool unacknowledged(core::AlarmState state) {
    return state == core::AlarmState::ActiveUnacked || state == core::AlarmState::ClearedUnacked;
}

// A style sheet rule that selects on a property is not applied again when the property changes,
// hence the unpolish and polish. An equal value returns early and spares that work on each
// transition.
void setStyleProperty(QWidget* w, const char* name, const QVariant& value) {
    if (w->property(name) == value)
        return;
    w->setProperty(name, value);
    w->style()->unpolish(w);
    w->style()->polish(w);
}

}  // namespace

AlarmBand::AlarmBand(events::StationEvents& events, AlarmSupervisor& supervisor,
                     std::array<std::array<QLabel*, 2>, 4> binLabels, QWidget* parent)
    : QFrame(parent), supervisor_(supervisor), binLabels_(binLabels) {
    setObjectName(QStringLiteral("AlarmBand"));
    setAccessibleName(QStringLiteral("报警栏"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(6);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("Lab_bao"));
    text_->setProperty("role", QStringLiteral("alarm"));
    // Read by what they say, as the console's other value labels are; the control name goes to the
    // description, as the console gives its own controls (widgets/accessibility.h).
    text_->setAccessibleDescription(text_->objectName());
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("Lab_baoshu"));
    count_->setProperty("role", QStringLiteral("alarm"));
    count_->setAccessibleDescription(count_->objectName());
    acknowledge_ = new QPushButton(QStringLiteral("确认"), this);
    acknowledge_->setObjectName(QStringLiteral("Command_que"));
    acknowledge_->setAccessibleName(QStringLiteral("确认报警"));
    acknowledge_->setAccessibleDescription(acknowledge_->objectName());
    // Tab reaches the button but a click does not move the keyboard focus, so a field being edited
    // keeps it.
    acknowledge_->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(text_, 1);
    layout->addWidget(count_);
    layout->addWidget(acknowledge_);
    list_ = new QPushButton(QStringLiteral("列表"), this);
    list_->setObjectName(QStringLiteral("Command_lie"));
    list_->setAccessibleName(QStringLiteral("报警列表"));
    list_->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(list_);
    setTabOrder(acknowledge_, list_);
    connect(list_, &QPushButton::clicked, this, &AlarmBand::listRequested);

    connect(&events, &events::StationEvents::alarmChanged, this, &AlarmBand::take);
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        // Searched again at the click, with the same rule as in refresh, so the alarm acknowledged
        // is the one on display.
        const auto shown = std::find_if(open_.rbegin(), open_.rend(),
                                        [](const core::AlarmTransition& t) { return unacknowledged(t.to); });
        if (shown != open_.rend())
            supervisor_.acknowledge(shown->id);
    });
    // Has to follow the creation of the labels and the button, which it writes to; it puts up the
    // idle text and disables 确认.
    refresh();
}

// The old record is removed before the new one is appended, so an alarm has one record at most and
// moves to the end with each transition. If 1 and 2 are raised and 1 then clears unacknowledged, 1
// is shown.
void AlarmBand::take(const core::AlarmTransition& transition) {
    std::erase_if(open_, [&](const core::AlarmTransition& t) { return t.id == transition.id; });
    if (transition.to != core::AlarmState::Normal)
        open_.push_back(transition);
    refresh();
}

void AlarmBand::refresh() {
    const auto shown =
        std::find_if(open_.rbegin(), open_.rend(), [](const core::AlarmTransition& t) { return unacknowledged(t.to); });
    const auto activeCount =
        std::count_if(open_.begin(), open_.end(), [](const core::AlarmTransition& t) { return active(t.to); });
    text_->setText(shown != open_.rend() ? core::alarmText(*shown) : QStringLiteral("无未确认报警"));
    count_->setText(QStringLiteral("活动报警 %1").arg(activeCount));
    acknowledge_->setEnabled(shown != open_.rend());
    // Either condition is enough: a cleared alarm awaiting 确认 keeps the band marked at a count of
    // 0, and so does an acknowledged one that is still active.
    setStyleProperty(this, "alarm", shown != open_.rend() || activeCount > 0);

    std::array<bool, 4> binActive{};
    // The range check guards the index below, as object need not be a bin number; LinkDown marks
    // no bin whatever its object is.
    for (const core::AlarmTransition& t : open_)
        if (t.id.kind != core::AlarmKind::LinkDown && active(t.to) && t.id.object >= 1 && t.id.object <= 4)
            binActive[t.id.object - 1] = true;
    // Goes over all four bins, not just the marked ones, so that a bin whose alarm has ended loses
    // its frame. A label may be null and is then skipped.
    for (int i = 0; i < 4; ++i)
        for (QLabel* label : binLabels_[i])
            if (label) {
                setStyleProperty(label, "alarm", binActive[i]);
                // The red frame is not seen by a screen reader: its description says it after the
                // control name, which stays the first word for automation that looks it up.
                const QString description =
                    binActive[i] ? label->objectName() + QStringLiteral(" 报警") : label->objectName();
                if (label->accessibleDescription() != description)
                    label->setAccessibleDescription(description);
            }
}

}  // namespace blend::alarm
