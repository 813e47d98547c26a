#pragma once

class QWidget;

namespace blend::db {
class Binding;
}

namespace blend::shift {

// The administrator's totals reset from the password dialog (its button "数据清零"): after a Yes to
// the warning, the stored totals of cunchu and cunchu2 become 0, both or neither. dialogData2 and
// dialogData3 are the dialog's own bindings on cunchu and cunchu2.
void resetStoredTotals(QWidget* dialog, db::Binding& dialogData2, db::Binding& dialogData3);

}  // namespace blend::shift
