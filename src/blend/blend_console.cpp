#include "blend/blend_console.h"

#include "core/blend_math.h"
#include "core/controller_frame.h"
#include "db/binding.h"
#include "db/database.h"
#include "events/station_events.h"
#include "link/port_link.h"
#include "widgets/message_box.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <utility>

namespace blend::blending {

namespace {

const QString kEntryError = QStringLiteral("错误输入");
const QString kPromptError = QStringLiteral("提示错误");
const QString kPrompt = QStringLiteral("提示");

const QString kNotNumber = QStringLiteral("设定值请添入0～9的数字，请重新输入");
const QString kAboveMaxFlow = QStringLiteral("分配超过最大流量，请重新设定");
const QString kPNotWhole = QStringLiteral("P值请输入0——10之间的整数");
const QString kPRange = QStringLiteral("P值请输入0——10之间的数");
const QString kIRange = QStringLiteral("请输入0——10之间的数");

// Entries the frame or the 16-bit working values could not carry; refused before anything is sent.
const QString kTotalRange = QStringLiteral("总流量设定请输入0——32767之间的数，请重新输入");
const QString kShareRange = QStringLiteral("各仓比例请输入0——32767之间的数，请重新输入");
const QString kShareSumTooLarge = QStringLiteral("各仓比例之和不能超过32767，请重新设定");
const QString kShareSumZero = QStringLiteral("各仓比例之和不能为0，请至少给一个仓设定比例");
const QString kNegativeSetFlow = QStringLiteral("设定流量值不能为负数，请重新设定");
// Under separate setting the shares and the total are still saved, but their boxes are greyed.
const QString kSeparateNotNumber =
    QStringLiteral("各仓比例和总流量设定也要保存，须为数字；请取消“单独设定”后重新输入");

const QString kControllerLost = QStringLiteral(
    "与配料控制器的通讯已断开（串口2），参数没有发送，也没有保存。\n请检查控制器通讯线，通讯恢复后再按一次。");
const QString kSaveFailed = QStringLiteral(
    "新参数已写入控制器，控制器按新参数运行；\n"
    "但本站未能把参数保存到数据库，数据库中仍是上次保存的参数，下次启动时将显示上次的参数。\n"
    "原因：%1");

constexpr std::int16_t kStart = 1;
constexpr std::int16_t kStop = 2;
constexpr int kMaxWhole = 32767;

std::int16_t tenths(double value) {
    // The entry rounded to one decimal, as the controller takes it: times 10.
    return static_cast<std::int16_t>(std::lround(core::roundDecimal(value, 1) * 10));
}

double valueOf(const QLineEdit* box) { return core::numberValue(box->text()).value_or(0); }

bool allHoldNumbers(const std::array<QLineEdit*, 4>& boxes) {
    for (const auto* box : boxes)
        if (!core::holdsNumber(box->text()))
            return false;
    return true;
}

// A share or the total becomes a 16-bit whole number; negatives make negative set flows.
bool wholeInRange(double value) { return value >= 0 && core::roundDecimal(value, 0) <= kMaxWhole; }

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
}

void BlendConsole::onSeparateSettingChanged(bool checked) {
    const auto& share = ui_.bins.share;
    for (QWidget* w : std::initializer_list<QWidget*>{share[0], share[1], share[2], share[3], ui_.totalFlow,
                                                      ui_.shareCaption, ui_.totalCaption})
        w->setEnabled(!checked);
}

void BlendConsole::onStart() {
    if (!checkAndCompute())
        return;
    if (!sendFrame(kStart))
        return;
    saveParameters();
    // Even when the save failed: the controller now runs with these values.
    ui_.start->setText(QStringLiteral("写入参数"));
    if (std::exchange(lineStarted_, true))
        emit parts_.events.parametersWritten(sentFrame_);
    else
        emit parts_.events.lineStarted(sentFrame_);
}

void BlendConsole::onStop() {
    for (QCheckBox* box : ui_.bins.run)
        box->setChecked(false);
    parts_.frame.binRunCode = {2, 2, 2, 2};
    if (!checkAndCompute())
        return;
    if (!sendFrame(kStop))
        return;
    ui_.start->setText(QStringLiteral("系统启动"));
    lineStarted_ = false;
    emit parts_.events.lineStopped(sentFrame_);
}

bool BlendConsole::checkSharesAndTotal(bool separate) {
    const auto& shares = ui_.bins.share;
    const auto& setFlows = ui_.bins.setFlow;

    if (!core::holdsNumber(ui_.totalFlow->text()) || !allHoldNumbers(shares)) {
        if (separate)
            refuse(kEntryError, kSeparateNotNumber);
        else
            refuse(kEntryError, kNotNumber, {shares[0], shares[1], shares[2], shares[3]});
        return false;
    }
    // Both paths save the shares and the total, so both keep them within what canshu and the next
    // start can use.
    if (!wholeInRange(valueOf(ui_.totalFlow))) {
        refuse(kEntryError, kTotalRange);
        return false;
    }
    for (const auto* box : shares) {
        if (!wholeInRange(valueOf(box))) {
            refuse(kEntryError, kShareRange);
            return false;
        }
    }
    if (separate)
        return true;

    totalFlowSetting_ = static_cast<std::int16_t>(core::roundDecimal(valueOf(ui_.totalFlow), 0));
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        ratioShare_[i] = static_cast<std::int16_t>(core::roundDecimal(valueOf(shares[i]), 0));
        sum += ratioShare_[i];
    }
    if (sum > kMaxWhole) {
        refuse(kEntryError, kShareSumTooLarge);
        return false;
    }
    if (sum == 0) {
        refuse(kEntryError, kShareSumZero);
        return false;
    }
    ratioSum_ = static_cast<std::int16_t>(sum);
    for (int i = 0; i < 4; ++i)
        ratioFraction_[i] = core::ratioFraction(ratioShare_[i], ratioSum_);
    for (int i = 0; i < 4; ++i)
        setFlows[i]->setText(QString::number(core::ratioSetFlow(totalFlowSetting_, ratioFraction_[i])));
    return true;
}

bool BlendConsole::checkAndCompute() {
    auto& st = parts_.frame;
    const auto& setFlows = ui_.bins.setFlow;
    const auto& ps = ui_.bins.gainP;
    const auto& is = ui_.bins.gainI;

    if (!checkSharesAndTotal(ui_.separate->isChecked()))
        return false;

    if (!allHoldNumbers(setFlows)) {
        refuse(kEntryError, kNotNumber);
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (valueOf(setFlows[i]) > core::kBinMaxFlow[i]) {
            refuse(kPromptError, kAboveMaxFlow);
            return false;
        }
    }
    // Only a separately typed set flow can be negative; the frame cannot carry it.
    for (const auto* box : setFlows) {
        if (valueOf(box) < 0) {
            refuse(kEntryError, kNegativeSetFlow);
            return false;
        }
    }
    for (int i = 0; i < 4; ++i)
        st.binSetFlow[i] = static_cast<std::int16_t>(core::roundDecimal(valueOf(setFlows[i]), 0));

    if (!allHoldNumbers(ps)) {
        refuse(kEntryError, kNotNumber, {ps[0], ps[1], ps[2], ps[3]});
        return false;
    }
    for (const auto* box : ps) {
        if (core::wholePart(valueOf(box)) > 10) {
            refuse(kEntryError, kPNotWhole);
            return false;
        }
    }
    for (const auto* box : ps) {
        if (core::wholePart(valueOf(box)) <= 0) {
            refuse(kEntryError, kPRange);
            return false;
        }
    }
    for (int i = 0; i < 4; ++i)
        st.binGainP[i] = tenths(valueOf(ps[i]));

    if (!allHoldNumbers(is)) {
        refuse(kPrompt, kNotNumber, {is[0], is[1], is[2], is[3]});
        return false;
    }
    for (const auto* box : is) {
        if (valueOf(box) > 10) {
            refuse(kEntryError, kIRange);
            return false;
        }
    }
    for (const auto* box : is) {
        if (valueOf(box) <= 0) {
            refuse(kEntryError, kIRange);
            return false;
        }
    }
    for (int i = 0; i < 4; ++i)
        st.binGainI[i] = tenths(valueOf(is[i]));
    return true;
}

bool BlendConsole::sendFrame(std::int16_t lineCommand) {
    auto& st = parts_.frame;
    st.lineCommand = lineCommand;
    core::FrameValues values;
    values.runCode = st.binRunCode;
    values.setFlow = st.binSetFlow;
    values.gainP = st.binGainP;
    values.gainI = st.binGainI;
    values.lineCommand = st.lineCommand;
    QString reason;
    const auto frame = core::buildControllerFrame(values, &reason);
    if (!frame) {
        // The checks keep every field in range; this is the last guard before the wire.
        refuse(kEntryError, reason);
        return false;
    }
    if (!parts_.controller.isConnected()) {
        // The link drops what is written while the adapter is away; the operator must not take a
        // press that reached nobody for a start.
        widgets::showMessage(parts_.window, QStringLiteral("错误"), kControllerLost);
        return false;
    }
    frameChecksum_ = frame->checksum;
    sentFrame_ = frame->text;
    parts_.controller.write(frame->text);
    return true;
}

void BlendConsole::saveParameters() {
    const auto& setFlows = ui_.bins.setFlow;
    const auto& ps = ui_.bins.gainP;
    const auto& is = ui_.bins.gainI;
    const auto& shares = ui_.bins.share;
    const auto text = [](const QLineEdit* box, int decimals) {
        return db::Value::text(core::formatDecimal(valueOf(box), decimals));
    };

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
            data1.setField(QStringLiteral("sheding"), text(setFlows[bin - 1], 0));
            data1.setField(QStringLiteral("Pzhi"), text(ps[bin - 1], 1));
            data1.setField(QStringLiteral("Izhi"), text(is[bin - 1], 1));
            data1.setField(QStringLiteral("bizhi"), text(shares[bin - 1], 0));
            if (bin == 1)
                data1.setField(QStringLiteral("zongliang"), text(ui_.totalFlow, 0));
            data1.update();
        }
        transaction.commit();
    } catch (const db::DbError& e) {
        widgets::showMessage(parts_.window, QStringLiteral("错误"), kSaveFailed.arg(e.message()));
    }
}

void BlendConsole::refuse(const QString& title, const QString& message, std::initializer_list<QLineEdit*> cleared) {
    widgets::showMessage(parts_.window, title, message);
    for (QLineEdit* box : cleared)
        box->clear();
}

}  // namespace blend::blending
