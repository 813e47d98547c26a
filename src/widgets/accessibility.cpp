/*
 * Gives the widgets under a root their accessible descriptions and names in four passes:
 * descriptions, frames, labelled boxes, then item views. The naming passes fill only empty names,
 * so one set beforehand or by an earlier pass stands.
 */
#include "widgets/accessibility.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace blend::widgets {

namespace {

// Captions may be spaced out for looks; "P 值" becomes "P值".
QString plain(const QString& caption) {
    QString s = caption;
    s.remove(QLatin1Char(' '));
    return s;
}

// The caption a frame gives what lies in it: its "accessibleContext", else a group's title.
QString captionOf(const QWidget* frame) {
    // A property that is set but empty still hides the group's title, and contextOf then looks
    // further up.
    const QVariant context = frame->property("accessibleContext");
    if (context.isValid())
        return context.toString();
    if (const auto* group = qobject_cast<const QGroupBox*>(frame); group && !group->title().isEmpty())
        return plain(group->title());
    return {};
}

// The nearest enclosing caption wins; the search ends below the window.
QString contextOf(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        if (const QString caption = captionOf(p); !caption.isEmpty())
            return caption;
    }
    return {};
}

// Qt names its own inner widgets with the prefix qt_.
bool named(const QWidget* w) {
    return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

}  // namespace

void applyAccessibleNames(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (named(w))
            w->setAccessibleDescription(w->objectName());
    }
    // Labels and scroll areas are QFrames too, so they are excluded by hand.
    for (QWidget* w : widgets) {
        if (w != root && w->accessibleName().isEmpty() && (qobject_cast<QGroupBox*>(w) || qobject_cast<QFrame*>(w)) &&
            !qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractScrollArea*>(w)) {
            if (const QString caption = captionOf(w); !caption.isEmpty())
                w->setAccessibleName(caption);
        }
    }
    for (QLabel* label : root->findChildren<QLabel*>()) {
        QWidget* box = label->buddy();
        // A value label keeps its text as its name; Qt relates it to the caption by the buddy.
        if (!box || qobject_cast<QLabel*>(box) || !box->accessibleName().isEmpty())
            continue;
        // Context "一号仓" and label "P 值" give "一号仓 P值".
        const QString context = contextOf(box);
        const QString text = plain(label->text());
        box->setAccessibleName(context.isEmpty() ? text : context + QLatin1Char(' ') + text);
    }
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        if (view->accessibleName().isEmpty() && named(view))
            view->setAccessibleName(contextOf(view));
    }
}

}  // namespace blend::widgets
