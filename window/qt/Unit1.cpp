#include "Unit1.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>
#include <map>

#include "Application.h"
#include "UpDown.h"
#include "creation_writer.h"
#include "error.h"
#include "form_layout.h"
#include "form_logic.h"

namespace {

brimtick::FormLayout LoadLayout(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw brimtick::Error("the window layout " + path.toStdString() + " is missing");
    return brimtick::ParseFormLayout(file.readAll().toStdString());
}

// The control made for `id`; the parser has checked that it is a T.
template <class T>
T* Made(const std::map<int, QWidget*>& made, int id) {
    return static_cast<T*>(made.at(id));
}

}  // namespace

TForm1::TForm1(QWidget* parent, std::optional<std::string> executable_path,
               const QString& layout_file)
    : QWidget(parent), executable_path_(std::move(executable_path)) {
    const brimtick::FormLayout layout = LoadLayout(layout_file);
    setObjectName("TForm1");
    setWindowTitle(QString::fromStdString(layout.form.text));
    // The classic 8-point face: the labels' texts fit their sizes in it.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    const std::map<int, QWidget*> made = CreateControls(layout);
    BindMembers(made);
    QWidget* first = SetTabOrder(layout, made);
    // The form's place on the screen and its fixed size.
    move(layout.form.left, layout.form.top);
    setFixedSize(layout.form.width, layout.form.height);
    // Only now, with the whole layout read, do the spinners fill their fields.
    for (TUpDown* spinner : {UpDown1, UpDown2, UpDown3, UpDown4, UpDown5, UpDown6})
        spinner->Loaded();
    ConnectHandlers(layout, made);
    if (first != nullptr) first->setFocus();
    TApplication::Guard(this, [this] { FormCreate(); });
}

std::map<int, QWidget*> TForm1::CreateControls(const brimtick::FormLayout& layout) {
    std::map<int, QWidget*> made;
    for (const auto& control : layout.controls) {
        const QString text = QString::fromStdString(control.text);
        QWidget* widget = nullptr;
        if (control.kind == "button") {
            widget = new QPushButton(text, this);
        } else if (control.kind == "edit") {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(control.read_only);
            // No limit is no limit: Qt's default would cut at 32767.
            edit->setMaxLength(control.max_length > 0 ? control.max_length
                                                      : std::numeric_limits<int>::max());
            if (control.align_right) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            widget = edit;
        } else if (control.kind == "updown") {
            auto* spinner = new TUpDown(this);
            spinner->setAssociate(QString::fromStdString(control.partner));
            spinner->setMin(control.min);
            spinner->setMax(control.max);
            spinner->setPosition(control.position);
            spinner->setThousands(control.thousands);
            widget = spinner;
        } else {
            auto* label = new QLabel(text, this);
            label->setWordWrap(control.wrap);
            widget = label;
        }
        widget->setObjectName(QString::fromStdString(control.name));
        widget->setGeometry(control.left, control.top, control.width, control.height);
        made[control.id] = widget;
    }
    return made;
}

void TForm1::BindMembers(const std::map<int, QWidget*>& made) {
    Button2 = Made<QPushButton>(made, brimtick::kExitButton);
    Button4 = Made<QPushButton>(made, brimtick::kSetButton);
    Edit7 = Made<QLineEdit>(made, brimtick::kNoteIdField);
    QLineEdit** const fields[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
    TUpDown** const spinners[] = {&UpDown1, &UpDown2, &UpDown3, &UpDown4, &UpDown5, &UpDown6};
    for (int i = 0; i < brimtick::kDateFieldCount; ++i) {
        *fields[i] = Made<QLineEdit>(made, brimtick::kFirstDateField + i);
        *spinners[i] = Made<TUpDown>(made, brimtick::kFirstSpinner + i);
    }
    QLabel** const labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    for (int i = 0; i < brimtick::kLabelCount; ++i)
        *labels[i] = Made<QLabel>(made, brimtick::kFirstLabel + i);
}

QWidget* TForm1::SetTabOrder(const brimtick::FormLayout& layout,
                             const std::map<int, QWidget*>& made) {
    QWidget* first = nullptr;
    QWidget* previous = nullptr;
    for (const brimtick::ControlLayout* control : layout.TabOrder()) {
        QWidget* next = made.at(control->id);
        if (next->focusPolicy() == Qt::NoFocus) continue;
        if (previous != nullptr) setTabOrder(previous, next);
        if (first == nullptr) first = next;
        previous = next;
    }
    return first;
}

void TForm1::ConnectHandlers(const brimtick::FormLayout& layout,
                             const std::map<int, QWidget*>& made) {
    const auto guarded = [this](void (TForm1::*handler)()) {
        return
            [this, handler] { TApplication::Guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    for (const auto& control : layout.controls) {
        if (control.kind == "edit" && control.change)
            connect(Made<QLineEdit>(made, control.id), &QLineEdit::textChanged, this,
                    guarded(&TForm1::EditChange));
    }
    // Enter in the ID runs Set, as a click would, while Set is enabled.
    connect(Edit7, &QLineEdit::returnPressed, Button4, &QPushButton::click);
}

TForm1::~TForm1() = default;

std::unique_ptr<TForm1> TForm1::Create(std::optional<std::string> executable_path,
                                       const QString& layout_file) {
    std::unique_ptr<TForm1> form;
    TApplication::Guard(nullptr, [&] {
        form = std::make_unique<TForm1>(nullptr, std::move(executable_path), layout_file);
    });
    return form;
}

void TForm1::FormCreate() {
    paths_ =
        brimtick::SetupPaths(executable_path_ ? *executable_path_ : brimtick::ExecutablePath());
    Edit7->clear();
}

void TForm1::Button2Click() { close(); }

void TForm1::EditChange() { Button4->setEnabled(true); }

void TForm1::Button4Click() {
    const brimtick::DateTimeFields fields{Edit1->text().toStdString(), Edit2->text().toStdString(),
                                          Edit3->text().toStdString(), Edit4->text().toStdString(),
                                          Edit5->text().toStdString(), Edit6->text().toStdString()};
    brimtick::RunSetSequence(fields, Edit7->text().toStdString(), paths_, *this);
}

bool TForm1::Ask(const std::string& question) {
    return TApplication::Instance()->Ask(this, windowTitle(), QString::fromStdString(question));
}

void TForm1::Tell(const std::string& text) {
    TApplication::Instance()->Tell(this, windowTitle(), QString::fromStdString(text));
}

void TForm1::EmptyNoteId() { Edit7->clear(); }

void TForm1::DisableSet() {
    // Qt would pass the focus of a disabled Set on down the tab order: it
    // goes to the ID instead, ready for the next note. Asked of the window,
    // not the application: a question that has just closed may not have
    // given the focus back yet.
    if (focusWidget() == Button4) Edit7->setFocus();
    Button4->setEnabled(false);
}

void TForm1::HoldInput() {
    focus_before_wait_ = focusWidget();
    setEnabled(false);
}

// Input stays queued, so that no handler runs inside this one.
void TForm1::Paint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void TForm1::GiveInputBack() {
    setEnabled(true);
    if (focus_before_wait_ != nullptr) focus_before_wait_->setFocus();
}
