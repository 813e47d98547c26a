#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace blend::core {

// What every CSV file the station writes starts with: UTF-8's byte order mark, without which a
// spreadsheet on a Chinese Windows reads the text as its own code page.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// One field as RFC 4180 writes it: quoted, its quotes doubled, when it holds a comma, a quote or a
// line break. A text that a spreadsheet would run as a formula (one beginning with = + - @, a tab or
// a carriage return: an account name, a typed text) gets a leading ' so that it is shown as text;
// a number such as -3.5 stays as it is.
QString csvField(const QString& field);

// One record: its fields joined by commas, in UTF-8, ended by CR LF.
QByteArray csvLine(const QStringList& cells);

}  // namespace blend::core
