/*
 * Binds Enter and Escape for a window or a group inside one, using shortcuts owned by that area.
 */
#include "widgets/dialog_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace blend::widgets {

void bindDialogKeys(QWidget* area, QAbstractButton* main, std::function<void()> cancel) {
    // A window's keys while it is active; a group's while the focus is inside it.
    const Qt::ShortcutContext context = area->isWindow() ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut;
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), area);
        enter->setContext(context);
        // Enter clicks the push button that has the focus inside the area, and the main button
        // otherwise, as when a text field or a button elsewhere has it.
        QObject::connect(enter, &QShortcut::activated, main, [area, main] {
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            (focused && area->isAncestorOf(focused) ? focused : main)->click();
        });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), area);
    escape->setContext(context);
    // With area as context, cancel is no longer called once the area is destroyed.
    QObject::connect(escape, &QShortcut::activated, area, std::move(cancel));
}

}  // namespace blend::widgets
