#include "report/record_queries.h"

#include "app/form_zhu.h"

namespace blend::report {

RecordQueries::RecordQueries(app::FormZhu& window) : QObject(&window), window_(window) {}

}  // namespace blend::report
