#include "alarm/alarm_band.h"

#include "alarm/active_alarms.h"
#include "alarm/alarm_supervisor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace blend::alarm {

namespace {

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

QString stateKey(core::AlarmState state) {
    switch (state) {
        case core::AlarmState::ActiveUnacked:
            return QStringLiteral("unacked");
        case core::AlarmState::ActiveAcked:
            return QStringLiteral("acked");
        case core::AlarmState::ClearedUnacked:
            return QStringLiteral("cleared");
        case core::AlarmState::Normal:
            break;
    }
    return QStringLiteral("normal");
}

QString stateWord(core::AlarmState state) {
    switch (state) {
        case core::AlarmState::ActiveUnacked:
            return QStringLiteral("未确认");
        case core::AlarmState::ActiveAcked:
            return QStringLiteral("已确认");
        case core::AlarmState::ClearedUnacked:
            return QStringLiteral("已消除未确认");
        case core::AlarmState::Normal:
            break;
    }
    return {};
}

// One alarm line: the time and the state always whole, the text between them shortened to the room
// the line has (the tooltip and the accessible name keep it whole).
class AlarmLine : public QPushButton {
public:
    explicit AlarmLine(QWidget* parent) : QPushButton(parent) {}

    void setParts(const QString& time, const QString& text, const QString& state) {
        time_ = time;
        text_ = text;
        state_ = state;
        const QString whole = fullText();
        if (accessibleName() != whole)
            setAccessibleName(whole);
        fit();
    }
    QString fullText() const { return time_ + QStringLiteral("  ") + text_ + QStringLiteral("  ") + state_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    void fit() {
        // Border and padding of the line's look, both sides, and a little air.
        constexpr int kFrame = 2 * (2 + 4) + 4;
        const QFontMetrics fm = fontMetrics();
        const QString gap = QStringLiteral("  ");
        const int fixed = fm.horizontalAdvance(time_ + gap + gap + state_);
        const QString text = fm.elidedText(text_, Qt::ElideRight, std::max(0, width() - kFrame - fixed));
        const QString shown = time_ + gap + text + gap + state_;
        if (this->text() != shown)
            setText(shown);
    }

    QString time_, text_, state_;
};

QPushButton* bandButton(const QString& text, const char* name, const QString& accessible, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(accessible);
    b->setAccessibleDescription(b->objectName());
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

AlarmBand::AlarmBand(AlarmSupervisor& supervisor, ActiveAlarms& alarms, const core::Clock& clock,
                     std::array<std::array<QLabel*, 2>, 4> binLabels, QWidget* parent)
    : QFrame(parent), supervisor_(supervisor), alarms_(alarms), clock_(clock), binLabels_(binLabels) {
    setObjectName(QStringLiteral("AlarmBand"));
    setAccessibleName(QStringLiteral("报警栏"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(6);

    // The lines lie in fixed slots, one under the other, whether shown or not: a line that comes or
    // goes moves nothing else.
    linesArea_ = new QWidget(this);
    linesArea_->setObjectName(QStringLiteral("AlarmLines"));
    linesArea_->installEventFilter(this);
    text_ = new QLabel(linesArea_);
    text_->setObjectName(QStringLiteral("Lab_bao"));
    text_->setProperty("role", QStringLiteral("alarm"));
    // Read by what they say, as the console's other value labels are; the control name goes to the
    // description, as the console gives its own controls (widgets/accessibility.h).
    text_->setAccessibleDescription(text_->objectName());
    for (int i = 0; i < kMaxLines; ++i) {
        auto* line = new AlarmLine(linesArea_);
        line->setObjectName(QStringLiteral("Command_bao%1").arg(i + 1));
        line->setAccessibleDescription(line->objectName());
        line->setProperty("role", QStringLiteral("alarmLine"));
        line->setCheckable(true);
        // Pressed with the pointer or through a screen reader; the keyboard has 确认 and 全部确认.
        line->setFocusPolicy(Qt::NoFocus);
        line->hide();
        connect(line, &QPushButton::clicked, this, [this, i] { select(i); });
        lines_[std::size_t(i)] = line;
    }
    more_ = new QPushButton(QStringLiteral("另有 0 条"), this);
    more_->setObjectName(QStringLiteral("Command_ling"));
    more_->setAccessibleDescription(more_->objectName());
    more_->setProperty("role", QStringLiteral("alarmMore"));
    more_->setFocusPolicy(Qt::NoFocus);
    // Kept in its place while there is nothing more, so that the count beside it does not move.
    QSizePolicy keep(QSizePolicy::Fixed, QSizePolicy::Preferred);
    keep.setRetainSizeWhenHidden(true);
    more_->setSizePolicy(keep);
    more_->hide();
    connect(more_, &QPushButton::clicked, this, &AlarmBand::listRequested);
    layout->addWidget(linesArea_, 1);

    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(2);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("Lab_baoshu"));
    count_->setProperty("role", QStringLiteral("alarm"));
    count_->setAccessibleDescription(count_->objectName());
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(4);
    counts->addWidget(more_);
    counts->addWidget(count_, 1);
    side->addLayout(counts);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    acknowledge_ = bandButton(QStringLiteral("确认"), "Command_que", QStringLiteral("确认报警"), this);
    acknowledgeAll_ = bandButton(QStringLiteral("全部确认"), "Command_quan", QStringLiteral("全部确认报警"), this);
    list_ = bandButton(QStringLiteral("列表"), "Command_lie", QStringLiteral("报警列表"), this);
    buttons->addWidget(acknowledge_);
    buttons->addWidget(acknowledgeAll_);
    buttons->addWidget(list_);
    side->addLayout(buttons);
    side->addStretch(1);
    layout->addLayout(side);
    setTabOrder(acknowledge_, acknowledgeAll_);
    setTabOrder(acknowledgeAll_, list_);

    connect(list_, &QPushButton::clicked, this, &AlarmBand::listRequested);
    connect(acknowledge_, &QPushButton::clicked, this, &AlarmBand::acknowledgeSelected);
    connect(acknowledgeAll_, &QPushButton::clicked, this, &AlarmBand::acknowledgeShown);
    connect(&alarms_, &ActiveAlarms::changed, this, &AlarmBand::refresh);

    flash_ = new QTimer(this);
    flash_->setObjectName(QStringLiteral("AlarmFlash"));
    flash_->setInterval(kFlashHalfMs);
    connect(flash_, &QTimer::timeout, this, &AlarmBand::flash);
    refresh();
}

std::vector<QPushButton*> AlarmBand::lines() const {
    std::vector<QPushButton*> out;
    for (std::size_t i = 0; i < shown_.size(); ++i)
        out.push_back(lines_[i]);
    return out;
}

QStringList AlarmBand::lineTexts() const {
    QStringList out;
    for (std::size_t i = 0; i < shown_.size(); ++i)
        out << static_cast<AlarmLine*>(lines_[i])->fullText();
    return out;
}

int AlarmBand::lineHeight() const {
    return std::max(lines_[0]->sizeHint().height(), 1);
}

int AlarmBand::room() const {
    // Until it is laid out (a console not yet shown) the band knows no room: it keeps every line.
    if (!isVisible())
        return kMaxLines;
    const int fits = (linesArea_->height() + kLineGap) / (lineHeight() + kLineGap);
    return std::clamp(fits, 1, kMaxLines);
}

bool AlarmBand::eventFilter(QObject* watched, QEvent* event) {
    if (watched == linesArea_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        placeLines();
        refresh();
    }
    return QFrame::eventFilter(watched, event);
}

void AlarmBand::placeLines() {
    const int width = linesArea_->width();
    const int height = lineHeight();
    auto slot = [&](int i) { return QRect(0, i * (height + kLineGap), width, height); };
    text_->setGeometry(slot(0));
    for (int i = 0; i < kMaxLines; ++i)
        lines_[std::size_t(i)]->setGeometry(slot(i));
}

void AlarmBand::refresh() {
    const std::vector<ActiveAlarm> all = alarms_.byUrgency();
    // The lines' height is known once their look is applied: their slots follow it.
    if (lines_[0]->height() != lineHeight())
        placeLines();
    const std::size_t room = std::size_t(this->room());
    // As many as fit; 另有 N 条 beside the count tells the rest.
    const std::size_t count = std::min(all.size(), room);
    const QDate today = clock_.now().date();
    shown_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const ActiveAlarm& a = all[i];
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(a.raisedAtMs);
        const QString time =
            at.toString(at.date() == today ? QStringLiteral("HH:mm:ss") : QStringLiteral("MM-dd HH:mm"));
        shown_.push_back({a.id, a.state, time, a.text, stateWord(a.state)});
    }
    if (selected_ && std::none_of(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == *selected_; }))
        selected_.reset();

    bool flashing = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto* line = static_cast<AlarmLine*>(lines_[i]);
        if (i >= shown_.size()) {
            line->hide();
            continue;
        }
        const Shown& s = shown_[i];
        const bool unacked = s.state == core::AlarmState::ActiveUnacked;
        flashing |= unacked;
        setStyleProperty(line, "state", stateKey(s.state));
        setStyleProperty(line, "lit", !unacked || lit_);
        line->setChecked(selected_ && *selected_ == s.id);
        line->setParts(s.time, s.text, s.stateWord);
        const QString tip = line->fullText() + u'\n' + alarms_.advice(s.id);
        if (line->toolTip() != tip)
            line->setToolTip(tip);
        line->show();
    }
    const std::size_t hidden = all.size() - count;
    more_->setVisible(hidden > 0);
    if (hidden > 0) {
        more_->setText(QStringLiteral("另有 %1 条").arg(hidden));
        more_->setAccessibleName(QStringLiteral("另有 %1 条报警").arg(hidden));
        more_->setToolTip(QStringLiteral("打开报警列表"));
    }
    // Emptied too while hidden: a screen reader reads hidden labels.
    text_->setText(all.empty() ? QStringLiteral("无未确认报警") : QString());
    text_->setVisible(all.empty());

    const auto activeCount =
        std::count_if(all.begin(), all.end(), [](const ActiveAlarm& a) { return isActive(a.state); });
    count_->setText(QStringLiteral("活动报警 %1").arg(activeCount));
    acknowledge_->setEnabled(
        std::any_of(all.begin(), all.end(), [](const ActiveAlarm& a) { return needsAcknowledgement(a.state); }));
    acknowledgeAll_->setEnabled(
        std::any_of(shown_.begin(), shown_.end(), [](const Shown& s) { return needsAcknowledgement(s.state); }));
    setStyleProperty(this, "alarm", !all.empty());
    setToolTip(shown_.empty() ? QString() : alarms_.advice(shown_.front().id));

    // One timer for the band, running only while a line flashes; the lines come back lit.
    if (flashing && !flash_->isActive())
        flash_->start();
    else if (!flashing && flash_->isActive()) {
        flash_->stop();
        lit_ = true;
    }

    std::array<bool, 4> binActive{};
    for (const ActiveAlarm& a : all)
        if (a.id.kind != core::AlarmKind::LinkDown && isActive(a.state) && a.id.object >= 1 && a.id.object <= 4)
            binActive[std::size_t(a.id.object - 1)] = true;
    for (std::size_t i = 0; i < 4; ++i)
        for (QLabel* label : binLabels_[i])
            if (label) {
                setStyleProperty(label, "alarm", binActive[i]);
                // The frame is not seen by a screen reader: its description says it after the control
                // name, which stays the first word for automation that looks it up.
                const QString description =
                    binActive[i] ? label->objectName() + QStringLiteral(" 报警") : label->objectName();
                if (label->accessibleDescription() != description)
                    label->setAccessibleDescription(description);
            }
}

void AlarmBand::flash() {
    lit_ = !lit_;
    // Only the flashing lines are restyled: the others, and the rest of the console, are not repainted.
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i].state == core::AlarmState::ActiveUnacked)
            setStyleProperty(lines_[i], "lit", lit_);
}

void AlarmBand::select(int line) {
    if (line < 0 || std::size_t(line) >= shown_.size())
        return;
    const core::AlarmId id = shown_[std::size_t(line)].id;
    if (selected_ && *selected_ == id)
        selected_.reset();
    else
        selected_ = id;
    refresh();
}

void AlarmBand::acknowledgeSelected() {
    std::optional<core::AlarmId> target;
    if (selected_)
        for (const Shown& s : shown_)
            if (s.id == *selected_ && needsAcknowledgement(s.state))
                target = s.id;
    if (!target)
        for (const ActiveAlarm& a : alarms_.byUrgency())
            if (needsAcknowledgement(a.state)) {
                target = a.id;  // the top one waiting: the newest
                break;
            }
    selected_.reset();
    if (target)
        supervisor_.acknowledge(*target);
    else
        refresh();
}

void AlarmBand::acknowledgeShown() {
    // Taken first: each acknowledgement is announced at once and changes what the band shows.
    std::vector<core::AlarmId> waiting;
    for (const Shown& s : shown_)
        if (needsAcknowledgement(s.state))
            waiting.push_back(s.id);
    selected_.reset();
    for (const core::AlarmId& id : waiting)
        supervisor_.acknowledge(id);
    refresh();
}

}  // namespace blend::alarm
