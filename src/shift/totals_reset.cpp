#include "shift/totals_reset.h"

#include "app/message_box.h"
#include "db/binding.h"
#include "db/database.h"

#include <array>

namespace blend::shift {

namespace {

void clearRow(db::Binding& binding, const std::array<QString, 4>& fields, const QString& select) {
    // The row opened when the dialog loaded: the same single row of the same table.
    binding.edit();
    for (const QString& f : fields)
        binding.setField(f, db::Value::integer(0));
    binding.update();
    binding.setRecordSource(select);
    binding.refresh();
}

}  // namespace

void resetStoredTotals(QWidget* dialog, db::Binding& dialogData2, db::Binding& dialogData3) {
    const auto answer = app::showMessage(
        dialog, QStringLiteral("警告"),
        QStringLiteral("请不要在交班时刻进行数据清零,当数据清零后请务必把仪表累计量也清零"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    try {
        const auto database = dialogData2.database();
        if (!database)
            throw db::DbError(QStringLiteral("没有打开数据库").toUtf8().toStdString());
        // One transaction covers both tables only on one connection.
        if (dialogData3.database() != database)
            throw db::DbError(QStringLiteral("cunchu 与 cunchu2 不在同一个数据库连接上").toUtf8().toStdString());
        db::Transaction transaction(*database);
        clearRow(dialogData2,
                 {QStringLiteral("yihao"), QStringLiteral("erhao"), QStringLiteral("sanhao"), QStringLiteral("sihao")},
                 QStringLiteral("select * from cunchu "));
        clearRow(dialogData3,
                 {QStringLiteral("yihaoL"), QStringLiteral("erhaoL"), QStringLiteral("sanhaoL"),
                  QStringLiteral("sihaoL")},
                 QStringLiteral("select * from cunchu2 "));
        transaction.commit();
    } catch (const db::DbError& e) {
        // Rolled back: both sets of stored totals are as they were. Re-read them so the dialog's
        // bindings do not hold the zeros that were never stored.
        for (db::Binding* binding : {&dialogData2, &dialogData3}) {
            try {
                binding->refresh();
            } catch (const db::DbError&) {
            }
        }
        app::showMessage(dialog, QStringLiteral("错误"),
                         QStringLiteral("数据清零没有完成，存储的累计量（cunchu 与 cunchu2）都保持原样。\n原因：%1")
                             .arg(e.message()));
        return;
    }
    app::showMessage(dialog, QStringLiteral("提示"), QStringLiteral("数据清零完毕"));
}

}  // namespace blend::shift
