// The main window driven as a person would: clicks, keys and the Set
// sequence, on Qt's offscreen platform.

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCompleter>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <filesystem>
#include <memory>

#include "Application.h"
#include "Unit1.h"
#include "UpDown.h"
#include "code_page.h"
#include "creation_record.h"
#include "creation_writer.h"
#include "error.h"
#include "file_system.h"
#include "form_dpi.h"
#include "form_logic.h"
#include "profile_read.h"
#include "profile_reader.h"
#include "support.h"

using brimtick::test::Slurp;
using brimtick::test::Spit;
using brimtick::test::TempDir;

namespace {

// The window with its executable in a folder of the test's own.
struct Window {
    // Declared before form because members are built in declaration order and form's path is made
    // from it. Destruction runs the other way, so the window is gone before its folder is.
    TempDir dir;
    // No test puts a file at this path. It only tells the window which folder to work on, as
    // folderOnTheIdLabel() shows.
    TForm1 form{nullptr, dir / "brimtick"};

    // With the default type any control is found by name alone, so controls() can report a wrong
    // class instead of a missing widget. A name that matches nothing gives null.
    template <class T = QWidget>
    T* Find(const QString& name) {
        return form.findChild<T*>(name);
    }
};

// The program's layout with `from` replaced by `to`, as a file in `dir`.
QString EditedLayout(const TempDir& dir, const QString& from, const QString& to) {
    // The leading colon makes this a Qt resource path, so the edit starts from the layout compiled
    // into the program and not from a file on disk.
    QFile file(":/TForm1.layout");
    // An empty string stands for failure here and for an edit that matched nothing. The callers
    // check for it before they build a form.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (!text.contains(from)) return {};  // a row that edits nothing would test nothing
    const auto path = dir / "TForm1.layout";
    // QString::replace changes text in place and replaces every occurrence, so `from` must be long
    // enough to match just the line that is meant.
    Spit(path, text.replace(from, to).toStdString());
    return QString::fromStdString(path);
}

// Takes the form and not a Window, so that tests which build a TForm1 themselves, such as
// failures(), can use it too.
TUpDown* Spinner(TForm1& form, const QString& name) { return form.findChild<TUpDown*>(name); }

// Puts a spinner and its field at the same value as a starting point. Only the text write is
// muted: setPosition runs before the blocker exists, so whatever it sets off still happens. Tests
// that count changes therefore connect after this call.
void Place(TUpDown* spinner, int position) {
    spinner->setPosition(position);
    // Lives to the end of the function, so the field's textChanged stays silent for the write
    // below and works again once Place returns.
    const QSignalBlocker quiet(spinner->partner());
    spinner->partner()->setText(QString::number(position));
}

// Turns the action word of a row into one real input event. It returns void because QFAIL contains
// a plain return, and so the QTest calls, which are void as well, can be returned directly.
void Act(TUpDown* spinner, const QString& action) {
    if (action == "click up") return QTest::mouseClick(spinner->upButton(), Qt::LeftButton);
    if (action == "click down") return QTest::mouseClick(spinner->downButton(), Qt::LeftButton);
    // Keys go to the field, as the spinner has the policy Qt::NoFocus and would get none from a
    // user.
    if (action == "key up") return QTest::keyClick(spinner->partner(), Qt::Key_Up);
    if (action == "key down") return QTest::keyClick(spinner->partner(), Qt::Key_Down);
    if (action == "page up") return QTest::keyClick(spinner->partner(), Qt::Key_PageUp);
    if (action == "page down") return QTest::keyClick(spinner->partner(), Qt::Key_PageDown);
    if (action == "home") return QTest::keyClick(spinner->partner(), Qt::Key_Home);
    if (action == "end") return QTest::keyClick(spinner->partner(), Qt::Key_End);
    if (action.startsWith("wheel")) {
        // A notch away from the user is up; over the field or the spinner.
        const int delta = action.contains("up") ? QWheelEvent::DefaultDeltasPerStep
                                                : -QWheelEvent::DefaultDeltasPerStep;
        // Over the spinner the event goes to the up button even for a turn down. The direction
        // must come from the delta: "wheel down spinner" at 6 has to give 5, though the pointer is
        // on the up arrow.
        QWidget* over = action.endsWith("spinner") ? static_cast<QWidget*>(spinner->upButton())
                                                   : spinner->partner();
        // The notch travels as the angle delta. The pixel delta stays null, as with a plain mouse
        // wheel.
        QWheelEvent wheel(QPointF(2, 2), over->mapToGlobal(QPointF(2, 2)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once and leaves the event with the caller, so it can live on the
        // stack and the step is done when Act returns.
        QCoreApplication::sendEvent(over, &wheel);
        return;
    }
    // A row with a misspelt action would otherwise test nothing and pass.
    QFAIL(qPrintable("unknown action " + action));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    // The counter is its own event filter, and Qt drops the filter when the counter is destroyed.
    // Counting therefore ends with the scope of the test that made it.
    PaintCounter(QWidget* widget, int& count) : count_(count) { widget->installEventFilter(this); }
    // Sees each event before the widget does. Returning false passes it on, so the widget still
    // paints.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count_;
        return false;
    }

  private:
    // A reference to the test's own integer, so a test can read the count at any moment. The
    // integer must outlive the counter, which means it has to be declared first.
    int& count_;
};

// The record stored under `key` of `section`, as the note manager reads it.
std::optional<brimtick::CreationRecord> Stored(const std::string& file, const std::string& section,
                                               const std::string& key) {
    // A missing file counts as no record and not as an error, because unknownNote() also asks
    // after a refused Set, when notes.pnid may never have been made.
    if (!std::filesystem::exists(file)) return std::nullopt;
    const auto profile = brimtick::ReadProfile(Slurp(file));
    // The lookup has to ignore case: unknownNote() sets "NOTE1", then looks for that name in a
    // file whose section is [note1], and expects a record.
    const auto* s = brimtick::FindSection(profile, section);
    const auto* value = s ? brimtick::FindValue(*s, key) : nullptr;
    // A missing section and a missing key both arrive here as an empty optional. Together with a
    // value that does not decode they end in nullopt, so a caller cannot tell the three apart.
    const auto stored = brimtick::DecodeCreation(value ? std::optional(*value) : std::nullopt);
    if (stored.state != brimtick::StoredCreation::State::kValid) return std::nullopt;
    return stored.record;
}

}  // namespace

// Qt Test runs the private slots in order of declaration, and a slot with a partner ending in
// _data once for each row of it. The application's dialogs are replaced by recorders that fill the
// vectors below, and the tests compare those. As the class is defined in a .cpp file, its moc
// output has to be included at the end.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    // One call of a recorder. The owner is only compared as a pointer; it is null where the
    // message comes before there is a window, as in brokenLayout().
    struct Shown {
        QWidget* owner;
        QString title, text;
    };
    // The error messages since init(), oldest first. Most tests want this empty, which also proves
    // that a Set went through.
    std::vector<Shown> dialogs_;
    // What the error recorder answers. Ok lets the program go on, and Cancel makes it end, as
    // cancelEndsTheProgram() checks.
    QMessageBox::StandardButton answer_ = QMessageBox::Ok;
    // The yes or no questions since init(), kept apart from the errors so that a test can demand
    // one kind and rule out the other.
    std::vector<Shown> questions_;
    // The answer to the next question. It is true by default, so a test that sets a new note, such
    // as the "note2" row of setWrites(), gets its write without further preparation.
    bool yes_ = true;
    // Counts the requests to end the program. The hook only counts, so the test process survives
    // them.
    int terminations_ = 0;

  private slots:
    // Runs once, before the first test. The recorders must be in place by then: a real message box
    // would wait for a click that never comes and hang the run.
    void initTestCase() {
        // A locale that groups digits, so that a missing switch would show.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TApplication::Instance()->setErrorDialog(
            [this](QWidget* owner, const QString& title, const QString& text) {
                dialogs_.push_back({owner, title, text});
                return answer_;
            });
        TApplication::Instance()->setTerminate([this] { ++terminations_; });
        TApplication::Instance()->setQuestionDialog(
            [this](QWidget* owner, const QString& title, const QString& text) {
                questions_.push_back({owner, title, text});
                return yes_;
            });
    }

    // Runs before each data row, not just each function. Without it a Cancel left by
    // cancelEndsTheProgram() or a No left by unknownNote() would answer for the tests that follow.
    void init() {
        dialogs_.clear();
        questions_.clear();
        yes_ = true;
        answer_ = QMessageBox::Ok;
        terminations_ = 0;
    }

    void window() {
        Window w;
        QCOMPARE(w.form.pos(), QPoint(287, 246));
        QCOMPARE(w.form.size(), QSize(511, 111));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(w.form.minimumSize(), w.form.maximumSize());
        QCOMPARE(w.form.windowTitle(), QString("Brimtick"));
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("maxLength");
        // The name serves as both row label and lookup key. The defaults for ro and max are
        // fillers for controls that are not line edits, whose rows never have these two columns
        // compared.
        auto row = [](const char* name, const char* kind, QRect r, const char* text,
                      bool ro = false, int max = -1) {
            QTest::newRow(name) << QString(name) << QString(kind) << r << QString(text) << ro
                                << max;
        };
        row("Button2", "QPushButton", {424, 64, 75, 25}, "Exit");
        row("Button4", "QPushButton", {424, 24, 75, 23}, "Set");
        row("Edit1", "QLineEdit", {112, 25, 39, 23}, "2010", true, 4);
        row("Edit2", "QLineEdit", {176, 24, 24, 23}, "6", true, 2);
        row("Edit3", "QLineEdit", {224, 24, 21, 23}, "15", true, 2);
        row("Edit4", "QLineEdit", {280, 24, 24, 23}, "12", true, 2);
        row("Edit5", "QLineEdit", {328, 24, 25, 23}, "30", true, 2);
        row("Edit6", "QLineEdit", {376, 24, 23, 23}, "0", true, 2);
        // A QLineEdit stops at 32767 characters unless told otherwise, so this value shows that
        // the window lifts the limit for the ID.
        row("Edit7", "QLineEdit", {152, 64, 162, 23}, "", false, std::numeric_limits<int>::max());
        // Each spinner starts where its field ends: Edit1 is at 112 and 39 wide, which gives 151
        // here. A field that is moved or widened has to take its spinner along.
        row("UpDown1", "TUpDown", {151, 25, 15, 23}, "");
        row("UpDown2", "TUpDown", {200, 24, 15, 23}, "");
        row("UpDown3", "TUpDown", {245, 24, 15, 23}, "");
        row("UpDown4", "TUpDown", {304, 24, 15, 23}, "");
        row("UpDown5", "TUpDown", {353, 24, 15, 23}, "");
        row("UpDown6", "TUpDown", {399, 24, 15, 23}, "");
        row("Label1", "QLabel", {168, 28, 4, 16}, ".");
        row("Label2", "QLabel", {217, 29, 4, 16}, ".");
        row("Label3", "QLabel", {322, 27, 4, 16}, ":");
        row("Label4", "QLabel", {371, 27, 4, 16}, ":");
        row("Label5", "QLabel", {5, 27, 104, 16}, "CreationDatetime:");
        row("Label6", "QLabel", {5, 60, 131, 33}, "PNote-ID(=PNote- Filename without Ext.):");
    }

    // Each row builds a window of its own, so no row sees the state another left. The window is
    // never shown, hence the geometry is that of the layout as constructed.
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, readOnly);
        QFETCH(int, maxLength);
        Window w;
        QWidget* widget = w.Find(name);
        QVERIFY(widget != nullptr);
        // className() gives the exact class, so a subclass of QLineEdit or QLabel would fail here,
        // although the casts below would accept it.
        QCOMPARE(QString(widget->metaObject()->className()), kind);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->isEnabled(), true);
        // The casts choose the checks by what the widget really is. A spinner matches none of
        // them, so the text column of its row is not compared.
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->isReadOnly(), readOnly);
            QCOMPARE(edit->maxLength(), maxLength);
            // The mask removes the vertical bits, which a QLineEdit also carries by default;
            // comparing the whole value with AlignLeft would fail.
            QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask,
                     name == "Edit1" ? Qt::AlignRight : Qt::AlignLeft);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->wordWrap(), name == "Label6");
        }
    }

    // These rows also feed accessibleDateFields(), which reads all columns but the last. A change
    // of a range or start value here changes both tests.
    void spinners_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("position");
        // False for the year alone, the one field that reaches a thousand: with grouping on, 2010
        // would read 2,010 in the locale set by initTestCase(). The other ranges end at 59 or
        // below, where grouping has nothing to do.
        QTest::addColumn<bool>("thousands");
        QTest::newRow("year") << "UpDown1"
                              << "Edit1" << 2000 << 2015 << 2010 << false;
        QTest::newRow("month") << "UpDown2"
                               << "Edit2" << 1 << 12 << 6 << true;
        QTest::newRow("day") << "UpDown3"
                             << "Edit3" << 1 << 31 << 15 << true;
        QTest::newRow("hour") << "UpDown4"
                              << "Edit4" << 0 << 23 << 12 << true;
        QTest::newRow("minute") << "UpDown5"
                                << "Edit5" << 0 << 59 << 30 << true;
        QTest::newRow("second") << "UpDown6"
                                << "Edit6" << 0 << 59 << 0 << true;
    }

    // Checks the link between spinner and field and their fit. QRect::right() is left plus width
    // minus one, so one is added for the edges to touch: 112 + 39 - 1 is 150, and the year's
    // spinner begins at 151.
    void spinners() {
        QFETCH(QString, name);
        QFETCH(QString, partner);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, position);
        QFETCH(bool, thousands);
        Window w;
        TUpDown* spinner = Spinner(w.form, name);
        QCOMPARE(spinner->partner(), w.Find<QLineEdit>(partner));
        QCOMPARE(spinner->min(), min);
        QCOMPARE(spinner->max(), max);
        QCOMPARE(spinner->position(), position);
        QCOMPARE(spinner->thousands(), thousands);
        // Without this policy a click on an arrow would pull the focus out of the ID field;
        // spinnersNeverTakeTheFocus() tries it with a real click.
        QCOMPARE(spinner->focusPolicy(), Qt::NoFocus);
        // Flush against the partner's right edge, at its height.
        QCOMPARE(spinner->x(), spinner->partner()->geometry().right() + 1);
        QCOMPARE(spinner->y(), spinner->partner()->y());
        QCOMPARE(spinner->height(), spinner->partner()->height());
    }

    // The column "changed" stands for two things that must agree: the field's text changes, and
    // Set becomes available again. At a bound a step does not wrap round, the text stays the same
    // and both are false.
    void steps_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("changed");
        QTest::newRow("year up in the middle") << "UpDown1" << 2010 << "click up"
                                               << "2011" << true;
        QTest::newRow("year up at 2015") << "UpDown1" << 2015 << "click up"
                                         << "2015" << false;
        QTest::newRow("year down at 2000") << "UpDown1" << 2000 << "click down"
                                           << "2000" << false;
        QTest::newRow("year key down, no separator") << "UpDown1" << 2010 << "key down"
                                                     << "2009" << true;
        QTest::newRow("month up at 12") << "UpDown2" << 12 << "click up"
                                        << "12" << false;
        QTest::newRow("month down at 1") << "UpDown2" << 1 << "click down"
                                         << "1" << false;
        QTest::newRow("month key up") << "UpDown2" << 6 << "key up"
                                      << "7" << true;
        QTest::newRow("day up at 31") << "UpDown3" << 31 << "click up"
                                      << "31" << false;
        QTest::newRow("day down to 1") << "UpDown3" << 2 << "click down"
                                       << "1" << true;
        QTest::newRow("hour up at 23") << "UpDown4" << 23 << "key up"
                                       << "23" << false;
        QTest::newRow("hour down at 0") << "UpDown4" << 0 << "key down"
                                        << "0" << false;
        QTest::newRow("minute up at 59") << "UpDown5" << 59 << "click up"
                                         << "59" << false;
        QTest::newRow("minute up to 59") << "UpDown5" << 58 << "click up"
                                         << "59" << true;
        QTest::newRow("second down at 0") << "UpDown6" << 0 << "click down"
                                          << "0" << false;
        QTest::newRow("second key down") << "UpDown6" << 30 << "key down"
                                         << "29" << true;
        // Larger steps and the bounds: a page is a quarter of the range.
        QTest::newRow("minute page up") << "UpDown5" << 30 << "page up"
                                        << "45" << true;
        QTest::newRow("minute page up stops at 59") << "UpDown5" << 50 << "page up"
                                                    << "59" << true;
        QTest::newRow("minute page up at 59") << "UpDown5" << 59 << "page up"
                                              << "59" << false;
        // The quarter is of the number of values: 24 hours give 6, so 12 becomes 6. Likewise 60
        // minutes give 15 (30 to 45) and 16 years give 4 (2010 to 2014).
        QTest::newRow("hour page down") << "UpDown4" << 12 << "page down"
                                        << "6" << true;
        // A page that would overshoot lands on the bound instead of being refused: 2 - 3 would be
        // -1 and becomes 1. The text did change, so this counts as a step.
        QTest::newRow("month page down stops at 1") << "UpDown2" << 2 << "page down"
                                                    << "1" << true;
        QTest::newRow("year page up") << "UpDown1" << 2010 << "page up"
                                      << "2014" << true;
        QTest::newRow("day home") << "UpDown3" << 15 << "home"
                                  << "1" << true;
        QTest::newRow("day end") << "UpDown3" << 15 << "end"
                                 << "31" << true;
        // End on a field that is already at its end is no change, unlike End from anywhere else in
        // the range.
        QTest::newRow("year end at 2015") << "UpDown1" << 2015 << "end"
                                          << "2015" << false;
        QTest::newRow("second home at 0") << "UpDown6" << 0 << "home"
                                          << "0" << false;
        QTest::newRow("month wheel up") << "UpDown2" << 6 << "wheel up"
                                        << "7" << true;
        QTest::newRow("month wheel down over the spinner") << "UpDown2" << 6 << "wheel down spinner"
                                                           << "5" << true;
        QTest::newRow("month wheel up at 12") << "UpDown2" << 12 << "wheel up"
                                              << "12" << false;
    }

    // One action from a known start. The order of the preparation matters: place the value, then
    // connect the counter, then disable Set, so that only the action itself is measured.
    void steps() {
        QFETCH(QString, name);
        QFETCH(int, start);
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(bool, changed);
        Window w;
        w.form.show();
        TUpDown* spinner = Spinner(w.form, name);
        Place(spinner, start);
        spinner->partner()->setFocus();
        int changes = 0;
        // Connected after Place, so that setting the start value is not counted.
        QObject::connect(spinner->partner(), &QLineEdit::textChanged, [&changes] { ++changes; });
        // Disabled by hand to stand for the state after a write. Whether it is enabled at the end
        // then shows if the step brought it back.
        w.form.Button4->setEnabled(false);
        Act(spinner, action);
        QCOMPARE(spinner->partner()->text(), text);
        // One step must be one change. A page of 15 minutes that went through the values between
        // would emit fifteen.
        QCOMPARE(changes, changed ? 1 : 0);
        QCOMPARE(w.form.Button4->isEnabled(), changed);
    }

    // Locales with digits of their own, or other separators: the fields
    // show ASCII digits, and Set writes what they show.
    void anyLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("Arabic, Egypt") << QLocale(QLocale::Arabic, QLocale::Egypt);
        QTest::newRow("Persian") << QLocale(QLocale::Persian, QLocale::Iran);
        QTest::newRow("Bengali") << QLocale(QLocale::Bengali, QLocale::Bangladesh);
        QTest::newRow("Marathi") << QLocale(QLocale::Marathi, QLocale::India);
        // German has ASCII digits but groups with a dot, so a year with grouping left on would
        // read 2.010. The other rows are there for their digits.
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    }

    // Builds the window under a foreign locale, steps each field once and writes. It compares the
    // text of the fields twice, before and after the steps, and then the stored record.
    void anyLocale() {
        QFETCH(QLocale, locale);
        // A default-constructed QLocale is the current default, which makes this the copy to go
        // back to.
        const QLocale before;
        // Has to come before the window is built, so that the first text of the fields is already
        // made under the new locale.
        QLocale::setDefault(locale);
        Window w;
        const QLineEdit* fields[] = {w.form.Edit1, w.form.Edit2, w.form.Edit3,
                                     w.form.Edit4, w.form.Edit5, w.form.Edit6};
        QStringList shown;
        for (const QLineEdit* field : fields) shown << field->text();
        QCOMPARE(shown.join(' '), QString("2010 6 15 12 30 0"));
        // Stepped, then set: 2011-09-16 18:45:01.
        for (auto [spinner, key] : {std::pair{w.form.UpDown1, Qt::Key_Up},
                                    {w.form.UpDown2, Qt::Key_PageUp},
                                    {w.form.UpDown3, Qt::Key_Up},
                                    {w.form.UpDown4, Qt::Key_PageUp},
                                    {w.form.UpDown5, Qt::Key_PageUp},
                                    {w.form.UpDown6, Qt::Key_Up}})
            QTest::keyClick(spinner->partner(), key);
        // Three of the fields moved by a page: month 6 + 3 = 9, hour 12 + 6 = 18, minute 30 + 15 =
        // 45. Year, day and second went up by one.
        shown.clear();
        for (const QLineEdit* field : fields) shown << field->text();
        // The default is put back ahead of the comparison because a QCOMPARE that fails returns at
        // once. The click on Set below therefore runs under the earlier locale again.
        QLocale::setDefault(before);
        QCOMPARE(shown.join(' '), QString("2011 9 16 18 45 1"));
        // click() works on an enabled button even though this window is never shown. With the ID
        // empty the record goes to the side file, under a key made of the date with each part
        // padded: month 9 is written 09.
        w.form.Button4->click();
        // The conditional keeps front() away from an empty vector, since the macro may evaluate
        // its message even when the check holds.
        QVERIFY2(dialogs_.empty(), dialogs_.empty() ? "" : qPrintable(dialogs_.front().text));
        const auto stored =
            Stored(w.dir / "creations.pn", "Creations", "2011.09.16_18-45-01_creation");
        QVERIFY(stored.has_value());
        QCOMPARE(stored->wMonth, 9);
        QCOMPARE(stored->wMinute, 45);
    }

    // What a screen reader hears of each control.
    void accessibleNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("heard");
        // The role is carried as an int, and accessibleNames() casts the real one in the same way
        // before comparing.
        QTest::addColumn<int>("role");
        // By class the date fields are line edits, which Qt would present as editable text. Being
        // heard as spin boxes means that they have an accessible interface of their own.
        QTest::newRow("year") << "Edit1"
                              << "Year" << int(QAccessible::SpinBox);
        QTest::newRow("month") << "Edit2"
                               << "Month" << int(QAccessible::SpinBox);
        QTest::newRow("day") << "Edit3"
                             << "Day" << int(QAccessible::SpinBox);
        QTest::newRow("hour") << "Edit4"
                              << "Hour" << int(QAccessible::SpinBox);
        QTest::newRow("minute") << "Edit5"
                                << "Minute" << int(QAccessible::SpinBox);
        QTest::newRow("second") << "Edit6"
                                << "Second" << int(QAccessible::SpinBox);
        // The ID is a field to type in, so it keeps the role that Qt gives any line edit.
        QTest::newRow("note ID") << "Edit7"
                                 << "Note ID" << int(QAccessible::EditableText);
        QTest::newRow("Set") << "Button4"
                             << "Set" << int(QAccessible::Button);
        QTest::newRow("Exit") << "Button2"
                              << "Exit" << int(QAccessible::Button);
        QTest::newRow("the window") << "TForm1"
                                    << "Brimtick" << int(QAccessible::Window);
    }

    void accessibleNames() {
        QFETCH(QString, name);
        QFETCH(QString, heard);
        QFETCH(int, role);
        Window w;
        // findChild looks at descendants only and cannot return the form itself, so the window's
        // row is handled apart.
        QWidget* widget = name == "TForm1" ? &w.form : w.Find(name);
        // Qt keeps the interface in its own cache, so it is not deleted here.
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(access != nullptr);
        QCOMPARE(access->text(QAccessible::Name), heard);
        QCOMPARE(int(access->role()), role);
    }

    // The date fields are read-only to a screen reader, with their value
    // and range, and look read-only; the value follows each step.
    void accessibleDateFields_data() { spinners_data(); }

    // Reads each date field through the accessible interface, moves it with Home and reads again
    // through the same pointers. An interface that took its value once, when it was made, would
    // fail the second reading.
    void accessibleDateFields() {
        QFETCH(QString, name);
        QFETCH(QString, partner);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, position);
        Window w;
        auto* field = w.Find<QLineEdit>(partner);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(field);
        QVERIFY(access != nullptr);
        QVERIFY(access->state().readOnly);
        // Both flags are checked because they are separate bits: setting readOnly does not clear
        // editable.
        QVERIFY(!access->state().editable);
        // Null for an interface without a numeric value, hence the check before it is used.
        QAccessibleValueInterface* value = access->valueInterface();
        QVERIFY(value != nullptr);
        QCOMPARE(value->currentValue().toInt(), position);
        QCOMPARE(value->minimumValue().toInt(), min);
        QCOMPARE(value->maximumValue().toInt(), max);
        QCOMPARE(access->text(QAccessible::Value), QString::number(position));
        // Home takes each field to its minimum, for instance the minute from 30 to 0. For the
        // second, which starts at 0, nothing moves and the reading must simply stay right.
        QTest::keyClick(field, Qt::Key_Home);
        QCOMPARE(value->currentValue().toInt(), min);
        QCOMPARE(access->text(QAccessible::Value), QString::number(min));
        // Read-only is also shown by colour: the field's background is that of the window. Edit7,
        // which can be typed in, must differ, or the two kinds would look alike.
        QCOMPARE(field->palette().color(QPalette::Base), field->palette().color(QPalette::Window));
        QVERIFY(w.form.Edit7->palette().color(QPalette::Base) !=
                w.form.Edit7->palette().color(QPalette::Window));
    }

    // Every value of every date field shows whole, once the focus has
    // passed through it (its text selected, the caret at the end), and
    // every label and button its whole text: in the window's font, and in
    // larger ones, as a user's text setting or a higher font DPI gives.
    void everyTextShowsWhole_data() {
        QTest::addColumn<int>("pointSize");
        // Zero stands for leaving the font alone, and also switches on the check that no child has
        // a font of its own.
        QTest::newRow("the window's own") << 0;
        QTest::newRow("10 points") << 10;
        QTest::newRow("12 points") << 12;
        QTest::newRow("16 points") << 16;
    }

    // Tries all 203 values of the six date fields and then measures each label, at one font size
    // per row. Whether a text fits is asked of the widgets themselves, by character position or by
    // font metrics, so no pixels are compared.
    void everyTextShowsWhole() {
        QFETCH(int, pointSize);
        Window w;
        QFont font = w.form.font();
        // A copy from before the change, for the comparison at the end.
        const QFont own = font;
        if (pointSize != 0) font.setPointSize(pointSize);
        w.form.setFont(font);
        w.form.show();
        // Positions are read only once the window is really up, when the new font has been applied
        // and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        for (TUpDown* spinner : w.form.findChildren<TUpDown*>()) {
            QLineEdit* field = spinner->partner();
            for (int value = spinner->min(); value <= spinner->max(); ++value) {
                // Place sets text and position together, so the loop can visit each value without
                // stepping there.
                Place(spinner, value);
                field->setFocus();
                // Selecting all leaves the caret at the end. A line edit scrolls to keep its caret
                // in view, so a text that is too wide now loses its first character, which the
                // next check notices.
                field->selectAll();
                const int middle = field->height() / 2;
                // A point close to the left edge must belong to position 0. Had the text scrolled
                // left, a later character would be under it.
                QVERIFY2(field->cursorPositionAt(QPoint(3, middle)) == 0,
                         qPrintable(field->objectName() + " at " + field->text() +
                                    ": the first character is hidden"));
                // Close to the right edge the position must be past the last character, 4 for
                // "2010". A smaller number means the text runs on beyond the edge.
                QVERIFY2(field->cursorPositionAt(QPoint(field->width() - 3, middle)) ==
                             field->text().size(),
                         qPrintable(field->objectName() + " at " + field->text() +
                                    ": the last character is cut"));
            }
        }
        for (QLabel* label : w.form.findChildren<QLabel*>()) {
            const QRect room = label->contentsRect();
            // Measures the text at the label's own width, with 1000 as a height it will not reach.
            // Wrapped text can then grow downwards and show how many pixels it needs, while
            // unwrapped text shows its full width.
            const QRect need =
                QFontMetrics(label->font())
                    .boundingRect(QRect(0, 0, room.width(), 1000),
                                  label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
            QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
                     qPrintable(label->objectName() + " is cut"));
        }
        // In the window's own font nothing changes: the look as laid out.
        if (pointSize == 0) {
            // With a larger font a child may differ from the window, so this is asked only of the
            // row that leaves the font as it was.
            for (QWidget* child : w.form.findChildren<QWidget*>()) QCOMPARE(child->font(), own);
        }
    }

    // The minute starts at 30, and the press is held until it reaches 33 or more. One click would
    // give 31, so only repetition can get there.
    void holdingAnArrowRepeats() {
        Window w;
        w.form.show();
        TUpDown* minute = Spinner(w.form, "UpDown5");
        QTest::mousePress(minute->upButton(), Qt::LeftButton);
        // The macro runs the event loop while it waits, which the repeating needs, and gives up
        // after three seconds.
        QTRY_VERIFY_WITH_TIMEOUT(minute->position() >= 33, 3000);
        QTest::mouseRelease(minute->upButton(), Qt::LeftButton);
        const int held = minute->position();
        // Time for further steps to arrive if the release had not stopped them. The position must
        // be the same afterwards.
        QTest::qWait(300);
        QCOMPARE(minute->position(), held);
        QCOMPARE(minute->partner()->text(), QString::number(held));
    }

    void spinnersNeverTakeTheFocus() {
        Window w;
        w.form.show();
        w.form.activateWindow();
        // QApplication::focusWidget() is null until one of the program's windows is active, so the
        // focus checks have to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        w.form.Edit7->setFocus();
        // The day goes from 15 to 16, which shows that the click did its work although the focus
        // stayed in the ID.
        QTest::mouseClick(Spinner(w.form, "UpDown3")->upButton(), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), w.form.Edit7);
        QCOMPARE(w.form.Edit3->text(), QString("16"));
    }

    // The lists begin with the control that has the focus on opening and end with the same one, so
    // each also proves that Tab wraps round. Spinners and labels must not turn up in between.
    void tabOrder_data() {
        QTest::addColumn<bool>("setEnabled");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("Set enabled")
            << true << QStringList{"Button2", "Button4", "Edit1", "Edit2", "Edit3",
                                   "Edit4",   "Edit5",   "Edit6", "Edit7", "Button2"};
        QTest::newRow("Set disabled")
            << false << QStringList{"Button2", "Edit1", "Edit2", "Edit3",  "Edit4",
                                    "Edit5",   "Edit6", "Edit7", "Button2"};
    }

    void tabOrder() {
        QFETCH(bool, setEnabled);
        QFETCH(QStringList, order);
        Window w;
        // Set before the window is shown, so that the initial focus is chosen with the button
        // already in this state.
        w.form.Button4->setEnabled(setEnabled);
        w.form.show();
        w.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        // The first control in tab order has the focus when the window opens.
        QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
        QStringList seen{QApplication::focusWidget()->objectName()};
        // Starts at 1 because the opening focus is in the list already. Ten names therefore take
        // nine presses of Tab.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, order);
    }

    // Each row is a list of events played in order and the state of Set at the end. A write
    // disables Set and a changed date enables it; typing an ID does neither.
    void setState_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("start") << QStringList{} << true;
        QTest::newRow("after a write") << QStringList{"set"} << false;
        QTest::newRow("typing an ID after a write") << QStringList{"set", "type"} << false;
        QTest::newRow("a step after a write") << QStringList{"set", "minute up"} << true;
        // The first write disables Set, 29 clicks from 30 to 59 enable it, and the second write
        // disables it again. The last click meets the bound and changes nothing, so Set has to
        // stay disabled.
        QTest::newRow("a step at a bound after a write")
            << QStringList{"set", "minute to 59", "set", "minute up"} << false;
        QTest::newRow("a second write") << QStringList{"set", "day down", "set"} << false;
    }

    void setState() {
        QFETCH(QStringList, events);
        QFETCH(bool, enabled);
        Window w;
        w.form.show();
        for (const QString& event : events) {
            // The ID is empty at each "set" of these rows, so the writes go to the side file and
            // no question comes up.
            if (event == "set") QTest::mouseClick(w.form.Button4, Qt::LeftButton);
            if (event == "type") QTest::keyClicks(w.form.Edit7, "note1");
            if (event == "minute up")
                QTest::mouseClick(Spinner(w.form, "UpDown5")->upButton(), Qt::LeftButton);
            if (event == "day down")
                QTest::mouseClick(Spinner(w.form, "UpDown3")->downButton(), Qt::LeftButton);
            if (event == "minute to 59") {
                // Goes by the position and not by a fixed number of clicks, so it holds whatever
                // minute the window starts at.
                while (Spinner(w.form, "UpDown5")->position() < 59)
                    QTest::mouseClick(Spinner(w.form, "UpDown5")->upButton(), Qt::LeftButton);
            }
        }
        QCOMPARE(w.form.Button4->isEnabled(), enabled);
        // Shows that the writes succeeded. After a failed one Set stays enabled, and the states
        // above would mean something else.
        QVERIFY(dialogs_.empty());
    }

    // Set from the keyboard, Space on Set or Enter in the ID: the focus then
    // waits in the ID for the next note, and Tab goes on from there.
    void keyboardSet_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("setEnabled");
        QTest::newRow("Space on Set") << "Space on Set" << true;
        QTest::newRow("Enter in the ID") << "Enter in the ID" << true;
        // With Set disabled Enter must do nothing at all: no record is written and the ID stays in
        // the field.
        QTest::newRow("Enter in the ID, Set disabled") << "Enter in the ID" << false;
    }

    void keyboardSet() {
        QFETCH(QString, key);
        QFETCH(bool, setEnabled);
        Window w;
        // The note exists beforehand, so that Set has nothing to ask and the keys alone decide the
        // outcome.
        Spit(w.dir / "notes.pnid", "[note1]\r\ntitle=Shopping\r\n");
        w.form.Button4->setEnabled(setEnabled);
        w.form.show();
        w.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        if (key == "Space on Set") {
            // keyClicks sends to the widget it is given and does not move the focus, which is
            // still on Exit from the opening. That is why one Tab is enough to reach Set.
            QTest::keyClicks(w.form.Edit7, "note1");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), w.form.Button4);
            QTest::keyClick(w.form.Button4, Qt::Key_Space);
        } else {
            w.form.Edit7->setFocus();
            QTest::keyClicks(w.form.Edit7, "note1");
            QTest::keyClick(w.form.Edit7, Qt::Key_Return);
        }
        QVERIFY(dialogs_.empty());
        QVERIFY(questions_.empty());
        QCOMPARE(Stored(w.dir / "notes.pnid", "note1", "creation").has_value(), setEnabled);
        QCOMPARE(w.form.Edit7->text(), setEnabled ? QString() : QString("note1"));
        // Disabled in all rows, though for different reasons: either the write has just disabled
        // it, or it was so from the start.
        QCOMPARE(w.form.Button4->isEnabled(), false);
        QCOMPARE(QApplication::focusWidget(), w.form.Edit7);
        // The ID is last in the tab order and Set is disabled, so the next stop is Exit.
        QTest::keyClick(w.form.Edit7, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.form.Button2);
    }

    void setWrites_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("no ID: the side file") << ""
                                              << "creations.pn"
                                              << "Creations"
                                              << "2010.06.16_12-30-00_creation";
        // The ID differs from the section in case only. The record must land in the existing
        // [note1] and not in a second section.
        QTest::newRow("an ID: its note") << "Note1"
                                         << "notes.pnid"
                                         << "note1"
                                         << "creation";
        // Not in the file yet, so the window asks first. The default answer of yes_ lets the write
        // go ahead.
        QTest::newRow("a new note") << "note2"
                                    << "notes.pnid"
                                    << "note2"
                                    << "creation";
    }

    // Follows one Set to its end: the record, the untouched rest of the file, the reset controls
    // and the tip. The day is stepped first, so the record has to show the changed date and not
    // the one in the layout.
    void setWrites() {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        Window w;
        // The leading comment and the title are there to be kept. Their bytes are compared after
        // the write, line ends included.
        Spit(w.dir / "notes.pnid", "; kept\r\n[note1]\r\ntitle=Shopping\r\n");
        w.form.show();
        QTest::mouseClick(Spinner(w.form, "UpDown3")->upButton(), Qt::LeftButton);  // the 16th
        QTest::keyClicks(w.form.Edit7, id);
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        QVERIFY2(dialogs_.empty(), dialogs_.empty() ? "" : qPrintable(dialogs_.front().text));
        const auto record =
            Stored(w.dir / file.toStdString(), section.toStdString(), key.toStdString());
        QVERIFY(record.has_value());
        QCOMPARE(record->wYear, 2010);
        QCOMPARE(record->wMonth, 6);
        QCOMPARE(record->wDay, 16);
        QCOMPARE(record->wDayOfWeek, 3);  // a Wednesday
        QCOMPARE(record->wHour, 12);
        QCOMPARE(record->wMinute, 30);
        QCOMPARE(record->wSecond, 0);
        // Only the beginning is compared, because the new line or section may come after it. The
        // row that writes to the side file must leave these bytes alone too.
        QVERIFY(Slurp(w.dir / "notes.pnid").starts_with("; kept\r\n[note1]\r\ntitle=Shopping\r\n"));
        QCOMPARE(w.form.Edit7->text(), QString());
        QCOMPARE(w.form.Button4->isEnabled(), false);
        // The tip says what was written and where.
        const QString where = QString::fromStdString(w.dir / file.toStdString());
        // Two wordings: without an ID the tip names the generated key, and with one it repeats the
        // ID as typed, so "Note1" keeps its capital.
        const QString told = id.isEmpty()
                                 ? "Wrote 2010-06-16 12:30:00 as " + key + " in " + where + "."
                                 : "Set \"" + id + "\" to 2010-06-16 12:30:00 in " + where + ".";
        // Checked before the text, since QToolTip::text() is empty when no tip is showing.
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), told);
    }

    // The folder the window works on, before any write: the ID label's tip.
    void folderOnTheIdLabel() {
        Window w;
        // Read from a window that was never shown, so the tip has to be set while the window is
        // being built.
        QCOMPARE(w.form.Label6->toolTip(),
                 "Notes folder: " + QString::fromStdString(w.dir.path().string()));
    }

    // The ID field offers the notes of the notes file beside the window,
    // case ignored, as the file is when the field takes the focus.
    void idCompletion() {
        Window w;
        // Written after the window is built and before the field gets the focus. A list read only
        // at construction would offer nothing here.
        Spit(w.dir / "notes.pnid", "[shopping]\r\n[ideas]\r\n[Shipping]\r\n");
        w.form.show();
        w.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        w.form.Edit7->setFocus();
        QTest::keyClicks(w.form.Edit7, "SH");
        QCompleter* completer = w.form.Edit7->completer();
        QVERIFY(completer != nullptr);
        QStringList offered;
        // setCurrentRow returns false for a row past the last one, which ends the loop. Walking
        // through the rows does not touch the text of the field, as checked below.
        for (int i = 0; completer->setCurrentRow(i); ++i) offered << completer->currentCompletion();
        // Both names start with "sh" when case is ignored, and "ideas" drops out. They come in the
        // order and spelling of the file.
        QCOMPARE(offered, QStringList({"shopping", "Shipping"}));
        QVERIFY(completer->popup()->isVisible());
        // What is typed stays until a completion is picked.
        QCOMPARE(w.form.Edit7->text(), QString("SH"));
        // Typed whole, the list goes, so that the next click reaches Set.
        QTest::keyClicks(w.form.Edit7, "opping");
        // The field now holds "SHopping", which is the note's name apart from case. The check is
        // repeated for a while, as the list need not close within the last key press.
        QTRY_VERIFY(!completer->popup()->isVisible());
    }

    // A note's file dropped on the window: its name without the extension.
    void dropANotesFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("id");
        QTest::newRow("a note's file") << "/notes/shopping.pnote"
                                       << "shopping";
        // Only what follows the last dot is taken off, so a note with a dot in its name keeps it.
        QTest::newRow("two dots") << "/notes/my.list.pnote"
                                  << "my.list";
        // Without a dot the whole file name is the ID. No row needs its file to exist, as only the
        // name is used.
        QTest::newRow("no extension") << "/notes/ideas"
                                      << "ideas";
    }

    void dropANotesFile() {
        QFETCH(QString, file);
        QFETCH(QString, id);
        Window w;
        w.form.show();
        // The events hold only a pointer to this data, so it must live until both have been
        // delivered.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // A drop starts with this event. A window that did not accept it would never be sent the
        // drop in a real drag.
        QDragEnterEvent enter(QPoint(200, 70), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&w.form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(200, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent straight to the window, as no real drag is running that would find the target under
        // the pointer.
        QCoreApplication::sendEvent(&w.form, &drop);
        QCOMPARE(w.form.Edit7->text(), id);
        // A QLineEdit takes drops by default and would insert the file's URL as text. With that
        // off, a drop over the ID field reaches the window like any other.
        QVERIFY(!w.form.Edit7->acceptDrops());
    }

    // Set with an ID that no note has, or beside no notes file, would create
    // what no note uses: the window asks first, No the safe answer.
    void unknownNote_data() {
        QTest::addColumn<bool>("has_notes");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question");
        // The answer is set to No on purpose: nothing may be asked here, so the write has to
        // happen in spite of it.
        QTest::newRow("a note that exists") << true << "NOTE1" << false << "";
        QTest::newRow("a typo, No") << true << "shoping" << false
                                    << "There is no note \"shoping\" in {dir}/notes.pnid. Add it "
                                       "anyway?";
        QTest::newRow("a typo, Yes") << true << "shoping" << true
                                     << "There is no note \"shoping\" in {dir}/notes.pnid. Add it "
                                        "anyway?";
        // One letter short of "note1", which is near enough for a suggestion. "shoping" above is
        // not close to the only note in the file, so its question has none.
        QTest::newRow("a typo near a note") << true << "nte1" << false
                                            << "There is no note \"nte1\" in {dir}/notes.pnid (did "
                                               "you mean \"note1\"?). Add it anyway?";
        // Without the file the question is about creating it, and the ID is not mentioned.
        QTest::newRow("no notes.pnid, No")
            << false << "note1" << false << "There is no notes.pnid in {dir}. Create it?";
        QTest::newRow("no notes.pnid, Yes")
            << false << "note1" << true << "There is no notes.pnid in {dir}. Create it?";
    }

    // An empty question column means that none may be asked. {dir} in the others is replaced by
    // the folder of the run, which is known only once the window exists.
    void unknownNote() {
        QFETCH(bool, has_notes);
        QFETCH(QString, id);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        Window w;
        const std::string before = "[note1]\r\ntitle=Shopping\r\n";
        if (has_notes) Spit(w.dir / "notes.pnid", before);
        // Set before the click, because the question is asked and answered while the click is
        // being handled.
        yes_ = yes;
        w.form.show();
        QTest::keyClicks(w.form.Edit7, id);
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        QVERIFY(dialogs_.empty());
        const QString dir = QString::fromStdString(w.dir.path().string());
        if (question.isEmpty()) {
            QVERIFY(questions_.empty());
        } else {
            QCOMPARE(questions_.size(), std::size_t{1});
            QCOMPARE(questions_[0].owner, &w.form);
            QCOMPARE(questions_[0].title, QString("Brimtick"));
            QCOMPARE(questions_[0].text, QString(question).replace("{dir}", dir));
        }
        // Either nothing had to be asked or the answer was Yes. The remaining checks follow from
        // this one value.
        const bool written = question.isEmpty() || yes;
        QCOMPARE(Stored(w.dir / "notes.pnid", id.toStdString(), "creation").has_value(), written);
        if (!written) {
            // After a No a file that was missing must still be missing, and one that was there
            // must be the same byte for byte.
            QCOMPARE(std::filesystem::exists(w.dir / "notes.pnid"), has_notes);
            if (has_notes) QCOMPARE(Slurp(w.dir / "notes.pnid"), before);
        }
        // No leaves the ID and Set for another try; a write empties and disables.
        QCOMPARE(w.form.Edit7->text(), written ? QString() : id);
        QCOMPARE(w.form.Button4->isEnabled(), !written);
    }

    // A write that stopped halfway left the notes beside the name: the
    // window puts them back before it asks "Create it?", and names a copy
    // it cannot prove complete instead of asking.
    void aStoppedWritesNotesAreNeverTakenForMissing() {
        Window w;
        // The last section is there as an end mark: if [note2] is still at the end after the
        // write, the notes were put back whole and not cut short.
        const std::string notes = "[note1]\r\ntitle=Shopping\r\n[note2]\r\n";
        Spit(w.dir / ".brimtick.lock", "");
        // First case: a copy under this name is taken as complete. It has to become notes.pnid
        // again with neither a question nor a message, and then receive the record.
        Spit(w.dir / ".notes.pnid.5.bak", notes);
        w.form.show();
        QTest::keyClicks(w.form.Edit7, "note1");
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        QVERIFY(questions_.empty());
        QVERIFY(dialogs_.empty());
        QVERIFY(Stored(w.dir / "notes.pnid", "note1", "creation").has_value());
        QVERIFY(Slurp(w.dir / "notes.pnid").ends_with("[note2]\r\n"));

        std::filesystem::remove(w.dir.path() / "notes.pnid");
        // Second case: the same bytes under the name of an unfinished write. Their completeness
        // cannot be shown, so Set has to stop with a message.
        Spit(w.dir / ".notes.pnid.5-1.tmp", notes);
        // The first Set disabled the button, and a click on a disabled button does nothing.
        // Changing the month's text enables it again.
        w.form.Edit2->setText("7");
        QTest::keyClicks(w.form.Edit7, "note1");
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        QVERIFY(questions_.empty());
        QCOMPARE(dialogs_.size(), std::size_t{1});
        const QString dir = QString::fromStdString(w.dir.path().string());
        // Only the beginning is compared, as more text follows. The copy goes by notes.pnid.5.new
        // in the message, not by the name it was planted under.
        QVERIFY2(dialogs_[0].text.startsWith("there is no notes.pnid in " + dir +
                                             ", but a write "
                                             "that stopped halfway left its notes in " +
                                             dir + "/notes.pnid.5.new"),
                 qPrintable(dialogs_[0].text));
        // The refusal must not leave a new, empty notes file behind, which would pass for the real
        // one later.
        QVERIFY(!std::filesystem::exists(w.dir / "notes.pnid"));
    }

    // Where the Set writes in place (a user who may write notes.pnid but does
    // not own it), the window tells where the copy of the old notes is, once
    // the write is done. Run as another user, in a process of its own.
    void aWriteInPlaceTellsWhereTheCopyIs() {
        // Both the change of owner below and the switch to another user need root, so the test is
        // skipped for anyone else.
        if (::geteuid() != 0) QSKIP("running as another user needs root");
        TempDir dir;
        const std::filesystem::path folder = dir.path() / "shared";
        std::filesystem::create_directory(folder);
        // Lets the other user pass through the outer folder; the one inside is opened further, so
        // that this user can also create files there.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(folder, std::filesystem::perms(0777));
        Spit((folder / "notes.pnid").string(), "[note1]\r\n");
        // The owner is neither root nor the user that will do the writing. That is the case in
        // which the file may be written but does not belong to the writer.
        QCOMPARE(::chown((folder / "notes.pnid").c_str(), 4321, 4321), 0);
        std::filesystem::permissions(folder / "notes.pnid", std::filesystem::perms(0666));
        // Stands in for the window and records two of the calls, EmptyNoteId and Inform, in the
        // order in which they come. The rest do nothing, so the sequence runs without any widget.
        struct Seen : brimtick::SetWindow {
            std::string told;
            bool Ask(const std::string&) override { return true; }
            void Inform(const std::string& text) override { told += text; }
            void Tell(const std::string&) override {}
            // A mark in the text, to show that the field was emptied, and so the write was done,
            // before the notice came.
            void EmptyNoteId() override { told += "[emptied]"; }
            void DisableSet() override {}
            void HoldInput() override {}
            void Paint() override {}
            void GiveInputBack() override {}
        };
        // The sequence runs in another process, where changes to variables are lost to this one.
        // The result is therefore thrown as an error, whose text is what comes back.
        const std::string told = brimtick::test::AsNobody([&] {
            Seen window;
            brimtick::RunSetSequence({"2010", "6", "15", "12", "30", "0"}, "note1",
                                     brimtick::PathsInFolder(folder.string()), window);
            throw brimtick::Error(window.told);
        });
        QCOMPARE(QString::fromStdString(told),
                 QString::fromStdString("[emptied]notes.pnid belongs to user 4321, so notes.pnid "
                                        "was written in place, as the platform's own routine "
                                        "writes it; its notes as they were are kept in " +
                                        (folder / "notes.pnid.old").string()));
        // Read by the test's own user afterwards, to make sure that the record is really in the
        // file and not just reported.
        QVERIFY(Stored(folder / "notes.pnid", "note1", "creation").has_value());
    }

    // The column "setup" names a preparation that failures() recognises; empty means that the ID
    // alone causes the failure. {dir} in a message stands for the folder of the run.
    void failures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("a field that does not convert")
            << "month x"
            << "note1"
            << "\"x\" is an invalid integer; nothing was written.";
        QTest::newRow("no such date") << "31 February"
                                      << "note1"
                                      << "2010-02-31 is not a valid date; nothing was written.";
        QTest::newRow("an ID with ]")
            << ""
            << "a]b"
            << "the note ID \"a]b\" cannot be used: it contains \"]\", which ends a "
               "section name; nothing was written.";
        QTest::newRow("a blank ID") << ""
                                    << " "
                                    << "the note ID \" \" cannot be used: it is blank, and Wine "
                                       "cannot read a section without a name; nothing was written.";
        QTest::newRow("an ID outside the code page")
            << ""
            << "日本"
            << "\"日本\" has characters that code page 1252 does not have, which Windows would "
               "write as \"?\"; nothing was written.";
        // Here the folder itself is missing, and the message has to say so rather than offer to
        // create notes.pnid.
        QTest::newRow("a write that fails")
            << "no folder"
            << "note1"
            << "there is no folder {dir}/gone; nothing was written.";
        QTest::newRow("another writer that holds on") << "locked"
                                                      << "note1"
                                                      << "another writer kept the folder {dir} "
                                                         "locked for 300 ms; try again once it is "
                                                         "done, or end the program that holds "
                                                         "{dir}/.brimtick.lock; nothing was "
                                                         "written.";
    }

    // Each row makes one Set fail and then checks what must hold after any failure: one message,
    // the window usable, the ID still there, and both files as they were.
    void failures() {
        QFETCH(QString, setup);
        QFETCH(QString, id);
        QFETCH(QString, message);
        TempDir dir;
        const std::string before = "[note1]\r\ntitle=x\r\n";
        Spit(dir / "notes.pnid", before);
        // The form is built directly because Window fixes its path inside the temporary folder,
        // and one row needs a path in a folder that does not exist.
        TForm1 form(nullptr, setup == "no folder" ? dir / "gone/brimtick" : dir / "brimtick");
        form.show();
        // Empty except in the "locked" row. It is declared outside the if so that the lock is
        // still held when Set is clicked.
        std::optional<brimtick::fsys::FolderLock> other_writer;
        if (setup == "locked") {
            other_writer.emplace(dir.path().string(), brimtick::fsys::FolderLock::Mode::kWrite);
            // If the lock could not be taken, Set would simply succeed and the row would test
            // something else.
            QVERIFY(other_writer->TryLock());
            // Shortens the wait so that the test does not last, and fixes the figure of 300 ms
            // that the message quotes.
            form.setLockWaitLimit(std::chrono::milliseconds(300));
        }
        // The field is read-only to the user, but setText still changes it. No step of a spinner
        // could produce this text.
        if (setup == "month x") form.Edit2->setText("x");
        // Each spinner knows only its own range, so the day can reach 31 in any month. From 15
        // June this takes four steps down for the month and sixteen up for the day.
        if (setup == "31 February") {
            while (Spinner(form, "UpDown2")->position() > 2) Spinner(form, "UpDown2")->Step(-1);
            while (Spinner(form, "UpDown3")->position() < 31) Spinner(form, "UpDown3")->Step(+1);
        }
        // Typed where the test keyboard can; Qt Test types ASCII only.
        if (id.toLatin1() == id.toUtf8()) {
            // Latin-1 and UTF-8 give the same bytes only for pure ASCII: an accented letter is one
            // byte in the first and two in the second, so it would take the other branch.
            QTest::keyClicks(form.Edit7, id);
        } else {
            // Puts the text in at the caret and, unlike a key event, takes any character.
            form.Edit7->insert(id);
        }
        QTest::mouseClick(form.Button4, Qt::LeftButton);
        QCOMPARE(dialogs_.size(), std::size_t{1});
        QCOMPARE(dialogs_[0].owner, &form);
        QCOMPARE(dialogs_[0].title, QString("window_test"));
        // The message is followed by the handler's standard warning. The copy of the template is
        // made because replace works in place.
        QCOMPARE(dialogs_[0].text,
                 QString(message).replace("{dir}", QString::fromStdString(dir.path().string())) +
                     "\n\n" + TApplication::Warning());
        // The recorder answered Ok, so the program has to go on; cancelEndsTheProgram() covers the
        // other answer.
        QCOMPARE(terminations_, 0);
        // The user can correct and try again.
        QCOMPARE(form.Edit7->text(), id);
        QCOMPARE(form.Button4->isEnabled(), true);
        // The window takes no input while it waits for a lock. After a failure this must be
        // undone, or the user could not try again.
        QVERIFY(form.isEnabled());
        QCOMPARE(Slurp(dir / "notes.pnid"), before);
        // A failed Set with an ID must not fall back to the side file either.
        QVERIFY(!std::filesystem::exists(dir / "creations.pn"));
    }

    // The Windows window's DPI, by what the running system offers: the
    // window's own (10 1607 on), its monitor's (8.1), the screen's (older).
    void windowsDpi_data() {
        QTest::addColumn<int>("window");  // 0: the function is missing
        QTest::addColumn<int>("monitor");
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("dpi");
        QTest::newRow("10 1607: the window's") << 144 << 120 << 96 << 144;
        QTest::newRow("8.1: the monitor's") << 0 << 144 << 96 << 144;
        // The monitor's value wins even when it is the lower one, so choosing the largest of the
        // three would fail here.
        QTest::newRow("8.1, a monitor below the system") << 0 << 96 << 144 << 96;
        QTest::newRow("7: the screen's") << 0 << 0 << 120 << 120;
        // With no answer from any source the result is 96, the DPI at which Windows scales by 100
        // %.
        QTest::newRow("nothing answers") << 0 << 0 << 0 << 96;
    }

    void windowsDpi() {
        QFETCH(int, window);
        QFETCH(int, monitor);
        QFETCH(int, system);
        QFETCH(int, dpi);
        // Translates the 0 of the table into an absent value, which is how a missing function is
        // described to ChooseDpi.
        const auto known = [](int value) {
            return value == 0 ? std::nullopt : std::optional(static_cast<unsigned>(value));
        };
        const brimtick::DpiSources sources{known(window), known(monitor),
                                           static_cast<unsigned>(system)};
        QCOMPARE(brimtick::ChooseDpi(sources), static_cast<unsigned>(dpi));
        // A function that is there but answers 0 counts as missing.
        if (window == 0 && monitor != 0) {
            // Repeats the row with a window value that is present but 0. The result must be the
            // same as without it, here the monitor's DPI.
            const brimtick::DpiSources zero{0u, known(monitor), static_cast<unsigned>(system)};
            QCOMPARE(brimtick::ChooseDpi(zero), static_cast<unsigned>(dpi));
        }
    }

    // The message font follows the DPI also where the system gives it only
    // at its own DPI (before 10 1607).
    void windowsFontHeight_data() {
        QTest::addColumn<int>("forDpi");  // 0: no SystemParametersInfoForDpi
        QTest::addColumn<int>("atSystem");
        QTest::addColumn<int>("systemDpi");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("height");
        // The system's answer for the wanted DPI is used as it is. Scaling it once more would turn
        // -17 into about -26.
        QTest::newRow("10 1607: the system's for the DPI") << -17 << -11 << 96 << 144 << -17;
        QTest::newRow("8.1, the system's own DPI") << 0 << -11 << 96 << 96 << -11;
        // 11 * 144 / 96 is 16.5, and the half is rounded away from zero to 17. The sign stays,
        // since in Windows a negative height means character height.
        QTest::newRow("8.1, 150 %: half a pixel up") << 0 << -11 << 96 << 144 << -17;
        QTest::newRow("8.1, 200 %") << 0 << -11 << 96 << 192 << -22;
        // Scaling also goes down: 17 * 96 / 144 is 11.33, which rounds to 11.
        QTest::newRow("8.1, down to 100 %") << 0 << -17 << 144 << 96 << -11;
        // A positive height measures the whole cell and must remain positive: 13 * 1.5 is 19.5,
        // rounded up to 20.
        QTest::newRow("8.1, a cell height") << 0 << 13 << 96 << 144 << 20;
    }

    void windowsFontHeight() {
        QFETCH(int, forDpi);
        QFETCH(int, atSystem);
        QFETCH(int, systemDpi);
        QFETCH(int, dpi);
        QFETCH(int, height);
        // As in windowsDpi(), a 0 in the table becomes an absent value; any other number is what
        // the system gave for the wanted DPI.
        QCOMPARE(brimtick::MessageFontHeight(forDpi == 0 ? std::nullopt : std::optional(forDpi),
                                             atSystem, static_cast<unsigned>(systemDpi),
                                             static_cast<unsigned>(dpi)),
                 height);
    }

    // A layout the window cannot be built from is the central handler's
    // message naming the line, and no window; never an abort.
    void brokenLayout_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("a renamed control") << "Label6"
                                           << "Label7"
                                           << "layout line 28: unknown control Label7.";
        // Two lines now have the same name, and the message points at the later one, where the
        // repetition is found.
        QTest::newRow("a repeated control") << "Label5"
                                            << "Label6"
                                            << "layout line 28: Label6 appears twice.";
        // The spaces belong to the text that is searched for, so a change to the columns of the
        // layout file has to be made here as well.
        QTest::newRow("a control of the wrong kind")
            << "button    Button4"
            << "label     Button4"
            << "layout line 9: Button4 must be of kind button, not label.";
        QTest::newRow("a spinner stepping another field")
            << "partner=Edit2"
            << "partner=Edit3"
            << "layout line 17: UpDown2 must step Edit2, not \"Edit3\".";
        // A # at the start turns the line into a comment. There is then no line to point at, so
        // this message names only the control.
        QTest::newRow("a missing control") << "edit      Edit7"
                                           << "# edit    Edit7"
                                           << "the layout has no line for Edit7.";
        QTest::newRow("an unknown setting") << " wrap"
                                            << " wrapped"
                                            << "layout line 28: unknown setting wrapped.";
        // Puts a letter where the window's line has a dash. The dash is accepted as a value in the
        // unedited layout, the letter is not.
        QTest::newRow("a word that is not a number") << "-   \"Brimtick\""
                                                     << "x   \"Brimtick\""
                                                     << "layout line 7: \"x\" is not a number.";
    }

    // Goes through Create and not the constructor, as Create is what turns a broken layout into a
    // message and a null pointer.
    void brokenLayout() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        TempDir dir;
        const QString layout = EditedLayout(dir, from, to);
        // Empty when the text to replace is no longer in the layout. The row then fails here
        // instead of building a sound window.
        QVERIFY(!layout.isEmpty());
        const std::unique_ptr<TForm1> form = TForm1::Create(dir / "brimtick", layout);
        QVERIFY(form == nullptr);
        QCOMPARE(dialogs_.size(), std::size_t{1});
        // The message has no owner because no window came into being.
        QCOMPARE(dialogs_[0].owner, nullptr);
        QCOMPARE(dialogs_[0].title, QString("window_test"));
        QCOMPARE(dialogs_[0].text, message + "\n\n" + TApplication::Warning());
        QCOMPARE(terminations_, 0);
    }

    // The focus starts on the first control of the layout's tab order.
    void firstFocus() {
        // Swaps the tab positions of Exit and Set in two edits. EditedLayout starts from the
        // built-in layout each time, so the second edit is made on the file that the first one
        // wrote.
        TempDir dir;
        const QString swapped = EditedLayout(dir, "25     0   \"Exit\"", "25     1   \"Exit\"");
        QVERIFY(!swapped.isEmpty());
        QString text = QString::fromStdString(Slurp(dir / "TForm1.layout"));
        Spit(dir / "TForm1.layout",
             text.replace("23     1   \"Set\"", "23     0   \"Set\"").toStdString());
        // The third argument is the layout to use in place of the built-in one. The file is read
        // here, after both edits.
        TForm1 form(nullptr, dir / "brimtick", swapped);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::focusWidget(), form.Button4);
        // Shows that the two really changed places, and not just that the focus began on Set.
        QTest::keyClick(form.Button4, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.Button2);
    }

    // While another writer holds the folder, Set waits: the window paints
    // (its event loop runs) but takes no input; then it writes and is as
    // after any Set.
    void waitsForAnotherWriter() {
        // The lock is held by the test itself and released by a timer while Set is waiting. The
        // click returns only after the write, so what happened during the wait has to be recorded
        // from inside the timer.
        Window w;
        Spit(w.dir / "notes.pnid", "[note1]\r\n");
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        // Held by pointer so that the timer can release the lock by destroying it.
        auto other_writer = std::make_unique<brimtick::fsys::FolderLock>(
            w.dir.path().string(), brimtick::fsys::FolderLock::Mode::kWrite);
        QVERIFY(other_writer->TryLock());
        QTest::keyClicks(w.form.Edit7, "note1");
        int paints = 0;
        PaintCounter counter(w.form.Edit7, paints);
        // Starts with the value that fails, as does the paint count below. If the timer never ran,
        // the checks would notice.
        bool enabled_while_waiting = true;
        int paints_while_waiting = 0;
        // Can fire during the click only if the waiting window runs its event loop. The captured
        // locals are still alive then, since the click has not returned.
        QTimer::singleShot(300, [&] {
            enabled_while_waiting = w.form.isEnabled();
            paints_while_waiting = paints;
            other_writer.reset();
        });
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        // Proves that the lock was released before Set came back, so the write really did wait for
        // it.
        QVERIFY(other_writer == nullptr);
        QVERIFY(!enabled_while_waiting);
        // Counted up to the release of the lock, so paints after the write do not help to pass.
        QVERIFY(paints_while_waiting > 0);
        QVERIFY(dialogs_.empty());
        QVERIFY(Stored(w.dir / "notes.pnid", "note1", "creation").has_value());
        QVERIFY(w.form.isEnabled());
        QCOMPARE(w.form.Edit7->text(), QString());
        QCOMPARE(w.form.Button4->isEnabled(), false);
    }

    // The same failure path as in failures(), but with Cancel as the answer: one message, and
    // exactly one request to end the program.
    void cancelEndsTheProgram() {
        Window w;
        w.form.show();
        answer_ = QMessageBox::Cancel;
        // A line break inside the ID makes Set fail with a message, which is all this test needs.
        // setText is used because the field would not get it from typing.
        w.form.Edit7->setText("a\nb");
        QTest::mouseClick(w.form.Button4, Qt::LeftButton);
        QCOMPARE(dialogs_.size(), std::size_t{1});
        QCOMPARE(terminations_, 1);
    }

    void exitCloses() {
        Window w;
        w.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QTest::mouseClick(w.form.Button2, Qt::LeftButton);
        QVERIFY(!w.form.isVisible());
        // Leaving by Exit writes nothing, even with a date in the fields and Set enabled.
        QVERIFY(!std::filesystem::exists(w.dir / "notes.pnid"));
    }
};

int main(int argc, char** argv) {
    // Has to exist before any widget is made. It also carries the hooks that initTestCase()
    // installs.
    TApplication app(argc, argv);
    // 8-bit names in code page 1252, whatever the locale of the run.
    brimtick::UseCodePage(1252);
    // Built after the application and destroyed before it, as objects on the stack go in reverse
    // order.
    WindowTest test;
    // Reads Qt Test's own options from the command line, such as the name of a single test, and
    // returns 0 only if nothing failed.
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
