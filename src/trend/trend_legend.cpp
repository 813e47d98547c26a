/*
 * Draws the trend's legend as a strip of entries that wraps into as many rows as the width
 * demands. TrendLegend installs a WrapLayout and passes each new LegendEntry to it; an entry
 * paints its own sample once, when it is built. The layout measures and places with the same
 * routine, arrange(), so the height it promises for a width matches the rows it later fills.
 */
#include "trend/trend_legend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <vector>

namespace blend::trend {

namespace {

// Lays its items out left to right in rows, starting a new row where the next item would not fit:
// its height follows its width, so the window gives it the rows it needs.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent) : QLayout(parent) {}
    // A QLayout subclass must delete its own items. takeAt(0) returns null when none are left,
    // which ends the loop; the entries' widgets belong to their parent.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // Qt walks a layout until it gets null, so an index out of range must return null and not
    // fail.
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run: arrange() goes through the same steps but moves nothing.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override {
        // All in one row, as wide as the entries together.
        int width = 0;
        int height = 0;
        for (QLayoutItem* item : items_) {
            // Items whose widget is hidden report themselves empty and take no room, so the line
            // of a hidden bin leaves no hole.
            if (item->isEmpty())
                continue;
            // The gap follows each entry, the last included: widths 80 and 100 at spacing 16 give
            // 212 plus the margins.
            width += item->sizeHint().width() + gap();
            height = std::max(height, item->sizeHint().height());
        }
        const QMargins m = contentsMargins();
        return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
    }
    QSize minimumSize() const override {
        // The widest entry: narrower than that, a name would be cut.
        QSize size;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty())
                size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Spacing is negative while nobody has set it.
    int gap() const { return spacing() >= 0 ? spacing() : 12; }
    // Returns the height used, margins included; with place set it also moves the items.
    int arrange(const QRect& rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            const QSize size = item->sizeHint();
            // The first item of a row stays even if it is too wide, or a row would be left empty.
            // right() is the last pixel inside, hence the + 1: with x 4 and width 192, an item may
            // end at 196.
            if (x > area.x() && x + size.width() > area.right() + 1) {
                x = area.x();
                // Rows stand closer than entries: a gap of 16 gives 5 pixels between rows.
                y += rowHeight + gap() / 3;
                rowHeight = 0;
            }
            if (place)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + gap();
            rowHeight = std::max(rowHeight, size.height());
        }
        // The top margin is already in y, so only the bottom one is added.
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }
    std::vector<QLayoutItem*> items_;
};

}  // namespace

LegendEntry::LegendEntry(const QString& name, const QPen& pen, bool mark, QWidget* parent) : QWidget(parent) {
    const int height = fontMetrics().height();
    // Sized in device pixels but drawn in logical ones: at height 16 and ratio 2 the pixmap is 64
    // by 32, which keeps the sample sharp.
    QPixmap sample(QSize(2 * height, height) * devicePixelRatioF());
    sample.setDevicePixelRatio(devicePixelRatioF());
    sample.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter painter(&sample);
        painter.setRenderHint(QPainter::Antialiasing);
        if (mark) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(pen.color());
            painter.drawEllipse(QPointF(height, height / 2.0), height / 3.0, height / 3.0);
        } else {
            QPen drawn = pen;
            // A pen one pixel wide would be hard to see in so short a sample.
            drawn.setWidth(std::max(2, pen.width()));
            painter.setPen(drawn);
            painter.drawLine(QPointF(1, height / 2.0), QPointF(2 * height - 1, height / 2.0));
        }
    }
    auto* swatch = new QLabel(this);
    swatch->setPixmap(sample);
    label_ = new QLabel(name, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(swatch);
    row->addWidget(label_);
    // Keeps the entry at its size hint, so the name is not squeezed.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(name);
}

QString LegendEntry::name() const {
    return label_->text();
}

TrendLegend::TrendLegend(QWidget* parent) : QWidget(parent) {
    auto* layout = new WrapLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(16);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the layout above that this strip's height depends on its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

LegendEntry* TrendLegend::add(const QString& name, const QPen& pen, bool mark) {
    auto* entry = new LegendEntry(name, pen, mark, this);
    // Reaches WrapLayout through addItem(). The legend is the entry's parent and owns it; the
    // caller may keep the pointer but must not delete it.
    layout()->addWidget(entry);
    return entry;
}

}  // namespace blend::trend
