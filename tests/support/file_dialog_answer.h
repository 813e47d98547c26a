#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QString>
#include <QTimer>

namespace blend::test {

// While it lives, answers the next file dialog with path, typed into its name box as an operator
// does: selectFile() leaves the box alone once it has the focus, which the dialog's activation gives
// it sooner or later. offered: the file the dialog proposed.
struct FileDialogAnswer {
    QString offered;
    QString path;
    QTimer timer;
    explicit FileDialogAnswer(QString take) : path(std::move(take)) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            offered = dialog->selectedFiles().value(0);
            const QFileInfo target(path);
            dialog->setDirectory(target.absolutePath());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            name->setText(target.fileName());
            // As the dialog's 保存 does, without its walk into a folder of that name.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        timer.start();
    }
};

}  // namespace blend::test
