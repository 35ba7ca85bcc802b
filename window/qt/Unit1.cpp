#include "Unit1.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <limits>
#include <map>

#include "Application.h"
#include "UpDown.h"
#include "creation_writer.h"
#include "error.h"
#include "form_layout.h"
#include "form_logic.h"

std::string CreationsFilePath;
std::string NotesFilePath;
TForm1* Form1 = nullptr;

namespace {

// The layout both windows are built from, parsed once.
const brimtick::FormLayout& Layout() {
    static const brimtick::FormLayout layout = [] {
        QFile file(":/TForm1.layout");
        if (!file.open(QIODevice::ReadOnly)) throw brimtick::Error("the window layout is missing");
        return brimtick::ParseFormLayout(file.readAll().toStdString());
    }();
    return layout;
}

template <class T>
using Members = std::map<std::string, T * TForm1::*>;

}  // namespace

TForm1::TForm1(QWidget* parent, std::optional<std::string> executable_path)
    : QWidget(parent), executable_path_(std::move(executable_path)) {
    const brimtick::FormLayout& layout = Layout();
    static const Members<QPushButton> buttons = {{"Button2", &TForm1::Button2},
                                                 {"Button4", &TForm1::Button4}};
    static const Members<QLineEdit> edits = {{"Edit1", &TForm1::Edit1}, {"Edit2", &TForm1::Edit2},
                                             {"Edit3", &TForm1::Edit3}, {"Edit4", &TForm1::Edit4},
                                             {"Edit5", &TForm1::Edit5}, {"Edit6", &TForm1::Edit6},
                                             {"Edit7", &TForm1::Edit7}};
    static const Members<QLabel> labels = {
        {"Label1", &TForm1::Label1}, {"Label2", &TForm1::Label2}, {"Label3", &TForm1::Label3},
        {"Label4", &TForm1::Label4}, {"Label5", &TForm1::Label5}, {"Label6", &TForm1::Label6}};
    static const Members<TUpDown> spinners = {
        {"UpDown1", &TForm1::UpDown1}, {"UpDown2", &TForm1::UpDown2},
        {"UpDown3", &TForm1::UpDown3}, {"UpDown4", &TForm1::UpDown4},
        {"UpDown5", &TForm1::UpDown5}, {"UpDown6", &TForm1::UpDown6}};
    const auto member = [this](const auto& members, const std::string& name) -> auto& {
        const auto it = members.find(name);
        if (it == members.end())
            throw brimtick::Error("the layout names an unknown control " + name);
        return this->*(it->second);
    };

    setObjectName("TForm1");
    setWindowTitle(QString::fromStdString(layout.form.text));
    // The classic 8-point face: the labels' texts fit their sizes in it.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    std::vector<QLineEdit*> changing;
    for (const auto& control : layout.controls) {
        const QString text = QString::fromStdString(control.text);
        QWidget* widget = nullptr;
        if (control.kind == "button") {
            widget = member(buttons, control.name) = new QPushButton(text, this);
        } else if (control.kind == "edit") {
            auto* edit = member(edits, control.name) = new QLineEdit(text, this);
            edit->setReadOnly(control.read_only);
            // No limit is no limit: Qt's default would cut at 32767.
            edit->setMaxLength(control.max_length > 0 ? control.max_length
                                                      : std::numeric_limits<int>::max());
            if (control.align_right) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (control.change) changing.push_back(edit);
            widget = edit;
        } else if (control.kind == "updown") {
            auto* spinner = member(spinners, control.name) = new TUpDown(this);
            spinner->setAssociate(QString::fromStdString(control.partner));
            spinner->setMin(control.min);
            spinner->setMax(control.max);
            spinner->setPosition(control.position);
            spinner->setThousands(control.thousands);
            widget = spinner;
        } else {
            auto* label = member(labels, control.name) = new QLabel(text, this);
            label->setWordWrap(control.wrap);
            widget = label;
        }
        widget->setObjectName(QString::fromStdString(control.name));
        widget->setGeometry(control.left, control.top, control.width, control.height);
    }
    QWidget* previous = nullptr;
    for (const brimtick::ControlLayout* control : layout.TabOrder()) {
        QWidget* next = findChild<QWidget*>(QString::fromStdString(control->name));
        if (next->focusPolicy() == Qt::NoFocus) continue;
        if (previous != nullptr) setTabOrder(previous, next);
        previous = next;
    }

    // The form's place on the screen and its fixed size.
    move(layout.form.left, layout.form.top);
    setFixedSize(layout.form.width, layout.form.height);

    // Only now, with the whole layout read, do the spinners fill their fields.
    for (TUpDown* spinner : {UpDown1, UpDown2, UpDown3, UpDown4, UpDown5, UpDown6})
        spinner->Loaded();

    const auto guarded = [this](void (TForm1::*handler)()) {
        return
            [this, handler] { TApplication::Guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    for (QLineEdit* field : changing)
        connect(field, &QLineEdit::textChanged, this, guarded(&TForm1::EditChange));
    // Enter in the ID runs Set, as a click would, while Set is enabled.
    connect(Edit7, &QLineEdit::returnPressed, Button4, &QPushButton::click);

    // The first control in tab order has the focus when the window opens.
    Button2->setFocus();
    TApplication::Guard(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    const brimtick::NotePaths paths =
        brimtick::SetupPaths(executable_path_ ? *executable_path_ : brimtick::ExecutablePath());
    CreationsFilePath = paths.CreationsFilePath;
    NotesFilePath = paths.NotesFilePath;
    Edit7->clear();
}

void TForm1::Button2Click() { close(); }

void TForm1::EditChange() { Button4->setEnabled(true); }

brimtick::LockWait TForm1::Waiting() {
    brimtick::LockWait wait;
    wait.limit = lock_wait_limit_;
    wait.waiting = [this](const std::string&, std::chrono::milliseconds) {
        if (!waiting_) {
            waiting_ = true;
            focus_before_wait_ = focusWidget();
            setEnabled(false);
        }
        // Input stays queued, so that no handler runs inside this one.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    return wait;
}

void TForm1::EndWaiting() {
    if (!waiting_) return;
    waiting_ = false;
    setEnabled(true);
    if (focus_before_wait_ != nullptr) focus_before_wait_->setFocus();
}

void TForm1::Button4Click() {
    const auto input_back = qScopeGuard([this] { EndWaiting(); });
    const brimtick::DateTimeFields fields{Edit1->text().toStdString(), Edit2->text().toStdString(),
                                          Edit3->text().toStdString(), Edit4->text().toStdString(),
                                          Edit5->text().toStdString(), Edit6->text().toStdString()};
    const std::string id = Edit7->text().toStdString();
    const brimtick::NotePaths paths{CreationsFilePath, NotesFilePath};
    // No: nothing is written, and the ID and Set stay as they were.
    const auto question = brimtick::UnknownNoteQuestion(paths, id, Waiting());
    EndWaiting();
    if (question &&
        !TApplication::Instance()->Ask(this, windowTitle(), QString::fromStdString(*question)))
        return;
    // A failure throws past the next two steps: the ID stays for a retry.
    brimtick::RunSet(fields, id, paths, Waiting());
    EndWaiting();
    Edit7->clear();
    // Qt would pass the focus of a disabled Set on down the tab order: it
    // goes to the ID instead, ready for the next note. Asked of the window,
    // not the application: a question that has just closed may not have
    // given the focus back yet.
    if (focusWidget() == Button4) Edit7->setFocus();
    Button4->setEnabled(false);
}
