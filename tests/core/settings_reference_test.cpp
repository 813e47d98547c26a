// docs/settings.md against the settings registry: every registered key is documented with the
// default, range, unit and comment the station uses, and no key is documented that the station does
// not read. The registry is the one place a default or a range is written.

#include "core/settings.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QStringList>
#include <map>

namespace blend::core {
namespace {

// A row's cells after the key: default, range, unit, meaning.
using Cells = QStringList;

QString cell(QString text) {
    return text.replace(u'|', QStringLiteral("\\|"));
}

QString kindText(TextKind kind) {
    switch (kind) {
        case TextKind::Host:
            return QStringLiteral("host name or address");
        case TextKind::Path:
            return QStringLiteral("absolute path");
        case TextKind::Name:
            return QStringLiteral("name");
        case TextKind::Topic:
            return QStringLiteral("topic prefix");
        case TextKind::Text:
            return QStringLiteral("text");
    }
    return {};
}

// "group/name" -> the row the reference must hold for it.
std::map<QString, Cells> registeredRows() {
    std::map<QString, Cells> rows;
    for (const Setting& s : stationSettings())
        rows[s.key] = {QString::number(s.defaultValue), QStringLiteral("%1–%2").arg(s.min).arg(s.max), cell(s.unit),
                       cell(s.comment)};
    for (const TextSetting& s : stationTextSettings())
        rows[s.key] = {s.defaultValue.isEmpty() ? QStringLiteral("(empty)") : cell(s.defaultValue), kindText(s.kind),
                       QStringLiteral("—"), cell(s.comment)};
    return rows;
}

// The reference's table rows "| group | key | default | range | unit | meaning |", split on the
// bars that are not escaped.
std::map<QString, Cells> documentedRows(const QString& text, QStringList& repeated) {
    std::map<QString, Cells> rows;
    for (const QString& line : text.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("| ")) || line.startsWith(QStringLiteral("| Group")))
            continue;
        QStringList cells;
        QString current;
        for (qsizetype i = 1; i < line.size(); ++i) {
            if (line[i] == u'|' && line[i - 1] != u'\\') {
                cells << current.trimmed();
                current.clear();
            } else {
                current += line[i];
            }
        }
        if (cells.size() != 6)
            continue;
        const QString key = cells[0] + u'/' + cells[1].remove(u'`');
        if (rows.count(key))
            repeated << key;
        rows[key] = cells.mid(2);
    }
    return rows;
}

TEST(SettingsReference, DocumentsEveryRegisteredKeyAsRegistered) {
    QFile file(QStringLiteral(BLEND_SOURCE_DIR "/docs/settings.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QStringList repeated;
    const auto documented = documentedRows(QString::fromUtf8(file.readAll()), repeated);
    const auto registered = registeredRows();
    ASSERT_GT(registered.size(), 20u);
    EXPECT_TRUE(repeated.isEmpty()) << "documented twice: " << repeated.join(u' ').toStdString();

    for (const auto& [key, cells] : registered) {
        const QString group = key.left(key.indexOf(u'/'));
        const QString row = QStringLiteral("| %1 | `%2` | %3 |")
                                .arg(group, key.mid(group.size() + 1), cells.join(QStringLiteral(" | ")));
        const auto it = documented.find(key);
        if (it == documented.end())
            ADD_FAILURE() << "not documented, its row is: " << row.toStdString();
        else
            EXPECT_EQ(it->second, cells) << "documented otherwise than registered, its row is: " << row.toStdString();
    }
    for (const auto& [key, cells] : documented)
        EXPECT_TRUE(registered.count(key)) << "documented but the station does not read it: " << key.toStdString();
}

}  // namespace
}  // namespace blend::core
