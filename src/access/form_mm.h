#pragma once

#include "core/password_rules.h"

#include <QString>
#include <QWidget>
#include <array>
#include <memory>

namespace Ui {
class Form_mm;
}

namespace blend::app {
class FormZhu;
}
namespace blend::db {
class Binding;
}

namespace blend::access {

class HashJob;

// The password dialog Form_mm, with its own bindings Data1 (mm), Data2 (cunchu), Data3 (cunchu2), the
// administrator's totals reset (Command2) and commissioning of the stored totals (Command3).
//
// A top-level window without a parent: the main window is disabled while the dialog is open, and a
// child window would be disabled with it. It deletes itself when closed.
class FormMm : public QWidget {
    Q_OBJECT
public:
    explicit FormMm(app::FormZhu& mainWindow);
    ~FormMm() override;

    // Binds Data1..Data3 on the main window's connection and opens them; sets up the controls for
    // the administrator or a shift operator. Throws db::DbError when a table cannot be read.
    void load();

    Ui::Form_mm& ui() { return *ui_; }
    db::Binding& data(int n) { return *data_.at(n - 1); }  // Data1 .. Data3
    // True from a press of Command1 until that apply has ended, its last message included: the
    // password check and hash run on a worker thread meanwhile.
    bool applyInProgress() const { return applyInProgress_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Change;

    void onApply();
    // Messages in the order of the checks, then the write; true when the password was saved.
    bool finishApply(const Change& change, core::PasswordChange entry);
    void tell(const QString& text);

    app::FormZhu& mainWindow_;
    std::unique_ptr<Ui::Form_mm> ui_;
    std::array<db::Binding*, 3> data_{};
    HashJob* hashJob_ = nullptr;
    bool applyInProgress_ = false;
};

}  // namespace blend::access
