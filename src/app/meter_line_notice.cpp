#include "app/meter_line_notice.h"

#include "app/environment.h"
#include "core/shift.h"
#include "link/port_link.h"
#include "widgets/message_box.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStringList>

namespace blend::app {

namespace {

Q_LOGGING_CATEGORY(lcMeters, "blend.meters")

// The port's device as maintenance finds it: the COM link and the adapter it points at.
QString deviceText(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    return QStringLiteral("%1 → %2").arg(path, info.symLinkTarget());
}

}  // namespace

MeterLineNotice::MeterLineNotice(QWidget* window, const link::PortLink& port, QString portName, const Environment& env)
    : QObject(window), window_(window), port_(port), portName_(std::move(portName)), env_(env) {}

QString MeterLineNotice::text(const std::array<bool, 4>& refused) const {
    QStringList scales;
    for (int i = 0; i < 4; ++i)
        if (refused[i])
            scales << core::kScaleNames[i];

    QString text = QStringLiteral("%1持续收到错乱的数据（发现于 %2，设备 %3）。\n")
                       .arg(portName_, env_.clock->now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            deviceText(port_.devicePath()));
    if (!scales.isEmpty())
        text += QStringLiteral("应答有误的秤：%1。\n").arg(scales.join(QStringLiteral("、")));
    text += QStringLiteral(
        "有误的应答不予显示：各秤保持最后一次有效读数，长时间没有有效读数的秤显示变暗。\n"
        "请检查流量计通信电缆和接头是否松动、破损或受潮，电缆是否贴近动力电缆敷设，"
        "以及接口转换器是否供电正常、接线牢固。");
    // Garbage from some meters only points at those meters and their branch of the cable.
    if (!scales.isEmpty() && scales.size() < 4)
        text += QStringLiteral("只有部分秤有误时，先查这些秤的仪表及其接线。");
    text += QStringLiteral("\n线路恢复后读数自动更新，无需重新启动。");
    return text;
}

void MeterLineNotice::tell(const std::array<bool, 4>& refused) {
    const QString message = text(refused);
    qCWarning(lcMeters).noquote() << "meter line keeps bringing garbage:" << message.section(u'\n', 0, 1);
    if (!box_) {
        box_ =
            new QMessageBox(QMessageBox::NoIcon, QStringLiteral("流量计通信异常"), QString(), QMessageBox::Ok, window_);
        box_->setObjectName(QStringLiteral("meterLineNotice"));
        box_->setWindowModality(Qt::NonModal);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        // Over the console, but the keyboard stays where the operator is typing.
        box_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    // A notice of an earlier spell still open is brought up to date instead of stacking a second one.
    box_->setText(message);
    widgets::describeMessage(*box_);
    box_->show();
    box_->raise();
}

}  // namespace blend::app
