#pragma once

#include "core/clock.h"
#include "db/fwd.h"
#include "events/fwd.h"
#include "shift/shift_accounting.h"

class QWidget;

namespace blend::shift {

// The administrator's totals reset from the password dialog (its button "数据清零"): after a Yes to
// the warning, the stored totals of cunchu and cunchu2 become 0, both or neither. dialogData2 and
// dialogData3 are the dialog's own bindings on cunchu and cunchu2. The stored totals count from
// clock's now (db/total_basis.h), as do those of storePresentTotals.
void resetStoredTotals(QWidget* dialog, db::Binding& dialogData2, db::Binding& dialogData3,
                       events::StationEvents& events, const core::Clock& clock);

// The administrator's commissioning from the same dialog (its button "累计同步"), for a station put
// on meters that already carry totals: after a Yes, both stored totals (cunchu and cunchu2) become
// the readings the console shows, both or neither, so the next booking counts from them. Refused,
// with nothing asked or written, while a meter has not reported since start-up or has stopped
// answering: its label would be stored as a reading it no longer is.
void storePresentTotals(QWidget* dialog, const MeterTotals& meters, db::Binding& dialogData2, db::Binding& dialogData3,
                        events::StationEvents& events, const core::Clock& clock);

}  // namespace blend::shift
