/*
 * Picks a target path for an export and fills it. Both functions answer with a QString of opposite
 * meaning: an empty path means there is nothing to write, an empty reason means the file is in
 * place.
 */
#include "widgets/export_file.h"

#include <QFileDialog>
#include <QSaveFile>

namespace blend::widgets {

QString askExportPath(QWidget* parent, const QString& title, const QString& folder, const QString& fileName,
                      const QString& suffix, const QString& types) {
    QFileDialog dialog(parent, title, folder, types);
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added when the typed name has no extension: "report" with suffix "csv" comes back as
    // "report.csv".
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString writeWholeFile(const QString& path, const std::function<bool(QSaveFile&)>& write) {
    QSaveFile file(path);
    // The order matters: commit() runs only after the writer returned true and the file holds no
    // error.
    if (file.open(QIODevice::WriteOnly) && write(file) && file.error() == QFileDevice::NoError && file.commit())
        return {};
    // A writer that gave up without a file error (an image that would not encode) still failed.
    QString why = file.errorString();
    if (why.isEmpty() || file.error() == QFileDevice::NoError)
        why = QStringLiteral("写入没有完成");
    file.cancelWriting();
    return why;
}

}  // namespace blend::widgets
