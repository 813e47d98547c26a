#pragma once

#include "access/power_control.h"

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class Form_tui;
}

namespace blend::access {

// The name of the user the station runs as (at most 255 characters).
QString stationUserName();

// Form_tui: the exit dialog. Constructing it is its load: it reads the user name, fills and
// selects the list and places itself over the screen of the main window. It stays a window of its
// own, only stacked over the main window, so that disabling the main window leaves it usable.
class ExitDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExitDialog(QWidget* mainWindow);
    ~ExitDialog() override;

    Ui::Form_tui& ui() { return *ui_; }
    const QString& userName() const { return userName_; }
    // The end of the PC that the selected list item names.
    std::optional<PowerAction> selectedAction() const;

signals:
    void confirmed(blend::access::PowerAction action);  // Command1
    void helpRequested();                               // Command3

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOn(const QWidget* mainWindow);
    void showListColours(const QColor& text, const QColor& background);

    std::unique_ptr<Ui::Form_tui> ui_;
    QString userName_;
    QPixmap background_;
};

// The dialog's background: drawn here, 416 x 237 pixels.
QPixmap exitDialogPicture();

}  // namespace blend::access
