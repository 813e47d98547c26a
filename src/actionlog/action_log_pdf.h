#pragma once

#include "db/action_log.h"

#include <QIODevice>
#include <QString>
#include <vector>

namespace blend::actionlog {

// The entries as an A4 landscape PDF: the title and the line under it (the filters and the time of
// the export) on the first page, then the table, its header repeated on every page, a long entry
// wrapped within its row, and "第 n 页，共 m 页" at the foot. Chinese in a CJK font of the machine.
// False when the device refused a write.
bool writeEntriesPdf(QIODevice& device, const QString& title, const QString& subtitle,
                     const std::vector<db::ActionEntry>& entries);

}  // namespace blend::actionlog
