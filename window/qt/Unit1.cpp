#include "Unit1.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QToolTip>
#include <limits>
#include <map>

#include "Application.h"
#include "UpDown.h"
#include "creation_writer.h"
#include "error.h"
#include "form_dpi.h"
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

// The property that marks a date or time field, set before the field has
// a parent: a screen reader may ask about it from then on.
constexpr char kDateField[] = "brimtickDateField";

// A date or time field as a screen reader should hear it: a spin button
// named for its part of the date, read-only, with its value and range (its
// spinner's). Qt's own line edit would be nameless editable text.
class DateFieldAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit DateFieldAccessible(QLineEdit* field)
        : QAccessibleWidget(field, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Field()->text();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Bound(&TUpDown::position); }
    void setCurrentValue(const QVariant&) override {}  // the spinners alone change it
    QVariant maximumValue() const override { return Bound(&TUpDown::max); }
    QVariant minimumValue() const override { return Bound(&TUpDown::min); }
    QVariant minimumStepSize() const override { return 1; }

  private:
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
    // Looked up when asked: the field may be asked about before its
    // spinner is made.
    QVariant Bound(int (TUpDown::*get)() const) const {
        for (const TUpDown* spinner : Field()->window()->findChildren<TUpDown*>()) {
            if (spinner->partner() == Field()) return (spinner->*get)();
        }
        return {};
    }
};

// The window is a frame, as any application's main window is to a screen
// reader (a bare QWidget would be a "filler"), and each date field is a
// DateFieldAccessible.
QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
    if (auto* form = qobject_cast<TForm1*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    auto* field = qobject_cast<QLineEdit*>(object);
    if (field != nullptr && field->property(kDateField).toBool())
        return new DateFieldAccessible(field);
    return nullptr;
}

// The width a line edit leaves its text, with room for the caret after the
// last character: a field without it scrolls its first character away.
int TextRoom(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    constexpr int kInnerMargins = 2, kCaret = 1;  // QLineEdit's own, one pixel a side
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - kInnerMargins - kCaret;
}

// Whether each of `texts` shows whole in `widget` in the font it has.
bool ShowsWhole(const QWidget* widget, const QStringList& texts) {
    const QFontMetrics metrics(widget->font());
    for (const QString& text : texts) {
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            if (metrics.horizontalAdvance(text) > TextRoom(edit) ||
                metrics.height() > edit->height() - 2)
                return false;
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            const QRect room = label->contentsRect();
            const QRect need = metrics.boundingRect(QRect(0, 0, room.width(), 10000),
                                                    label->wordWrap() ? Qt::TextWordWrap : 0, text);
            if (need.width() > room.width() || need.height() > room.height()) return false;
        } else {
            const int margin = widget->style()->pixelMetric(QStyle::PM_ButtonMargin);
            if (metrics.horizontalAdvance(text) + 2 * margin > widget->width() ||
                metrics.height() > widget->height() - 2)
                return false;
        }
    }
    return true;
}

}  // namespace

TForm1::TForm1(QWidget* parent, std::optional<std::string> executable_path,
               const QString& layout_file)
    : QWidget(parent), executable_path_(std::move(executable_path)) {
    static const bool accessible = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)accessible;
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
    Describe(layout, made);
    FitTexts();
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
            auto* edit = new QLineEdit;
            edit->setProperty(kDateField, control.change);
            edit->setParent(this);
            edit->setText(text);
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

void TForm1::Describe(const brimtick::FormLayout& layout, const std::map<int, QWidget*>& made) {
    setAccessibleName(windowTitle());
    for (const auto& control : layout.controls) {
        QWidget* widget = made.at(control.id);
        const std::string name = brimtick::AccessibleName(control.id);
        if (!name.empty()) widget->setAccessibleName(QString::fromStdString(name));
        // Read-only fields look it, as the platform draws them: on the
        // window's colour, not on an edit's white.
        if (control.kind == "edit" && control.read_only) {
            QPalette palette = widget->palette();
            palette.setBrush(QPalette::Base, palette.window());
            widget->setPalette(palette);
        }
    }
    for (TUpDown* spinner : {UpDown1, UpDown2, UpDown3, UpDown4, UpDown5, UpDown6}) {
        spinner->upButton()->setAccessibleName(spinner->accessibleName() + " up");
        spinner->downButton()->setAccessibleName(spinner->accessibleName() + " down");
    }
    Edit7->setAccessibleDescription(Label6->text());
}

void TForm1::FitTexts() {
    const auto fit = [this](QWidget* widget, const QStringList& texts) {
        widget->setFont(QFont());  // the window's, as a start
        if (ShowsWhole(widget, texts)) return;
        QFont smaller = font();
        const int height = QFontInfo(smaller).pixelSize();
        smaller.setPixelSize(brimtick::FittingFontHeight(height, [&](int pixels) {
            smaller.setPixelSize(pixels);
            widget->setFont(smaller);
            return ShowsWhole(widget, texts);
        }));
        widget->setFont(smaller);
    };
    for (TUpDown* spinner : {UpDown1, UpDown2, UpDown3, UpDown4, UpDown5, UpDown6}) {
        QStringList values;
        for (int value = spinner->min(); value <= spinner->max(); ++value)
            values << QString::number(value);
        fit(spinner->partner(), values);
    }
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6})
        fit(label, {label->text()});
    for (QPushButton* button : {Button2, Button4}) fit(button, {button->text()});
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Another font for the window (a user's larger text, say): everything
    // is measured again.
    if (event->type() == QEvent::FontChange && Button2 != nullptr) FitTexts();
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
    Label6->setToolTip(QString::fromStdString(brimtick::FolderText(paths_)));
    // The ID field offers the notes of the notes file, as they are when it
    // takes the focus.
    auto* completer = new QCompleter(new QStringListModel(Edit7), Edit7);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    Edit7->setCompleter(completer);
    // Once the ID is typed whole the list goes: it would take the next
    // click, on Set say, only to close. Queued: the completer shows the
    // list after the edit.
    connect(
        Edit7, &QLineEdit::textEdited, this,
        [this](const QString& text) {
            const auto* model = static_cast<QStringListModel*>(Edit7->completer()->model());
            if (model->stringList().contains(text, Qt::CaseInsensitive))
                Edit7->completer()->popup()->hide();
        },
        Qt::QueuedConnection);
    Edit7->installEventFilter(this);
    OfferNoteIds();
    // A note's file dropped on the window names its note; the field itself
    // would take the file's address as text.
    setAcceptDrops(true);
    Edit7->setAcceptDrops(false);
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

void TForm1::Inform(const std::string& text) {
    TApplication::Instance()->Tell(this, windowTitle(), QString::fromStdString(text));
}

void TForm1::EmptyNoteId() { Edit7->clear(); }

void TForm1::OfferNoteIds() {
    QStringList ids;
    for (const std::string& id : brimtick::CompletionIds(paths_)) ids << QString::fromStdString(id);
    static_cast<QStringListModel*>(Edit7->completer()->model())->setStringList(ids);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit7 && event->type() == QEvent::FocusIn) OfferNoteIds();
    return QWidget::eventFilter(watched, event);
}

// The first local file among the dropped ones; empty for none.
static QString DroppedFile(const QMimeData* data) {
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QString file = DroppedFile(event->mimeData());
    if (file.isEmpty()) return;
    Edit7->setText(QString::fromStdString(brimtick::NoteIdOfFile(file.toStdString())));
    Edit7->setFocus();
    event->acceptProposedAction();
}

void TForm1::Tell(const std::string& what) {
    // Under the ID field, where the next note is typed, and over no
    // button; a screen reader reads the tip as it shows.
    QToolTip::showText(Edit7->mapToGlobal(QPoint(0, Edit7->height())), QString::fromStdString(what),
                       Edit7, {}, kTellTime);
}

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
