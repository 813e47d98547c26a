#pragma once

#include "core/password_rules.h"
#include "core/station_state.h"
#include "db/fwd.h"
#include "events/fwd.h"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace Ui {
class Form_mm;
}

namespace blend::access {

class HashJob;

// The dialog's two buttons on the stored totals, given by the window: the totals belong to the shift
// accounting. Each gets the dialog (for its messages) and the dialog's bindings on cunchu and cunchu2.
struct StoredTotalsActions {
    std::function<void(QWidget* dialog, db::Binding& cunchu, db::Binding& cunchu2)> reset;         // 数据清零
    std::function<void(QWidget* dialog, db::Binding& cunchu, db::Binding& cunchu2)> storePresent;  // 累计同步
};

// What the password dialog works with.
struct PasswordDialogParts {
    QWidget* console = nullptr;     // disabled while the dialog is open
    const db::Binding& connection;  // the dialog's bindings open on this binding's database
    const core::Flag& loginState;   // StationState: true while the administrator is logged in
    StoredTotalsActions totals;
    events::StationEvents& events;
};

// The password dialog Form_mm, with its own bindings Data1 (mm), Data2 (cunchu), Data3 (cunchu2), the
// administrator's totals reset (Command2) and commissioning of the stored totals (Command3).
//
// A top-level window without a parent: the main window is disabled while the dialog is open, and a
// child window would be disabled with it. It deletes itself when closed.
class FormMm : public QWidget {
    Q_OBJECT
public:
    explicit FormMm(PasswordDialogParts parts);
    ~FormMm() override;

    // Binds Data1..Data3 on the main window's connection and opens them; sets up the controls for
    // the administrator or a shift operator. Throws db::DbError when a table cannot be read.
    void load();

    Ui::Form_mm& ui() { return *ui_; }
    // The dialog's bindings Data1 .. Data3, by the table each is bound to when it loads.
    db::Binding& mm() { return *data_[0]; }
    db::Binding& cunchu() { return *data_[1]; }
    db::Binding& cunchu2() { return *data_[2]; }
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

    PasswordDialogParts parts_;
    QWidget& mainWindow_;
    std::unique_ptr<Ui::Form_mm> ui_;
    std::array<db::Binding*, 3> data_{};
    HashJob* hashJob_ = nullptr;
    bool applyInProgress_ = false;
};

}  // namespace blend::access
