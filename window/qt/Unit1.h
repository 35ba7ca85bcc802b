#pragma once

#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "profile_file.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TUpDown;

// The files the window writes, fixed when it is created and kept for the run.
extern std::string CreationsFilePath;
extern std::string NotesFilePath;

// The main window: six spinner-driven date and time fields, the note ID,
// Set and Exit, built from the layout resources/TForm1.layout.
class TForm1 : public QWidget {
    Q_OBJECT

  public:
    // `executable_path` stands in for the program's own path, so that tests
    // can have it write elsewhere.
    explicit TForm1(QWidget* parent = nullptr,
                    std::optional<std::string> executable_path = std::nullopt);
    ~TForm1() override;

    QPushButton* Button2;
    QPushButton* Button4;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    TUpDown* UpDown1;
    TUpDown* UpDown2;
    TUpDown* UpDown3;
    TUpDown* UpDown4;
    TUpDown* UpDown5;
    TUpDown* UpDown6;

    void Button2Click();
    void Button4Click();
    void EditChange();
    void FormCreate();

    // How long a Set waits for another writer of the folder before it
    // fails; tests shorten it.
    void setLockWaitLimit(std::chrono::milliseconds limit) { lock_wait_limit_ = limit; }

  private:
    // While a Set waits for another writer: the window keeps painting but
    // takes no input, and gets it back (with its focus) when the Set ends.
    brimtick::LockWait Waiting();
    void EndWaiting();

    std::optional<std::string> executable_path_;
    std::chrono::milliseconds lock_wait_limit_ = brimtick::LockWait().limit;
    QWidget* focus_before_wait_ = nullptr;
    bool waiting_ = false;
};

// The one window of the program, created by the application.
extern TForm1* Form1;
