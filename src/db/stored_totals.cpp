#include "db/stored_totals.h"

#include "core/meter_reply.h"
#include "db/binding.h"

#include <optional>

namespace blend::db {

QString storedTotalsFault(const Binding& binding, const QString& table, const std::array<QString, 4>& fields) {
    // A missing row is the booking's to refuse, by itself, as the handover is pressed.
    if (binding.atEnd())
        return {};
    for (const QString& field : fields) {
        const Value v = binding.field(field);
        std::optional<double> number;
        QString shown;
        if (v.isNull()) {
            shown = QStringLiteral("（空，NULL）");
        } else if (v.isText()) {
            // The station writes the shown total as text ("1234.5"); only a whole number is one.
            const QString text = v.toText();
            bool ok = false;
            const double parsed = text.trimmed().toDouble(&ok);
            if (ok)
                number = parsed;
            shown = QStringLiteral("“%1”").arg(text);
        } else {
            number = v.toNumber();
            shown = v.toText();
        }
        const QString fault = core::storedTotalFault(number, shown);
        if (!fault.isEmpty())
            return QStringLiteral(
                       "数据表 %1 的字段 %2 的值%3，不能作为存储的累计量。\n"
                       "请修正该值（或从备份恢复数据库）后重新启动。")
                .arg(table, field, fault);
    }
    return {};
}

}  // namespace blend::db
