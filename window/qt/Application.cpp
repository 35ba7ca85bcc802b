/*
 * Stops exceptions at Qt's event delivery, shows them over an owner window and ends the process on
 * Cancel, with text and title from form_logic. The boxes and the exit are callables set in the
 * constructor, and HandleException works only through them. notify catches a failure before it can
 * reach Qt's event loop, which is not made to carry exceptions.
 */
#include "Application.h"

#include <QFileInfo>
#include <cstdlib>

#include "form_logic.h"

namespace {

QMessageBox::StandardButton ShowErrorDialog(QWidget* owner, const QString& title,
                                            const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    owner);
    box.setDefaultButton(QMessageBox::Ok);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool ShowQuestion(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    // Escape and closing the box both answer No, so only Yes itself gives true.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ShowInformation(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      dialog_(ShowErrorDialog),
      question_(ShowQuestion),
      information_(ShowInformation),
      terminate_([] { std::exit(1); }) {}

QString TApplication::Warning() { return QString::fromUtf8(brimtick::kFailureWarning); }

void TApplication::HandleException(const std::exception& failure, QWidget* owner) {
    // Only the file name is passed on; FailureTitle cuts its last extension.
    const QString title = QString::fromStdString(
        brimtick::FailureTitle(QFileInfo(applicationFilePath()).fileName().toStdString()));
    if (dialog_(owner, title, QString::fromStdString(brimtick::FailureText(failure))) ==
        QMessageBox::Cancel)
        terminate_();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // A last line for failures outside the guarded handlers.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        // activeWindow() is null when no window of the program is active; the box then has no
        // owner.
        HandleException(failure, activeWindow());
        return false;
    }
}
