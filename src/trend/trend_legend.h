#pragma once

#include <QColor>
#include <QPen>
#include <QString>
#include <QWidget>

class QLabel;

namespace blend::trend {

// One entry of the trend's legend: a sample of the line (or the mark) and its whole name.
class LegendEntry : public QWidget {
    Q_OBJECT
public:
    // A line drawn with pen, or (mark) a point of pen's colour.
    LegendEntry(const QString& name, const QPen& pen, bool mark, QWidget* parent = nullptr);
    QString name() const;
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

// The legend under the trend: every entry whole, in rows that wrap when the window is too narrow
// for one, as the chart's own legend would cut the names instead.
class TrendLegend : public QWidget {
    Q_OBJECT
public:
    explicit TrendLegend(QWidget* parent = nullptr);
    LegendEntry* add(const QString& name, const QPen& pen, bool mark);
};

}  // namespace blend::trend
