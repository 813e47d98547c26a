#include "access/help_window.h"

#include "ui_form_shuo.h"
#include "widgets/accessibility.h"
#include "widgets/window_pin.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTextDocument>
#include <QWindow>
#include <QtMath>
#include <algorithm>

namespace blend::access {

HelpWindow::HelpWindow(QWidget* mainWindow) : ui_(new Ui::Form_shuo) {
    ui_->setupUi(this);
    // A dialog's title bar, without minimise: minimised it would lie behind the console.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    widgets::WindowPin::pin(this, [] { return true; });
    setAttribute(Qt::WA_DeleteOnClose);
    fitText();
    widgets::applyAccessibleNames(this);
    // Over the console, which would otherwise keep it covered, yet not its child (see ExitDialog).
    if (mainWindow && mainWindow->window()->windowHandle()) {
        create();
        windowHandle()->setTransientParent(mainWindow->window()->windowHandle());
    }
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::fitText() {
    // The procedure was laid out for a smaller font than the CJK fonts of a Linux desktop: the window
    // grows downwards until the whole text shows, as far as the screen allows, and only past that
    // does a scroll bar appear.
    QTextEdit* text = ui_->Text1;
    const int frame = 2 * text->frameWidth();
    QTextDocument* document = text->document();
    document->setTextWidth(width() - frame);
    const int needed = qCeil(document->size().height()) + frame;
    const QScreen* where = screen();
    const int room = where ? where->availableGeometry().height() - 80 : needed;
    if (needed > height())
        resize(width(), std::max(height(), std::min(needed, room)));
    if (needed > height())
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void HelpWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

}  // namespace blend::access
