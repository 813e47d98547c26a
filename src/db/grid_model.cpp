/*
 * Shows the rows of a Binding as a read-only table whose columns are chosen by field name. rebind
 * maps each shown column to a field position, and data uses that map to peek at one value at a
 * time. When a value can't be had at once, the cell stays blank and a single delayed repaint asks
 * again.
 */
#include "db/grid_model.h"

#include <QTimer>

namespace blend::db {

GridModel::GridModel(Binding* binding, QList<QPair<QString, QString>> columns, QObject* parent)
    : QAbstractTableModel(parent), binding_(binding), columns_(std::move(columns)) {
    if (binding) {
        connect(binding, &Binding::refreshed, this, &GridModel::rebind);
        connect(binding, &QObject::destroyed, this, &GridModel::rebind);
    }
    rebind();
}

// Rebuilds the map with one entry per shown column, matching names without regard to case. A field
// not found gets -1, which data shows as an empty cell. The reset also makes views ask for the row
// count again.
void GridModel::rebind() {
    beginResetModel();
    sourceColumn_.clear();
    for (const auto& column : columns_) {
        int index = -1;
        if (binding_) {
            const QStringList& fields = binding_->columns();
            for (int i = 0; i < fields.size(); ++i) {
                if (fields[i].compare(column.second, Qt::CaseInsensitive) == 0) {
                    index = i;
                    break;
                }
            }
        }
        sourceColumn_ << index;
    }
    endResetModel();
}

int GridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !binding_)
        return 0;
    return binding_->rowCount();
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the binding's present count, as an index may be older than the
    // latest refresh.
    if (role != Qt::DisplayRole || !index.isValid() || !binding_ || index.row() >= binding_->rowCount() ||
        index.column() >= sourceColumn_.size())
        return {};
    const int source = sourceColumn_[index.column()];
    if (source < 0)
        return QString();
    // Never throws out of the view's paint.
    const std::optional<Value> value = binding_->peek(index.row(), source);
    if (!value) {
        retryLater();
        return QString();
    }
    return value->toText();
}

void GridModel::retryLater() const {
    // One paint can miss many cells; the flag folds them into one timer.
    if (retryPending_)
        return;
    retryPending_ = true;
    auto* self = const_cast<GridModel*>(this);
    // With self as context, the call is dropped if the model is destroyed first.
    QTimer::singleShot(kRetryMs, self, [self] {
        // Cleared before the signal, so a repaint that misses again can start the next timer.
        self->retryPending_ = false;
        // An empty grid has no last cell: its row would be -1 and the index invalid.
        if (self->rowCount() > 0 && self->columnCount() > 0)
            emit self->dataChanged(self->index(0, 0), self->index(self->rowCount() - 1, self->columnCount() - 1),
                                   {Qt::DisplayRole});
    });
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_.size())
        return columns_[section].first;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace blend::db
