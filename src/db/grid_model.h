#pragma once

#include "db/binding.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QPointer>

namespace blend::db {

// Read-only view of a binding's current result for a grid; follows every refresh.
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
    void rebind();

    QPointer<Binding> binding_;
    QList<QPair<QString, QString>> columns_;
    QList<int> sourceColumn_;  // index into the binding's columns, -1 when the field is absent
};

}  // namespace blend::db
