#pragma once

#include "db/binding.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QPointer>

namespace blend::db {

// Read-only view of a binding's current result for a grid; follows every refresh. Rows are asked of
// the binding by index as the view paints them, so a grid over years of records reads only what it
// shows. A row the database cannot give at once (a held lock, a file replaced) shows empty and is
// asked for again a little later.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // columns: header text and field name, in display order ("日期" → riqi, ...).
    GridModel(Binding* binding, QList<QPair<QString, QString>> columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static constexpr int kRetryMs = 500;

    void rebind();
    void retryLater() const;

    QPointer<Binding> binding_;
    QList<QPair<QString, QString>> columns_;
    QList<int> sourceColumn_;  // index into the binding's columns, -1 when the field is absent
    mutable bool retryPending_ = false;
};

}  // namespace blend::db
