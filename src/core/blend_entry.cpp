#include "core/blend_entry.h"

#include "core/blend_math.h"

#include <cmath>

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

std::int16_t tenths(double value) {
    // The entry rounded to one decimal, as the controller takes it: times 10.
    return static_cast<std::int16_t>(std::lround(roundDecimal(value, 1) * 10));
}

double valueOf(const QString& text) {
    return numberValue(text).value_or(0);
}

bool allHoldNumbers(const std::array<QString, 4>& texts) {
    for (const auto& text : texts)
        if (!holdsNumber(text))
            return false;
    return true;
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

}  // namespace

BlendVerdict checkBlendEntries(const BlendEntries& entries) {
    BlendVerdict verdict;
    const auto refused = [&verdict](const QString& title, const QString& text,
                                    ClearedBoxes cleared = ClearedBoxes::None) {
        verdict.refusal = EntryRefusal{title, text, cleared};
        return verdict;
    };

    // Shares and total.
    if (!holdsNumber(entries.total) || !allHoldNumbers(entries.share)) {
        if (entries.separate)
            return refused(kEntryError, kSeparateNotNumber);
        return refused(kEntryError, kNotNumber, ClearedBoxes::Shares);
    }
    // Both paths save the shares and the total, so both keep them within what canshu and the next
    // start can use.
    if (!wholeInRange(valueOf(entries.total)))
        return refused(kEntryError, kTotalRange);
    for (const auto& share : entries.share) {
        if (!wholeInRange(valueOf(share)))
            return refused(kEntryError, kShareRange);
    }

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
            return refused(kEntryError, kShareSumTooLarge);
        if (sum == 0)
            return refused(kEntryError, kShareSumZero);
        std::array<int, 4> flows{};
        for (int i = 0; i < 4; ++i) {
            flows[i] = ratioSetFlow(total, ratioFraction(shares[i], static_cast<std::int16_t>(sum)));
            setFlows[i] = QString::number(flows[i]);
        }
        verdict.ratioSetFlows = flows;
    }

    // Set flows, as the boxes now hold them.
    if (!allHoldNumbers(setFlows))
        return refused(kEntryError, kNotNumber);
    for (int i = 0; i < 4; ++i) {
        if (valueOf(setFlows[i]) > kBinMaxFlow[i])
            return refused(kPromptError, kAboveMaxFlow);
    }
    // Only a separately typed set flow can be negative; the frame cannot carry it.
    for (const auto& flow : setFlows) {
        if (valueOf(flow) < 0)
            return refused(kEntryError, kNegativeSetFlow);
    }
    verdict.setFlow.emplace();
    for (int i = 0; i < 4; ++i)
        (*verdict.setFlow)[i] = static_cast<std::int16_t>(roundDecimal(valueOf(setFlows[i]), 0));

    // P.
    if (!allHoldNumbers(entries.gainP))
        return refused(kEntryError, kNotNumber, ClearedBoxes::GainP);
    for (const auto& p : entries.gainP) {
        if (wholePart(valueOf(p)) > 10)
            return refused(kEntryError, kPNotWhole);
    }
    for (const auto& p : entries.gainP) {
        if (wholePart(valueOf(p)) <= 0)
            return refused(kEntryError, kPRange);
    }
    verdict.gainP.emplace();
    for (int i = 0; i < 4; ++i)
        (*verdict.gainP)[i] = tenths(valueOf(entries.gainP[i]));

    // I: "提示" for the number check, as the station always had it.
    if (!allHoldNumbers(entries.gainI))
        return refused(kPrompt, kNotNumber, ClearedBoxes::GainI);
    for (const auto& i : entries.gainI) {
        if (valueOf(i) > 10)
            return refused(kEntryError, kIRange);
    }
    for (const auto& i : entries.gainI) {
        if (valueOf(i) <= 0)
            return refused(kEntryError, kIRange);
    }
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
