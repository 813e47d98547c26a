#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace blend::core {

// The blending console's entry boxes as typed, bins 1 to 4 at index 0 to 3.
struct BlendEntries {
    std::array<QString, 4> share;    // Txt1_bi ..
    QString total;                   // Txt_zong
    std::array<QString, 4> setFlow;  // Txt1_she ..; worked out afresh from the shares unless separate
    std::array<QString, 4> gainP;    // Txt1_P ..
    std::array<QString, 4> gainI;    // Txt1_I ..
    bool separate = false;           // Chk_du: the set flows as typed
};

// One entry box of the console, as a refusal names it.
enum class EntryGroup { Share, Total, SetFlow, GainP, GainI };
struct EntryBox {
    EntryGroup group = EntryGroup::Share;
    int bin = 0;  // 1 to 4; 0 for the total
    bool operator==(const EntryBox&) const = default;
};

// How the operator knows a box: "各仓比例 2号", "总流量设定", "三号仓 P值".
QString entryBoxName(EntryBox box);

struct EntryRefusal {
    QString title;
    // The check's own first line, then one line for each box or bin at fault.
    QString text;
    // Emptied for the operator to type again: only a share box that holds no number; the other
    // shares stay as typed.
    std::vector<EntryBox> cleared;
    // The first box at fault, where the operator types next.
    std::optional<EntryBox> focus;
};

// What canshu keeps of an accepted entry: the texts of its fields, rounded as stored.
struct StoredEntries {
    std::array<QString, 4> setFlow;  // sheding, "#0"
    std::array<QString, 4> gainP;    // Pzhi, "#0.0"
    std::array<QString, 4> gainI;    // Izhi, "#0.0"
    std::array<QString, 4> share;    // bizhi, "#0"
    QString total;                   // zongliang (row 1 only), "#0"
};

// The verdict on the entries of one press of start or stop. The checks run in steps (shares and total,
// set flows, P, I) and the first failed check decides. Each step's result is kept once the step has
// passed; the console takes them only from an accepted verdict (a refused press changes nothing that
// runs), the partial ones show what a refusal was judged on.
struct BlendVerdict {
    std::optional<std::array<int, 4>> ratioSetFlows;     // the ratio path's set flows, for the set-flow boxes
    std::optional<std::array<std::int16_t, 4>> setFlow;  // whole t/h
    std::optional<std::array<std::int16_t, 4>> gainP;    // P times 10
    std::optional<std::array<std::int16_t, 4>> gainI;    // I times 10
    std::optional<EntryRefusal> refusal;                 // nullopt: accepted
    StoredEntries stored;                                // accepted entries only

    bool accepted() const { return !refusal; }
};

BlendVerdict checkBlendEntries(const BlendEntries& entries);

}  // namespace blend::core
