#pragma once

#include "core/alarm_state.h"
#include "db/alarm_log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace blend::alarm {

// How the alarm list and its CSV file word what station.alarm_event stores.

// 断煤, 流量偏差 ... for a stored kind key; an unknown key as it is.
QString kindName(const QString& kindKey);
// 正常, 报警未确认, 报警已确认, 已恢复未确认.
QString stateName(core::AlarmState state);
QString stateName(const QString& stateKey);
// 一号仓 … 四号仓 for a bin's alarm, 串口1 / 串口2 for 通讯中断.
QString objectLabel(const QString& kindKey, int object);

// The history's columns, in Chinese, and one row's cells. A figure is shown only for the kinds it
// is judged for (the others store 0); the time is the stored text (milliseconds and zone offset
// included) with a blank for its date-time T.
QStringList recordHeader();
QStringList recordCells(const db::AlarmRecord& record);

// The rows as a CSV file: UTF-8 with a byte order mark (spreadsheets then read the Chinese right),
// the header row first, lines ended by CR LF.
QByteArray recordsCsv(const std::vector<db::AlarmRecord>& records);

}  // namespace blend::alarm
