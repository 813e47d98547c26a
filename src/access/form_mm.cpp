#include "access/form_mm.h"

#include "access/hash_job.h"
#include "db/binding.h"
#include "events/station_events.h"
#include "password/password.h"
#include "ui_form_mm.h"
#include "widgets/message_box.h"
#include "widgets/window_pin.h"

#include <QCloseEvent>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

namespace blend::access {

namespace {

const QString kAccountSource = QStringLiteral("select * from mm where yonghu= ?");

// Characters, not UTF-16 units: a password of CJK characters counts as the operator sees it.
constexpr qsizetype kMinPasswordLength = 6;
bool tooShort(const QString& password) {
    return password.toUcs4().size() < kMinPasswordLength;
}
const QString kTooShort = QStringLiteral("新密码不能少于6个字符，请重新输入");

// The dialog's place on the screen and its client area, laid out at 15 twips to the pixel.
constexpr int kTwipsPerPixel = 15;
constexpr int kLeft = 5970 / kTwipsPerPixel;
constexpr int kTop = 4635 / kTwipsPerPixel;
constexpr int kWidth = 4995 / kTwipsPerPixel;
// One row more than the original layout, under 数据清零, for the commissioning button.
constexpr int kHeight = (3555 + 600) / kTwipsPerPixel;

}  // namespace

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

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
    // No minimise: it would go behind the console, which stays disabled meanwhile.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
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
    const QString newPassword = trimBlanks(ui_->Text2->text());
    const QString again = trimBlanks(ui_->Text3->text());

    auto change = std::make_shared<Change>();
    change->account = account;
    std::function<void()> work;
    if (parts_.loginState == core::kTrue) {
        // The administrator: the two entries are compared before emptiness and length are looked at.
        if (newPassword != again) {
            tell(QStringLiteral("两次新密码输入不一样，请重新输入"));
            return;
        }
        if (newPassword.isEmpty()) {
            tell(QStringLiteral("密码不能为空，请重新输入"));
            return;
        }
        if (tooShort(newPassword)) {
            tell(kTooShort);
            return;
        }
        work = [change, again] {
            try {
                change->encoded = password::encodePassword(again);
            } catch (const std::exception& e) {
                change->error = QString::fromUtf8(e.what());
            }
        };
    } else {
        // A shift operator: the old password first, then emptiness and length, then the comparison. Both
        // hashes run in the one job; the new one only when every check will pass.
        const QString old = trimBlanks(ui_->Text1->text());
        const bool acceptable = !newPassword.isEmpty() && !tooShort(newPassword) && newPassword == again;
        work = [change, stored, old, again, acceptable] {
            try {
                change->oldMatches = password::verifyPassword(stored, old);
                if (change->oldMatches && acceptable)
                    change->encoded = password::encodePassword(again);
            } catch (const std::exception& e) {
                change->error = QString::fromUtf8(e.what());
            }
        };
    }
    applyInProgress_ = true;
    hashJob_->start(this, std::move(work), [this, change, newPassword, again] {
        const bool saved = finishApply(*change, newPassword, again);
        applyInProgress_ = false;
        if (saved)
            close();
    });
}

bool FormMm::finishApply(const Change& change, const QString& newPassword, const QString& again) {
    if (!change.error.isEmpty()) {
        tell(QStringLiteral("密码计算失败，密码没有修改。\n%1").arg(change.error));
        return false;
    }
    if (!change.oldMatches) {
        tell(QStringLiteral("旧密码输入不正确，请重新输入"));
        return false;
    }
    if (newPassword.isEmpty()) {
        tell(QStringLiteral("密码不能为空，请重新输入"));
        return false;
    }
    if (tooShort(newPassword)) {
        tell(kTooShort);
        return false;
    }
    if (newPassword != again) {
        tell(QStringLiteral("两次新密码输入不一样，请重新输入"));
        return false;
    }

    auto& data1 = mm();
    try {
        data1.edit();
        data1.setField(QStringLiteral("mima"), db::Value::text(change.encoded));
        data1.update();
    } catch (const db::DbError& e) {
        tell(QStringLiteral("密码没有修改：无法保存到数据表 mm。\n%1").arg(e.message()));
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
