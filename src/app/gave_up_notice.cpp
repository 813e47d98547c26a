/*
 * Words the last abnormal end for the operator, shows it in a modal box that blocks until
 * answered, and turns the answer into the 0 or 1 that the process exits with.
 */
#include "app/gave_up_notice.h"

#include "widgets/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace blend::app {

QString gaveUpText(const QString& result, const QString& exitCode, const QString& exitStatus) {
    // A signal is expected as a name without its prefix, so killed with SEGV reads SIGSEGV; exited
    // with 3 shows 3. Other codes fall back to result, and when that is empty too the line about
    // the last end is left out.
    QString last;
    if (exitCode == QLatin1String("exited"))
        last = QStringLiteral("退出状态 %1").arg(exitStatus);
    else if (exitCode == QLatin1String("killed") || exitCode == QLatin1String("dumped"))
        last = QStringLiteral("被信号 SIG%1 终止").arg(exitStatus);
    else if (!result.isEmpty())
        last = result;
    QString text = QStringLiteral("配煤操作站在短时间内多次异常结束，已停止自动重新启动。");
    if (!last.isEmpty())
        text += QStringLiteral("\n最后一次结束：%1。").arg(last);
    text += QStringLiteral(
        "\n\n请通知维护人员检查故障（journalctl --user -u blendstation）。"
        "\n排除故障后按“重新启动操作站”再试，或重新启动计算机。");
    return text;
}

int showGaveUpNotice() {
    const QString text =
        gaveUpText(qEnvironmentVariable("MONITOR_SERVICE_RESULT"), qEnvironmentVariable("MONITOR_EXIT_CODE"),
                   qEnvironmentVariable("MONITOR_EXIT_STATUS"));
    std::fprintf(stderr, "blendstation: %s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("配煤操作站已停止"), text);
    box.setObjectName(QStringLiteral("gaveUpNotice"));
    QPushButton* again = box.addButton(QStringLiteral("重新启动操作站"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    widgets::describeMessage(box);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    // Escape or closing the window also gives 1.
    return box.clickedButton() == again ? 0 : 1;
}

}  // namespace blend::app
