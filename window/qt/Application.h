#pragma once

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <functional>

// The application object, with the one central handler for failures that
// escape an event handler.
class TApplication : public QApplication {
    Q_OBJECT

  public:
    TApplication(int& argc, char** argv);

    // Shows the failure in a box owned by `owner` (none: nullptr) and asks
    // whether to go on: OK leaves everything as it was, Cancel ends the
    // program at once.
    void HandleException(const std::exception& failure, QWidget* owner = nullptr);

    // Runs `handler`, an event handler of the window `owner`, sending
    // whatever it throws to HandleException.
    template <class F>
    static void Guard(QWidget* owner, F&& handler) {
        try {
            handler();
        } catch (const std::exception& failure) {
            Instance()->HandleException(failure, owner);
        }
    }

    static TApplication* Instance() {
        return static_cast<TApplication*>(QCoreApplication::instance());
    }

    // The dialog: takes its owner, the title and the text, returns the
    // button pressed. Tests put their own in; the program keeps the message box.
    using ErrorDialog = std::function<QMessageBox::StandardButton(
        QWidget* owner, const QString& title, const QString& text)>;
    void setErrorDialog(ErrorDialog dialog) { dialog_ = std::move(dialog); }
    // A question with Yes and No (No the default, and Escape), owned by
    // `owner`: true for Yes. Tests put their own in as well.
    using QuestionDialog =
        std::function<bool(QWidget* owner, const QString& title, const QString& text)>;
    void setQuestionDialog(QuestionDialog dialog) { question_ = std::move(dialog); }
    bool Ask(QWidget* owner, const QString& title, const QString& text) {
        return question_(owner, title, text);
    }
    // A message with OK only, owned by `owner`. Tests put their own in too.
    using InformationDialog =
        std::function<void(QWidget* owner, const QString& title, const QString& text)>;
    void setInformationDialog(InformationDialog dialog) { information_ = std::move(dialog); }
    void Tell(QWidget* owner, const QString& title, const QString& text) {
        information_(owner, title, text);
    }
    // What ending the program does; tests replace it as well.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

    bool notify(QObject* receiver, QEvent* event) override;

    static QString Warning();

  private:
    ErrorDialog dialog_;
    QuestionDialog question_;
    InformationDialog information_;
    std::function<void()> terminate_;
};
