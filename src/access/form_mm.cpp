#include "access/form_mm.h"

#include "access/hash_job.h"
#include "core/password_rules.h"
#include "db/binding.h"
#include "db/database.h"
#include "events/station_events.h"
#include "password/password.h"
#include "ui_form_mm.h"
#include "widgets/accessibility.h"
#include "widgets/dialog_keys.h"
#include "widgets/message_box.h"
#include "widgets/window_pin.h"

#include <QCloseEvent>
#include <QJsonObject>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

namespace blend::access {

namespace {

const QString kAccountSource = QStringLiteral("select * from mm where yonghu= ?");

// The dialog's place on the screen and its client area, laid out at 15 twips to the pixel.
constexpr int kTwipsPerPixel = 15;
constexpr int kLeft = 5970 / kTwipsPerPixel;
constexpr int kTop = 4635 / kTwipsPerPixel;
constexpr int kWidth = 4995 / kTwipsPerPixel;
// One row more than the original layout, under 数据清零, for the commissioning button.
constexpr int kHeight = (3555 + 600) / kTwipsPerPixel;

}  // namespace

// What the worker thread hands back to an apply.
struct FormMm::Change {
    bool oldMatches = true;  // shift operator: the old password was right
    QString encoded;         // the new stored form, when one was made
    QString error;           // the hash could not be computed
    QString account;         // yonghu of the row found
};

FormMm::FormMm(PasswordDialogParts parts)
    : parts_(std::move(parts)), mainWindow_(*parts_.console), ui_(new Ui::Form_mm) {
    ui_->setupUi(this);
    // No minimise: it would go behind the console, which stays disabled meanwhile. A dialog to the
    // window manager, which then keeps it over the window it belongs to, the help window included.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    widgets::WindowPin::pin(this, [] { return true; });
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(kLeft, kTop, kWidth, kHeight);
    // Labels size themselves to their text, as the window designer's labels do.
    for (QLabel* label : {ui_->Label4, ui_->Label1, ui_->Label2, ui_->Label3})
        label->adjustSize();
    // Kept above the console by the window manager, though not its child.
    if (QWindow* console = mainWindow_.windowHandle()) {
        winId();
        windowHandle()->setTransientParent(console);
    }

    for (int n = 1; n <= 3; ++n) {
        data_[n - 1] = new db::Binding(QStringLiteral("Data%1").arg(n), this);
        data_[n - 1]->setObjectName(QStringLiteral("Data%1").arg(n));
    }
    hashJob_ = new HashJob(this);

    connect(ui_->Command1, &QPushButton::clicked, this, &FormMm::onApply);
    connect(ui_->Command2, &QPushButton::clicked, this, [this] { parts_.totals.reset(this, cunchu(), cunchu2()); });
    connect(ui_->Command3, &QPushButton::clicked, this,
            [this] { parts_.totals.storePresent(this, cunchu(), cunchu2()); });
    // Enter applies, Esc closes as the close box does (and, like it, waits for a check still running).
    widgets::bindDialogKeys(this, ui_->Command1, [this] { close(); });
    widgets::applyAccessibleNames(this);
}

FormMm::~FormMm() = default;

void FormMm::load() {
    const std::array<QString, 3> tables = {QStringLiteral("mm"), QStringLiteral("cunchu"), QStringLiteral("cunchu2")};
    for (std::size_t i = 0; i < data_.size(); ++i) {
        data_[i]->setDatabase(parts_.connection.database());
        data_[i]->setRecordSource(tables[i]);
        data_[i]->refresh();
    }
    const bool administrator = parts_.loginState == core::kTrue;
    ui_->Command2->setEnabled(administrator);
    ui_->Command3->setEnabled(administrator);
    ui_->Text1->setEnabled(!administrator);
    ui_->Label1->setEnabled(!administrator);
}

void FormMm::closeEvent(QCloseEvent* event) {
    // A check still running owns this dialog's account row; the close waits for it to end.
    if (applyInProgress_) {
        event->ignore();
        return;
    }
    mainWindow_.setEnabled(true);
    mainWindow_.setVisible(true);
    event->accept();
}

void FormMm::tell(const QString& text) {
    widgets::showMessage(this, QStringLiteral("提示"), text);
}

void FormMm::onApply() {
    if (applyInProgress_)
        return;
    auto& data1 = mm();
    std::optional<QString> stored;
    QString account;
    try {
        data1.setRecordSource(kAccountSource, ui_->Combo1->currentText());
        data1.refresh();
        if (data1.atEnd()) {
            tell(QStringLiteral("没有当前用户，请重新输入"));
            return;
        }
        account = data1.field(QStringLiteral("yonghu")).toText();
        const db::Value mima = data1.field(QStringLiteral("mima"));
        if (!mima.isNull())
            stored = mima.toText();
    } catch (const db::DbError& e) {
        tell(QStringLiteral("无法读取操作员账户（数据表 mm），密码没有修改。\n%1").arg(e.message()));
        return;
    }
    const bool administrator = parts_.loginState == core::kTrue;
    const core::PasswordChange entry{administrator, true, ui_->Text2->text(), ui_->Text3->text()};
    const core::PasswordVerdict verdict = core::checkPasswordChange(entry);

    auto change = std::make_shared<Change>();
    change->account = account;
    std::function<void()> work;
    if (administrator) {
        // The administrator's checks need no hash: refused before the job starts.
        if (verdict.refusal) {
            widgets::showMessage(this, verdict.refusal->title, verdict.refusal->text);
            return;
        }
        work = [change, password = verdict.password] {
            try {
                change->encoded = password::encodePassword(password);
            } catch (const std::exception& e) {
                change->error = QString::fromUtf8(e.what());
            }
        };
    } else {
        // A shift operator: the old password is checked first, so both hashes run in the one job; the
        // new one only when every other check will pass.
        const QString old = core::trimBlanks(ui_->Text1->text());
        const bool acceptable = verdict.accepted();
        work = [change, stored, old, password = verdict.password, acceptable] {
            try {
                change->oldMatches = password::verifyPassword(stored, old);
                if (change->oldMatches && acceptable)
                    change->encoded = password::encodePassword(password);
            } catch (const std::exception& e) {
                change->error = QString::fromUtf8(e.what());
            }
        };
    }
    applyInProgress_ = true;
    hashJob_->start(this, std::move(work), [this, change, entry] {
        const bool saved = finishApply(*change, entry);
        applyInProgress_ = false;
        if (saved)
            close();
    });
}

bool FormMm::finishApply(const Change& change, core::PasswordChange entry) {
    if (!change.error.isEmpty()) {
        tell(QStringLiteral("密码计算失败，密码没有修改。\n%1").arg(change.error));
        return false;
    }
    entry.oldMatches = change.oldMatches;
    if (const auto verdict = core::checkPasswordChange(entry); verdict.refusal) {
        widgets::showMessage(this, verdict.refusal->title, verdict.refusal->text);
        return false;
    }

    auto& data1 = mm();
    try {
        const auto database = data1.database();
        if (!database)
            throw db::DbError(QStringLiteral("没有打开数据库"));
        // The new hash and its log entry: both or neither.
        db::Transaction transaction(*database);
        data1.edit();
        data1.setField(QStringLiteral("mima"), db::Value::text(change.encoded));
        data1.update();
        parts_.events.recordInTransaction(QStringLiteral("password_changed"),
                                          {{QStringLiteral("account_changed"), change.account}});
        transaction.commit();
    } catch (const db::DbError& e) {
        // Rolled back: the binding reads the row as it is stored.
        try {
            data1.refresh();
        } catch (const db::DbError&) {
        }
        const QString message = QStringLiteral("密码没有修改：无法保存到数据表 mm。\n%1").arg(e.message());
        emit parts_.events.actionRefused(QStringLiteral("password_changed"),
                                         {{QStringLiteral("account_changed"), change.account}}, message);
        tell(message);
        return false;
    }
    // The row is saved and the binding has read it back; a failing re-read changes nothing here.
    try {
        data1.refresh();
    } catch (const db::DbError&) {
    }
    emit parts_.events.passwordChanged(change.account);
    mainWindow_.setEnabled(true);
    mainWindow_.setVisible(true);
    tell(QStringLiteral("密码修改成功"));
    return true;
}

}  // namespace blend::access
