#include "UpDown.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWheelEvent>
#include <map>

#include "form_logic.h"

namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);  // steps again and again while held down
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(60);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(MakeArrow(this, Qt::UpArrow)), down_(MakeArrow(this, Qt::DownArrow)) {
    setFocusPolicy(Qt::NoFocus);
    up_->setObjectName("up");
    down_->setObjectName("down");
    up_->installEventFilter(this);
    down_->installEventFilter(this);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::Loaded() {
    partner_ = window()->findChild<QLineEdit*>(associate_);
    if (partner_ == nullptr) return;
    partner_->installEventFilter(this);
    const QSignalBlocker quiet(partner_);
    partner_->setText(Text());
}

void TUpDown::resizeEvent(QResizeEvent*) {
    // The arrows split the height; an odd pixel goes to the lower one.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

void TUpDown::Step(int delta) {
    if (delta != 0) Move(delta > 0 ? brimtick::SpinKey::kUp : brimtick::SpinKey::kDown);
}

void TUpDown::Move(brimtick::SpinKey key) {
    const int next = brimtick::SpinTarget(position_, min_, max_, key);
    if (next == position_) return;
    position_ = next;
    if (partner_ == nullptr) return;
    partner_->setText(Text());
    QAccessibleValueChangeEvent changed(partner_, position_);
    QAccessible::updateAccessibility(&changed);
}

QString TUpDown::Text() const {
    // ASCII digits in every locale: the field is read back as a number, and
    // a user's own digits (Arabic-Indic, say) would not convert. Digit
    // groups, where they are on, come as the C locale writes them.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(thousands_ ? QLocale::DefaultNumberOptions
                                      : QLocale::OmitGroupSeparator);
    return plain.toString(position_);
}

bool TUpDown::Wheel(QWheelEvent* event) {
    // One step a notch; a touchpad's small deltas add up to one.
    wheel_ += event->angleDelta().y();
    while (wheel_ >= QWheelEvent::DefaultDeltasPerStep) {
        wheel_ -= QWheelEvent::DefaultDeltasPerStep;
        Step(+1);
    }
    while (wheel_ <= -QWheelEvent::DefaultDeltasPerStep) {
        wheel_ += QWheelEvent::DefaultDeltasPerStep;
        Step(-1);
    }
    event->accept();
    return true;
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    // The wheel over the partner or an arrow steps.
    if (event->type() == QEvent::Wheel &&
        (watched == partner_ || watched == up_ || watched == down_))
        return Wheel(static_cast<QWheelEvent*>(event));
    if (watched != partner_) return QWidget::eventFilter(watched, event);
    // The keys step the partner while it has the focus.
    if (event->type() == QEvent::KeyPress) {
        static const std::map<int, brimtick::SpinKey> kKeys = {
            {Qt::Key_Up, brimtick::SpinKey::kUp},
            {Qt::Key_Down, brimtick::SpinKey::kDown},
            {Qt::Key_PageUp, brimtick::SpinKey::kPageUp},
            {Qt::Key_PageDown, brimtick::SpinKey::kPageDown},
            {Qt::Key_Home, brimtick::SpinKey::kHome},
            {Qt::Key_End, brimtick::SpinKey::kEnd},
        };
        const auto found = kKeys.find(static_cast<QKeyEvent*>(event)->key());
        if (found != kKeys.end()) {
            Move(found->second);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
