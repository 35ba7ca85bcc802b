/*
 * Builds the main form, connects its controls to handlers and writes a creation record from the
 * six field texts. The constructor takes the widgets from the layout, lets the spinners fill the
 * fields, connects the signals and last runs FormCreate, which puts the two file paths into
 * globals. Button4Click reads those paths along with the fields, so FormCreate has to come before
 * it. A changed field enables Button4 and a successful write disables it, so a second press
 * without a change writes nothing.
 */
#include "Unit1.h"

#include <QLineEdit>
#include <QPushButton>

#include "Application.h"
#include "UpDown.h"
#include "creation_record.h"
#include "creation_writer.h"
#include "ui_TForm1.h"

std::string CreationsFilePath;
std::string NotesFilePath;
TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent, std::optional<std::string> executable_path)
    : QWidget(parent), ui_(new Ui::TForm1), executable_path_(std::move(executable_path)) {
    ui_->setupUi(this);
    Button2 = ui_->Button2;
    Button4 = ui_->Button4;
    Edit1 = ui_->Edit1;
    Edit2 = ui_->Edit2;
    Edit3 = ui_->Edit3;
    Edit4 = ui_->Edit4;
    Edit5 = ui_->Edit5;
    Edit6 = ui_->Edit6;
    Edit7 = ui_->Edit7;
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    Label3 = ui_->Label3;
    Label4 = ui_->Label4;
    Label5 = ui_->Label5;
    Label6 = ui_->Label6;
    UpDown1 = ui_->UpDown1;
    UpDown2 = ui_->UpDown2;
    UpDown3 = ui_->UpDown3;
    UpDown4 = ui_->UpDown4;
    UpDown5 = ui_->UpDown5;
    UpDown6 = ui_->UpDown6;

    // The form's place on the screen; the layout file gives its size.
    move(287, 246);
    setFixedSize(size());

    // Only now, with the whole layout read, do the spinners fill their fields.
    for (TUpDown* spinner : {UpDown1, UpDown2, UpDown3, UpDown4, UpDown5, UpDown6})
        spinner->Loaded();

    // The pointer to member is copied into both lambdas, because the slot runs long after this
    // constructor has returned.
    const auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { TApplication::Guard([this, handler] { (this->*handler)(); }); };
    };
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    // Connected after Loaded, so that filling the fields at the start does not run EditChange and
    // enable Button4.
    for (QLineEdit* field : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6})
        connect(field, &QLineEdit::textChanged, this, guarded(&TForm1::EditChange));

    // The first control in tab order has the focus when the window opens.
    Button2->setFocus();
    TApplication::Guard([this] { FormCreate(); });
}

// Only the struct of pointers is freed here; the widgets are children of the form and go with it.
TForm1::~TForm1() { delete ui_; }

void TForm1::FormCreate() {
    const brimtick::NotePaths paths =
        brimtick::SetupPaths(executable_path_ ? *executable_path_ : brimtick::ExecutablePath());
    CreationsFilePath = paths.CreationsFilePath;
    NotesFilePath = paths.NotesFilePath;
    Edit7->clear();
}

void TForm1::Button2Click() { close(); }

void TForm1::EditChange() { Button4->setEnabled(true); }

void TForm1::Button4Click() {
    const brimtick::DateTimeFields fields{Edit1->text().toStdString(), Edit2->text().toStdString(),
                                          Edit3->text().toStdString(), Edit4->text().toStdString(),
                                          Edit5->text().toStdString(), Edit6->text().toStdString()};
    const brimtick::CreationRecord record = brimtick::BuildCreationRecord(fields);
    const std::string key = brimtick::BuildCreationKey(fields);
    // A failed write throws past the next two steps: the ID stays for a retry.
    brimtick::WriteCreation({CreationsFilePath, NotesFilePath}, record, key,
                            Edit7->text().toStdString());
    Edit7->clear();
    Button4->setEnabled(false);
}
