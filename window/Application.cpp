/*
 * Stops exceptions at Qt's event delivery and lets the user choose between carrying on and ending
 * the process: notify catches, HandleException words the message and asks through dialog_, and
 * Cancel calls terminate_.
 */
#include "Application.h"

#include <QFileInfo>
#include <cstdlib>

namespace {

QMessageBox::StandardButton ShowErrorDialog(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), dialog_(ShowErrorDialog), terminate_([] { std::exit(1); }) {}

QString TApplication::Warning() {
    return QStringLiteral(
        "Press OK to ignore the error and carry on; the program stays as it was.\n"
        "Press Cancel to end the program now.");
}

void TApplication::HandleException(const std::exception& failure) {
    QString message = QString::fromUtf8(failure.what());
    // what() may come with or without its full stop: "disk full" and "disk full." show the same
    // text.
    if (!message.endsWith('.')) message += '.';
    const QString title = QFileInfo(applicationFilePath()).completeBaseName();
    if (dialog_(title, message + "\n\n" + Warning()) == QMessageBox::Cancel) terminate_();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // A last line for failures outside the guarded handlers.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        HandleException(failure);
        // With the exit set in the constructor, reached only when the answer was not Cancel; the
        // event then counts as not handled.
        return false;
    }
}
