/*
 * Sizes the header from sections 0 and count() - 1, so 0 and 999 for 1000 rows.
 */
#include "widgets/row_number_header.h"

namespace blend::widgets {

QSize RowNumberHeader::sizeHint() const {
    const int rows = count();
    if (rows == 0 || !model())
        return QHeaderView::sizeHint();
    ensurePolished();
    return sectionSizeFromContents(0).expandedTo(sectionSizeFromContents(rows - 1));
}

}  // namespace blend::widgets
