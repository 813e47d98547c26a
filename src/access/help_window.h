#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class Form_shuo;
}

namespace blend::access {

// Form_shuo: the operating procedure. Deletes itself when closed; nothing typed into it is kept.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* mainWindow);
    ~HelpWindow() override;

    Ui::Form_shuo& ui() { return *ui_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitText();

    std::unique_ptr<Ui::Form_shuo> ui_;
};

}  // namespace blend::access
