#pragma once

#include "db/action_log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace blend::actionlog {

// How the log window and its files word what station.action_log stores.

// Every action key the station writes, with its name for the administrator, in the order the
// window's filter offers them.
const std::vector<std::pair<QString, QString>>& actionNames();
// 登录, 交班 ... for a stored key; an unknown key as it is.
QString actionName(const QString& action);
// The entry's values in words ("一号仓 运行，设定 10 吨/小时，P 1.2，I 1.0；…"); values the
// words do not cover are shown as stored.
QString valuesText(const QString& action, const QString& details);
// 完成 or 拒绝.
QString outcomeName(const QString& outcome);

// The list's columns, and one entry's cells (the time to the second, as the stored local time).
QStringList entryHeader();
QStringList entryCells(const db::ActionEntry& entry);

// The entries as a CSV file: UTF-8 with a byte order mark, the header first, RFC 4180 quoting, lines
// ended by CR LF, the time as stored.
QByteArray entriesCsv(const std::vector<db::ActionEntry>& entries);

}  // namespace blend::actionlog
