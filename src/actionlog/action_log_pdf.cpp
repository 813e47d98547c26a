/*
 * Paints the entries as a ruled table in two passes over the same row heights. The first formats
 * and measures each row and notes the row at which each page starts; the second draws the pages
 * from those starts. Measuring and drawing have to agree on fonts, column widths, padding and text
 * flags, which is why the lambdas share them.
 */
#include "actionlog/action_log_pdf.h"

#include "actionlog/action_words.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <array>

namespace blend::actionlog {

namespace {

// A CJK family the machine has (scripts/install-deps brings both); the system default otherwise.
// AR PL UMing first: Noto CJK draws 用, 户 ... with the glyphs of their Kangxi radicals, which the
// PDF's text layer then gives as the radicals, so that a search in the file misses them.
QString cjkFamily() {
    const QStringList families = QFontDatabase::families();
    for (const QString& wanted :
         {QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")})
        if (families.contains(wanted))
            return wanted;
    return {};
}

// Each column's share of the page's width: 内容 and 提示信息 take the most.
constexpr std::array<double, 7> kShares = {0.06, 0.14, 0.08, 0.09, 0.38, 0.06, 0.19};
// Used for measuring as well as drawing, so that the heights hold. Wrapping anywhere lets a long
// run without spaces, such as compact JSON, break inside its cell.
constexpr int kFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop;

}  // namespace

bool writeEntriesPdf(QIODevice& device, const QString& title, const QString& subtitle,
                     const std::vector<db::ActionEntry>& entries) {
    QPdfWriter writer(&device);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("blendstation"));
    // Set before any metrics are taken, since the units below are dots at this resolution.
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                                     QPageLayout::Millimeter));
    QPainter painter;
    // Starts the document and its first page, so newPage() is needed from the second page on.
    if (!painter.begin(&writer))
        return false;

    const QString family = cjkFamily();
    QFont body(family);
    body.setPointSizeF(8);
    QFont bold = body;
    bold.setBold(true);
    QFont heading(family);
    heading.setPointSizeF(14);
    heading.setBold(true);

    // The origin lies inside the margins: 297 mm less 2 × 12 mm leaves a width of 273 mm.
    const QRectF page(QPointF(0, 0), QSizeF(writer.width(), writer.height()));
    // Measured against the writer; metrics of the screen would give heights for another
    // resolution.
    const QFontMetricsF metrics(body, &writer);
    const double pad = metrics.height() * 0.25;
    const double footer = metrics.height() * 2;
    std::array<double, 7> widths{};
    // The shares add up to 1, so a row fills the page's width; the share of 0.38 gives about 104
    // mm.
    for (std::size_t c = 0; c < widths.size(); ++c)
        widths[c] = page.width() * kShares[c];

    // The height of the tallest cell, at least one line, plus padding above and below. The 1e6
    // leaves the height open while the width is the one drawRow() leaves inside its padding. A row
    // may have no more cells than widths has entries.
    auto rowHeight = [&](const QStringList& cells, const QFontMetricsF& m) {
        double h = m.height();
        for (int c = 0; c < cells.size(); ++c)
            h = std::max(h, m.boundingRect(QRectF(0, 0, widths[c] - 2 * pad, 1e6), kFlags, cells[c]).height());
        return h + 2 * pad;
    };

    // Page breaks first, so that each foot can say how many pages there are.
    const QStringList header = entryHeader();
    const QFontMetricsF headingMetrics(heading, &writer);
    const QFontMetricsF boldMetrics(bold, &writer);
    const double titleHeight = headingMetrics.height() * 1.4 +
                               metrics.boundingRect(page, Qt::TextWordWrap, subtitle).height() + metrics.height();
    const double headerHeight = rowHeight(header, boldMetrics);
    std::vector<QStringList> cells;
    std::vector<double> heights;
    cells.reserve(entries.size());
    for (const db::ActionEntry& e : entries) {
        cells.push_back(entryCells(e));
        // Capped at half a page so that one huge entry cannot outgrow a page; its cell shows what
        // fits.
        heights.push_back(std::min(rowHeight(cells.back(), metrics), page.height() / 2));
    }
    // Holds the first row of each page. It starts with row 0 even without entries, so an empty
    // list still gives one page with title and header.
    std::vector<std::size_t> pageStarts{0};
    double y = titleHeight + headerHeight;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        // The second condition asks whether the page already has a row, so that a break cannot
        // leave a page with nothing but its header. With a page of 2100, a footer of 70 and a
        // header of 50, a row of 100 at 1950 would reach 2050, past 2030: it opens the next page
        // and y becomes 50, then 150.
        if (y + heights[r] > page.height() - footer && y > headerHeight + (pageStarts.size() == 1 ? titleHeight : 0)) {
            pageStarts.push_back(r);
            y = headerHeight;
        }
        y += heights[r];
    }

    auto drawRow = [&](const QStringList& row, double top, double height, const QFont& font) {
        painter.setFont(font);
        double x = 0;
        for (int c = 0; c < row.size(); ++c) {
            const QRectF cell(x, top, widths[c], height);
            painter.drawRect(cell);
            painter.drawText(cell.adjusted(pad, pad, -pad, -pad), kFlags, row[c]);
            x += widths[c];
        }
    };
    painter.setPen(QPen(Qt::black, 1));
    for (std::size_t p = 0; p < pageStarts.size(); ++p) {
        if (p > 0 && !writer.newPage())
            return false;
        double top = 0;
        if (p == 0) {
            painter.setFont(heading);
            painter.drawText(QRectF(0, 0, page.width(), headingMetrics.height() * 1.4), Qt::AlignLeft | Qt::AlignTop,
                             title);
            painter.setFont(body);
            painter.drawText(QRectF(0, headingMetrics.height() * 1.4, page.width(), titleHeight), Qt::TextWordWrap,
                             subtitle);
            top = titleHeight;
        }
        // Filled before the row is drawn, or it would cover the text; the painter has no brush, so
        // the cell frames leave the grey visible.
        painter.fillRect(QRectF(0, top, page.width(), headerHeight), QColor(224, 224, 224));
        drawRow(header, top, headerHeight, bold);
        top += headerHeight;
        // With starts 0, 18 and 40 and 55 rows, the second page draws rows 18 to 39 and the last
        // one 40 to 54.
        const std::size_t end = p + 1 < pageStarts.size() ? pageStarts[p + 1] : cells.size();
        for (std::size_t r = pageStarts[p]; r < end; ++r) {
            drawRow(cells[r], top, heights[r], body);
            top += heights[r];
        }
        painter.setFont(body);
        painter.drawText(QRectF(0, page.height() - footer, page.width(), footer), Qt::AlignHCenter | Qt::AlignBottom,
                         QStringLiteral("第 %1 页，共 %2 页").arg(p + 1).arg(pageStarts.size()));
    }
    // Ending the painter completes the document, so its result counts too.
    return painter.end();
}

}  // namespace blend::actionlog
