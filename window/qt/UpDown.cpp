#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QToolButton>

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
    const int next = position_ + delta;
    if (next > max_ || next < min_) return;
    position_ = next;
    if (partner_ != nullptr) partner_->setText(Text());
}

QString TUpDown::Text() const {
    if (!thousands_) return QString::number(position_);
    return QLocale().toString(position_);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    // The arrow keys step the partner while it has the focus.
    if (watched == partner_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
