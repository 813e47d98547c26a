#include "blend/blend_console.h"

#include "core/blend_entry.h"
#include "core/controller_frame.h"
#include "db/binding.h"
#include "db/database.h"
#include "events/frame_values.h"
#include "events/station_events.h"
#include "link/port_link.h"
#include "widgets/message_box.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <initializer_list>
#include <utility>

namespace blend::blending {

namespace {

// The frame builder's last guard speaks with the entry checks' title.
const QString kEntryError = QStringLiteral("错误输入");

const QString kControllerLost = QStringLiteral(
    "与配料控制器的通讯已断开（串口2），参数没有发送，也没有保存。\n请检查控制器通讯线，通讯恢复后再按一次。");
const QString kSaveFailed = QStringLiteral(
    "新参数已写入控制器，控制器按新参数运行；\n"
    "但本站未能把参数保存到数据库，数据库中仍是上次保存的参数，下次启动时将显示上次的参数。\n"
    "原因：%1");

constexpr std::int16_t kStart = 1;
constexpr std::int16_t kStop = 2;

}  // namespace

BlendConsole::BlendConsole(BlendParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    connect(ui_.start, &QPushButton::clicked, this, &BlendConsole::onStart);
    connect(ui_.stop, &QPushButton::clicked, this, &BlendConsole::onStop);
    // The state change, not the click: the stop unticks the boxes from code and relies on the same
    // behaviour.
    const auto& runBoxes = ui_.bins.run;
    for (int i = 0; i < 4; ++i)
        connect(runBoxes[i], &QCheckBox::toggled, this, [this, i](bool checked) { onRunBoxChanged(i + 1, checked); });
    connect(ui_.separate, &QCheckBox::toggled, this, &BlendConsole::onSeparateSettingChanged);
}

void BlendConsole::onRunBoxChanged(int bin, bool checked) {
    parts_.frame.binRunCode[bin - 1] = checked ? 1 : 2;
    emit parts_.events.runBoxChanged(bin, checked);
}

void BlendConsole::onSeparateSettingChanged(bool checked) {
    const auto& share = ui_.bins.share;
    for (QWidget* w : std::initializer_list<QWidget*>{share[0], share[1], share[2], share[3], ui_.totalFlow,
                                                      ui_.shareCaption, ui_.totalCaption})
        w->setEnabled(!checked);
}

void BlendConsole::takeLoadedEntries() {
    for (int i = 0; i < 4; ++i) {
        running_.setFlow[i] = ui_.bins.setFlow[i]->text();
        running_.gainP[i] = ui_.bins.gainP[i]->text();
        running_.gainI[i] = ui_.bins.gainI[i]->text();
    }
}

void BlendConsole::onStart() {
    const QString action = lineStarted_ ? QStringLiteral("parameters_written") : QStringLiteral("line_started");
    // Before the checks, which may put back or clear what they refuse.
    const QJsonObject typed = typedValues();
    const auto verdict = checkAndCompute();
    if (!verdict || !sendFrame(*verdict, kStart)) {
        emit parts_.events.actionRefused(action, typed, std::exchange(refusedWith_, QString()));
        return;
    }
    saveParameters(verdict->stored, action);
    // Even when the save failed: the controller now runs with these values.
    ui_.start->setText(QStringLiteral("写入参数"));
    if (std::exchange(lineStarted_, true))
        emit parts_.events.parametersWritten(sentFrame_);
    else
        emit parts_.events.lineStarted(sentFrame_);
}

void BlendConsole::onStop() {
    const auto setRunBoxes = [this](const std::array<bool, 4>& on) {
        for (int i = 0; i < 4; ++i) {
            // Set by the stop, which its own entry tells, not by the operator.
            const QSignalBlocker quiet(ui_.bins.run[i]);
            ui_.bins.run[i]->setChecked(on[i]);
        }
    };
    const QJsonObject typed = typedValues();
    // Nobody can mend an entry in the locked console (nobody logged in), and the line must stop all the same:
    // such a stop sends what the controller runs, whatever the boxes were left holding.
    const bool locked = !ui_.bins.setFlow[0]->isEnabled();
    if (locked)
        showRunning();
    // The checks first: a stop they refuse reaches nobody, so the bins stay ticked as they run.
    const auto verdict = checkAndCompute(locked);
    if (!verdict) {
        emit parts_.events.actionRefused(QStringLiteral("line_stopped"), typed, std::exchange(refusedWith_, QString()));
        return;
    }
    std::array<bool, 4> ticked{};
    for (int i = 0; i < 4; ++i)
        ticked[i] = ui_.bins.run[i]->isChecked();
    const std::array<std::int16_t, 4> runCodes = parts_.frame.binRunCode;
    setRunBoxes({});
    parts_.frame.binRunCode = {2, 2, 2, 2};
    if (!sendFrame(*verdict, kStop)) {
        // Nothing reached the controller either: the boxes as the press found them.
        setRunBoxes(ticked);
        parts_.frame.binRunCode = runCodes;
        emit parts_.events.actionRefused(QStringLiteral("line_stopped"), typed, std::exchange(refusedWith_, QString()));
        return;
    }
    ui_.start->setText(QStringLiteral("系统启动"));
    lineStarted_ = false;
    emit parts_.events.lineStopped(sentFrame_);
}

std::optional<core::BlendVerdict> BlendConsole::checkAndCompute(bool asRunning) {
    const auto& setFlows = ui_.bins.setFlow;
    core::BlendEntries entries;
    for (int i = 0; i < 4; ++i) {
        entries.share[i] = ui_.bins.share[i]->text();
        entries.setFlow[i] = setFlows[i]->text();
        entries.gainP[i] = ui_.bins.gainP[i]->text();
        entries.gainI[i] = ui_.bins.gainI[i]->text();
    }
    entries.total = ui_.totalFlow->text();
    entries.separate = ui_.separate->isChecked();
    if (asRunning) {
        // The boxes show what runs; a stop saves neither the shares nor the total, so they only have
        // to pass as numbers.
        entries.share.fill(QStringLiteral("0"));
        entries.total = QStringLiteral("0");
        entries.separate = true;
    }
    core::BlendVerdict verdict = core::checkBlendEntries(entries);
    if (verdict.refusal) {
        refuse(*verdict.refusal);
        return std::nullopt;
    }
    if (verdict.ratioSetFlows) {
        for (int i = 0; i < 4; ++i)
            setFlows[i]->setText(QString::number((*verdict.ratioSetFlows)[i]));
    }
    return verdict;
}

bool BlendConsole::sendFrame(const core::BlendVerdict& verdict, std::int16_t lineCommand) {
    auto& st = parts_.frame;
    core::FrameValues values;
    values.runCode = st.binRunCode;
    values.setFlow = *verdict.setFlow;
    values.gainP = *verdict.gainP;
    values.gainI = *verdict.gainI;
    values.lineCommand = lineCommand;
    QString reason;
    const auto frame = core::buildControllerFrame(values, &reason);
    if (!frame) {
        // The checks keep every field in range; this is the last guard before the wire.
        refuse({kEntryError, reason, {}, std::nullopt});
        return false;
    }
    // The link drops what is written while the adapter is away, and the write itself may be what
    // finds it gone: the operator must not take a press that reached nobody for a start. The boxes
    // keep what was typed: the message asks for the same press again once the line is back.
    if (parts_.controller.isConnected())
        parts_.controller.write(frame->text);
    if (!parts_.controller.isConnected()) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"), kControllerLost);
        refusedWith_ = kControllerLost;
        return false;
    }
    // The values as sent, kept until the next ones are.
    st.binSetFlow = values.setFlow;
    st.binGainP = values.gainP;
    st.binGainI = values.gainI;
    st.lineCommand = lineCommand;
    frameChecksum_ = frame->checksum;
    sentFrame_ = frame->text;
    running_ = {verdict.stored.setFlow, verdict.stored.gainP, verdict.stored.gainI};
    return true;
}

void BlendConsole::saveParameters(const core::StoredEntries& stored, const QString& action) {
    // The row selections as the station has always written them (row 2 without the blank).
    static const std::array<QString, 4> rowSources = {
        QStringLiteral("select * from canshu where xuhao= 1"), QStringLiteral("select * from canshu where xuhao=2"),
        QStringLiteral("select * from canshu where xuhao= 3"), QStringLiteral("select * from canshu where xuhao= 4")};
    auto& data1 = parts_.canshu;
    try {
        if (!data1.database())
            throw db::DbError("数据库未打开");
        db::Transaction transaction(*data1.database());
        for (int bin = 1; bin <= 4; ++bin) {
            data1.setRecordSource(rowSources[bin - 1]);
            data1.refresh();
            if (data1.atEnd())
                throw db::DbError(QStringLiteral("数据表 canshu 缺少 xuhao= %1 的行").arg(bin));
            data1.edit();
            data1.setField(QStringLiteral("sheding"), db::Value::text(stored.setFlow[bin - 1]));
            data1.setField(QStringLiteral("Pzhi"), db::Value::text(stored.gainP[bin - 1]));
            data1.setField(QStringLiteral("Izhi"), db::Value::text(stored.gainI[bin - 1]));
            data1.setField(QStringLiteral("bizhi"), db::Value::text(stored.share[bin - 1]));
            if (bin == 1)
                data1.setField(QStringLiteral("zongliang"), db::Value::text(stored.total));
            data1.update();
        }
        // The entry commits with the rows: new parameters are never saved without it.
        parts_.events.recordInTransaction(action, events::frameValues(sentFrame_));
        transaction.commit();
    } catch (const db::DbError& e) {
        // Rolled back, the entry with the rows; the frame went out all the same, so it is written on
        // its own, with what the operator is told.
        const QString message = kSaveFailed.arg(e.message());
        emit parts_.events.actionNotSaved(action, events::frameValues(sentFrame_), message);
        widgets::showMessage(parts_.window, QStringLiteral("错误"), message);
    }
}

QJsonObject BlendConsole::typedValues() const {
    QJsonObject typed;
    const auto texts = [](const std::array<QLineEdit*, 4>& boxes) {
        QJsonArray out;
        for (const QLineEdit* box : boxes)
            out.append(box->text());
        return out;
    };
    QJsonArray selected;
    for (const QCheckBox* box : ui_.bins.run)
        selected.append(box->isChecked());
    typed.insert(QStringLiteral("selected"), selected);
    typed.insert(QStringLiteral("share"), texts(ui_.bins.share));
    typed.insert(QStringLiteral("total"), ui_.totalFlow->text());
    typed.insert(QStringLiteral("set_flow"), texts(ui_.bins.setFlow));
    typed.insert(QStringLiteral("p"), texts(ui_.bins.gainP));
    typed.insert(QStringLiteral("i"), texts(ui_.bins.gainI));
    return typed;
}

void BlendConsole::refuse(const core::EntryRefusal& refusal) {
    widgets::showMessage(parts_.window, refusal.title, refusal.text);
    refusedWith_ = refusal.text;
    showRunning();
    for (const core::EntryBox& box : refusal.cleared)
        boxOf(box)->clear();
    if (refusal.focus) {
        QLineEdit* box = boxOf(*refusal.focus);
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
    }
}

void BlendConsole::showRunning() {
    for (int i = 0; i < 4; ++i) {
        ui_.bins.setFlow[i]->setText(running_.setFlow[i]);
        ui_.bins.gainP[i]->setText(running_.gainP[i]);
        ui_.bins.gainI[i]->setText(running_.gainI[i]);
    }
}

QLineEdit* BlendConsole::boxOf(core::EntryBox box) const {
    const auto i = static_cast<std::size_t>(std::clamp(box.bin, 1, 4) - 1);
    switch (box.group) {
        case core::EntryGroup::Share:
            return ui_.bins.share[i];
        case core::EntryGroup::Total:
            return ui_.totalFlow;
        case core::EntryGroup::SetFlow:
            return ui_.bins.setFlow[i];
        case core::EntryGroup::GainP:
            return ui_.bins.gainP[i];
        case core::EntryGroup::GainI:
            return ui_.bins.gainI[i];
    }
    return ui_.totalFlow;
}

}  // namespace blend::blending
