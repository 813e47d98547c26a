#include "access/exit_dialog.h"

#include "ui_form_tui.h"
#include "widgets/accessibility.h"
#include "widgets/window_pin.h"

#include <pwd.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace blend::access {

namespace {

const QString kPowerOff = QStringLiteral("关机");
const QString kReboot = QStringLiteral("重新启动");
const QColor kNavy(0, 0, 128);

}  // namespace

QString stationUserName() {
    const passwd* entry = getpwuid(geteuid());
    const QString name = entry ? QString::fromLocal8Bit(entry->pw_name) : qEnvironmentVariable("USER");
    return name.left(255);
}

ExitDialog::ExitDialog(QWidget* mainWindow) : ui_(new Ui::Form_tui) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    background_ = exitDialogPicture();

    // Load, 1: logind decides who may end the PC; the station holds no privilege of its own to enable.
    // 2.
    userName_ = stationUserName();
    // 3.
    ui_->Combo1->addItem(kPowerOff);
    ui_->Combo1->addItem(kReboot);
    ui_->Combo1->setCurrentIndex(0);
    showListColours(Qt::white, kNavy);
    // The list's popup is a window of its own; its first showing is the drop-down.
    ui_->Combo1->view()->window()->installEventFilter(this);
    // 4. The outer size is known once the window exists.
    create();
    placeOn(mainWindow);
    // It stays where it is placed: its title bar offers only the close box, and a move or a
    // minimise asked of the window manager otherwise is undone.
    widgets::limitWindowFunctions(this, widgets::kWindowClose);
    widgets::WindowPin::pin(this);

    connect(ui_->Command1, &QPushButton::clicked, this, [this] {
        if (const auto action = selectedAction())
            emit confirmed(*action);
    });
    connect(ui_->Command2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->Command3, &QPushButton::clicked, this, &ExitDialog::helpRequested);
    // Esc is the dialog's own cancel (reject), as 取消. Enter presses nothing: no button is the
    // default, so that no key alone ends the PC.

    widgets::applyAccessibleNames(this);

    // Stacked over the console without being its child: a disabled console would disable a child too.
    if (mainWindow && mainWindow->window()->windowHandle())
        windowHandle()->setTransientParent(mainWindow->window()->windowHandle());
}

ExitDialog::~ExitDialog() = default;

std::optional<PowerAction> ExitDialog::selectedAction() const {
    const QString text = ui_->Combo1->currentText();
    if (text == kPowerOff)
        return PowerAction::PowerOff;
    if (text == kReboot)
        return PowerAction::Reboot;
    return std::nullopt;
}

void ExitDialog::placeOn(const QWidget* mainWindow) {
    const QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = frameGeometry().size();
    // Centred across, a little above the middle.
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + static_cast<int>((area.height() - outer.height()) / 3.009));
}

void ExitDialog::showListColours(const QColor& text, const QColor& background) {
    ui_->Combo1->setStyleSheet(QStringLiteral("QComboBox#Combo1 { color: %1; background-color: %2; "
                                              "border: 1px solid rgb(110, 120, 140); padding: 0 4px; }")
                                   .arg(text.name(), background.name()));
}

bool ExitDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched == ui_->Combo1->view()->window()) {
        showListColours(Qt::black, Qt::white);
        watched->removeEventFilter(this);
    }
    return QDialog::eventFilter(watched, event);
}

void ExitDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, background_);
}

QPixmap exitDialogPicture() {
    QPixmap picture(416, 237);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient body(0, 0, 0, 237);
    body.setColorAt(0.0, QColor(232, 238, 247));
    body.setColorAt(1.0, QColor(190, 204, 224));
    p.fillRect(picture.rect(), body);

    // Title band with a power symbol.
    QLinearGradient band(0, 0, 416, 0);
    band.setColorAt(0.0, kNavy);
    band.setColorAt(1.0, QColor(16, 100, 176));
    p.fillRect(QRect(0, 0, 416, 46), band);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(18, 10, 26, 26), 120 * 16, 300 * 16);
    p.drawLine(QPointF(31, 8), QPointF(31, 23));
    QFont title = p.font();
    title.setPixelSize(18);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(56, 0, 350, 46), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("关闭计算机"));

    // A monitor on its stand, left of the list.
    p.setPen(QPen(QColor(40, 50, 80), 2));
    p.setBrush(QColor(70, 84, 110));
    p.drawRoundedRect(QRectF(14, 84, 44, 34), 3, 3);
    QLinearGradient screenGlow(18, 88, 54, 114);
    screenGlow.setColorAt(0.0, QColor(90, 170, 230));
    screenGlow.setColorAt(1.0, QColor(20, 60, 140));
    p.setBrush(screenGlow);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(18, 88, 36, 26));
    p.setBrush(QColor(70, 84, 110));
    p.drawRect(QRectF(32, 118, 8, 6));
    p.drawRoundedRect(QRectF(24, 124, 24, 4), 2, 2);

    // The question the list answers is the label "prompt" over the picture, so that a screen reader
    // reads it with the list.

    // A rule above the buttons.
    p.setPen(QPen(QColor(150, 166, 190), 1));
    p.drawLine(QPointF(12, 190.5), QPointF(404, 190.5));
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(12, 191.5), QPointF(404, 191.5));
    return picture;
}

}  // namespace blend::access
