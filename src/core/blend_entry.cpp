#include "core/blend_entry.h"

#include "core/blend_math.h"

#include <QStringList>
#include <cmath>
#include <utility>

namespace blend::core {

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
const QString kSeparateNotNumber = QStringLiteral("各仓比例和总流量设定也要保存，须为数字；请取消“单独设定”后重新输入");

constexpr int kMaxWhole = 32767;

const std::array<QString, 4> kBinNames = {QStringLiteral("一号仓"), QStringLiteral("二号仓"), QStringLiteral("三号仓"),
                                          QStringLiteral("四号仓")};

std::int16_t tenths(double value) {
    // The entry rounded to one decimal, as the controller takes it: times 10.
    return static_cast<std::int16_t>(std::lround(roundDecimal(value, 1) * 10));
}

double valueOf(const QString& text) {
    return numberValue(text).value_or(0);
}

// A share or the total becomes a 16-bit whole number; negatives make negative set flows.
bool wholeInRange(double value) {
    return value >= 0 && roundDecimal(value, 0) <= kMaxWhole;
}

std::array<QString, 4> formatted(const std::array<QString, 4>& texts, int decimals) {
    std::array<QString, 4> out;
    for (int i = 0; i < 4; ++i)
        out[i] = formatDecimal(valueOf(texts[i]), decimals);
    return out;
}

// What a box holds, for a message: a long text is cut, not repeated whole.
QString shown(const QString& typed) {
    constexpr qsizetype kMost = 20;
    const QString text = typed.trimmed();
    return text.size() > kMost ? text.left(kMost) + QStringLiteral("…") : text;
}

// The boxes at fault with what each holds, one line each, in the order the console shows them.
class Faults {
public:
    void add(EntryBox box, const QString& text) {
        boxes_.push_back(box);
        lines_ << QStringLiteral("%1：%2").arg(entryBoxName(box), text);
    }
    // A box whose text is no number, told as typed (an empty one as such).
    void addNotNumber(EntryBox box, const QString& typed) {
        add(box,
            typed.trimmed().isEmpty() ? QStringLiteral("未填写") : QStringLiteral("“%1”不是数字").arg(shown(typed)));
    }
    void addValue(EntryBox box, const QString& typed) { add(box, shown(typed)); }
    void addLine(EntryBox box, const QString& line) {
        boxes_.push_back(box);
        lines_ << line;
    }
    bool any() const { return !boxes_.empty(); }
    const std::vector<EntryBox>& boxes() const { return boxes_; }
    QString text(const QString& first) const { return (QStringList{first} + lines_).join(u'\n'); }

private:
    std::vector<EntryBox> boxes_;
    QStringList lines_;
};

void notNumbers(Faults& faults, EntryGroup group, const std::array<QString, 4>& texts) {
    for (int i = 0; i < 4; ++i)
        if (!holdsNumber(texts[i]))
            faults.addNotNumber({group, i + 1}, texts[i]);
}

}  // namespace

QString entryBoxName(EntryBox box) {
    const QString bin = box.bin >= 1 && box.bin <= 4 ? kBinNames[std::size_t(box.bin - 1)] : QString();
    switch (box.group) {
        case EntryGroup::Share:
            return QStringLiteral("各仓比例 %1号").arg(box.bin);
        case EntryGroup::Total:
            return QStringLiteral("总流量设定");
        case EntryGroup::SetFlow:
            return bin + QStringLiteral(" 设定流量值");
        case EntryGroup::GainP:
            return bin + QStringLiteral(" P值");
        case EntryGroup::GainI:
            return bin + QStringLiteral(" I值");
    }
    return {};
}

BlendVerdict checkBlendEntries(const BlendEntries& entries) {
    BlendVerdict verdict;
    const auto refused = [&verdict](const QString& title, const QString& first, const Faults& faults,
                                    bool clear = false) {
        EntryRefusal refusal{title, faults.text(first), {}, std::nullopt};
        if (faults.any())
            refusal.focus = faults.boxes().front();
        // Only a share that is no number is emptied; the total keeps what was typed, as it always has.
        if (clear)
            for (const EntryBox& box : faults.boxes())
                if (box.group == EntryGroup::Share)
                    refusal.cleared.push_back(box);
        verdict.refusal = std::move(refusal);
        return verdict;
    };
    const auto groupFaults = [](EntryGroup group, const std::array<QString, 4>& texts, auto atFault) {
        Faults faults;
        for (int i = 0; i < 4; ++i)
            if (atFault(valueOf(texts[i])))
                faults.addValue({group, i + 1}, texts[i]);
        return faults;
    };

    // Shares and total.
    {
        Faults faults;
        notNumbers(faults, EntryGroup::Share, entries.share);
        if (!holdsNumber(entries.total))
            faults.addNotNumber({EntryGroup::Total, 0}, entries.total);
        if (faults.any()) {
            if (entries.separate)
                return refused(kEntryError, kSeparateNotNumber, faults);
            return refused(kEntryError, kNotNumber, faults, true);
        }
    }
    // Both paths save the shares and the total, so both keep them within what canshu and the next
    // start can use.
    if (!wholeInRange(valueOf(entries.total))) {
        Faults faults;
        faults.addValue({EntryGroup::Total, 0}, entries.total);
        return refused(kEntryError, kTotalRange, faults);
    }
    if (const Faults faults = groupFaults(EntryGroup::Share, entries.share, [](double v) { return !wholeInRange(v); });
        faults.any())
        return refused(kEntryError, kShareRange, faults);

    std::array<QString, 4> setFlows = entries.setFlow;
    if (!entries.separate) {
        const auto total = static_cast<std::int16_t>(roundDecimal(valueOf(entries.total), 0));
        std::array<std::int16_t, 4> shares{};
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            shares[i] = static_cast<std::int16_t>(roundDecimal(valueOf(entries.share[i]), 0));
            sum += shares[i];
        }
        if (sum > kMaxWhole)
            return refused(kEntryError, kShareSumTooLarge, Faults());
        if (sum == 0)
            return refused(kEntryError, kShareSumZero, Faults());
        std::array<int, 4> flows{};
        for (int i = 0; i < 4; ++i) {
            flows[i] = ratioSetFlow(total, ratioFraction(shares[i], static_cast<std::int16_t>(sum)));
            setFlows[i] = QString::number(flows[i]);
        }
        verdict.ratioSetFlows = flows;
    }

    // Set flows, as the boxes now hold them.
    {
        Faults faults;
        notNumbers(faults, EntryGroup::SetFlow, setFlows);
        if (faults.any())
            return refused(kEntryError, kNotNumber, faults);
    }
    {
        // Each bin over its feeder's limit, with the set flow it would have been given.
        Faults faults;
        for (int i = 0; i < 4; ++i) {
            const double flow = valueOf(setFlows[i]);
            if (flow > kBinMaxFlow[i])
                faults.addLine({EntryGroup::SetFlow, i + 1}, QStringLiteral("%1：设定 %2 吨/小时，最大 %3 吨/小时")
                                                                 .arg(kBinNames[i], QString::number(flow, 'g', 15))
                                                                 .arg(kBinMaxFlow[i]));
        }
        if (faults.any())
            return refused(kPromptError, kAboveMaxFlow, faults);
    }
    // Only a separately typed set flow can be negative; the frame cannot carry it.
    if (const Faults faults = groupFaults(EntryGroup::SetFlow, setFlows, [](double v) { return v < 0; }); faults.any())
        return refused(kEntryError, kNegativeSetFlow, faults);
    verdict.setFlow.emplace();
    for (int i = 0; i < 4; ++i)
        (*verdict.setFlow)[i] = static_cast<std::int16_t>(roundDecimal(valueOf(setFlows[i]), 0));

    // P.
    {
        Faults faults;
        notNumbers(faults, EntryGroup::GainP, entries.gainP);
        if (faults.any())
            return refused(kEntryError, kNotNumber, faults);
    }
    if (const Faults faults = groupFaults(EntryGroup::GainP, entries.gainP, [](double v) { return wholePart(v) > 10; });
        faults.any())
        return refused(kEntryError, kPNotWhole, faults);
    if (const Faults faults = groupFaults(EntryGroup::GainP, entries.gainP, [](double v) { return wholePart(v) <= 0; });
        faults.any())
        return refused(kEntryError, kPRange, faults);
    verdict.gainP.emplace();
    for (int i = 0; i < 4; ++i)
        (*verdict.gainP)[i] = tenths(valueOf(entries.gainP[i]));

    // I: "提示" for the number check, as the station always had it.
    {
        Faults faults;
        notNumbers(faults, EntryGroup::GainI, entries.gainI);
        if (faults.any())
            return refused(kPrompt, kNotNumber, faults);
    }
    if (const Faults faults = groupFaults(EntryGroup::GainI, entries.gainI, [](double v) { return v > 10 || v <= 0; });
        faults.any())
        return refused(kEntryError, kIRange, faults);
    verdict.gainI.emplace();
    for (int i = 0; i < 4; ++i)
        (*verdict.gainI)[i] = tenths(valueOf(entries.gainI[i]));

    verdict.stored.setFlow = formatted(setFlows, 0);
    verdict.stored.gainP = formatted(entries.gainP, 1);
    verdict.stored.gainI = formatted(entries.gainI, 1);
    verdict.stored.share = formatted(entries.share, 0);
    verdict.stored.total = formatDecimal(valueOf(entries.total), 0);
    return verdict;
}

}  // namespace blend::core
