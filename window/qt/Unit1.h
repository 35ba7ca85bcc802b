#pragma once

#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "creation_writer.h"
#include "form_layout.h"
#include "form_logic.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TUpDown;

// The main window: six spinner-driven date and time fields, the note ID,
// Set and Exit, built from the layout resources/TForm1.layout.
class TForm1 : public QWidget, private brimtick::SetWindow {
    Q_OBJECT

  public:
    // `executable_path` stands in for the program's own path and
    // `layout_file` for the layout the program carries, so that tests can
    // have it write elsewhere and be built from another layout. Throws
    // Error for a layout it cannot be built from.
    explicit TForm1(QWidget* parent = nullptr,
                    std::optional<std::string> executable_path = std::nullopt,
                    const QString& layout_file = ":/TForm1.layout");
    ~TForm1() override;

    // Creates the window as the constructor does, but sends a failure to
    // the application's central handler, and then there is no window.
    static std::unique_ptr<TForm1> Create(std::optional<std::string> executable_path = std::nullopt,
                                          const QString& layout_file = ":/TForm1.layout");

    QPushButton* Button2 = nullptr;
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
    // The steps of building the window, each for one group of concerns;
    // controls are handed between them by their IDs.
    std::map<int, QWidget*> CreateControls(const brimtick::FormLayout& layout);
    void BindMembers(const std::map<int, QWidget*>& made);
    // Returns the control that has the focus first.
    QWidget* SetTabOrder(const brimtick::FormLayout& layout, const std::map<int, QWidget*>& made);
    void ConnectHandlers(const brimtick::FormLayout& layout, const std::map<int, QWidget*>& made);
    // What a screen reader hears of each control, and how the read-only
    // fields look.
    void Describe(const brimtick::FormLayout& layout, const std::map<int, QWidget*>& made);
    // Gives each field, label and button whose text would not show whole
    // in the window's font a smaller one: every value of a date field,
    // every word of a label. Nothing scrolls.
    void FitTexts();
    void changeEvent(QEvent* event) override;
    // The notes the ID field offers to complete, read afresh.
    void OfferNoteIds();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    bool Ask(const std::string& question) override;
    void Inform(const std::string& text) override;
    void EmptyNoteId() override;
    void DisableSet() override;
    void Tell(const std::string& what) override;
    static constexpr int kTellTime = 8000;  // milliseconds the tip stays
    void HoldInput() override;
    void Paint() override;
    void GiveInputBack() override;
    std::chrono::milliseconds LockWaitLimit() const override { return lock_wait_limit_; }

    std::optional<std::string> executable_path_;
    // The files Set writes, fixed by FormCreate and kept for the run.
    brimtick::NotePaths paths_;
    std::chrono::milliseconds lock_wait_limit_ = brimtick::LockWait().limit;
    QWidget* focus_before_wait_ = nullptr;
};
