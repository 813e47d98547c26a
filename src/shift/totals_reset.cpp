#include "shift/totals_reset.h"

#include "db/binding.h"

namespace blend::shift {

void resetStoredTotals(QWidget*, db::Binding&, db::Binding&) {}

}  // namespace blend::shift
