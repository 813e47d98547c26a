#pragma once

#include <QHeaderView>

namespace blend::widgets {

// The row numbers beside a grid over a long table. QHeaderView sizes itself by measuring the first
// and the last hundred numbers through the style at every change of the row count; a number only
// widens with its digits, so the first and the last one give the same width for a fraction of it.
class RowNumberHeader : public QHeaderView {
public:
    explicit RowNumberHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Vertical, parent) {}
    QSize sizeHint() const override;
};

}  // namespace blend::widgets
