/*
 * Gives the widgets below a root their accessible texts in three passes: descriptions from object
 * names, names of labelled boxes from caption and surroundings, names of group boxes from titles,
 * leaving names already set alone.
 */
#include "app/accessibility.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace blend::app {

namespace {

QString plain(const QString& caption);

// The nearest ancestor with either source wins; on the same ancestor the property outranks the
// title, which loses its spaces while the property is used as written.
QString contextOf(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QVariant context = p->property("accessibleContext");
        if (context.isValid())
            return context.toString();
        if (const auto* group = qobject_cast<const QGroupBox*>(p); group && !group->title().isEmpty())
            return plain(group->title());
    }
    return {};
}

QString plain(const QString& caption) {
    QString s = caption;
    s.remove(QLatin1Char(' '));
    return s;
}

}  // namespace

void applyAccessibleNames(QWidget* root) {
    const auto widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Qt's own inner widgets carry names that start with qt_, such as qt_spinbox_lineedit.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            w->setAccessibleDescription(w->objectName());
    }
    for (QLabel* label : root->findChildren<QLabel*>()) {
        QWidget* box = label->buddy();
        // When two labels share a buddy, the first to give it a name wins.
        if (!box || !box->accessibleName().isEmpty())
            continue;
        const QString context = contextOf(box);
        const QString text = plain(label->text());
        box->setAccessibleName(context.isEmpty() ? text : context + QLatin1Char(' ') + text);
    }
    for (QGroupBox* group : root->findChildren<QGroupBox*>()) {
        if (group->accessibleName().isEmpty() && !group->title().isEmpty())
            group->setAccessibleName(plain(group->title()));
    }
}

}  // namespace blend::app
