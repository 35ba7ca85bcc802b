#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "form_logic.h"

class QToolButton;
class QWheelEvent;

// A spin button joined to a partner edit: two arrow buttons that step a
// position between two bounds and show it in the partner. Qt's own spin box
// brings its own edit, so this is the piece that was missing.
class TUpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int min READ min WRITE setMin)
    Q_PROPERTY(int max READ max WRITE setMax)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(bool thousands READ thousands WRITE setThousands)
    Q_PROPERTY(QString associate READ associate WRITE setAssociate)

  public:
    explicit TUpDown(QWidget* parent = nullptr);

    int min() const { return min_; }
    void setMin(int value) { min_ = value; }
    int max() const { return max_; }
    void setMax(int value) { max_ = value; }
    int position() const { return position_; }
    void setPosition(int value) { position_ = value; }
    bool thousands() const { return thousands_; }
    void setThousands(bool value) { thousands_ = value; }
    // The partner's object name, as the layout stores it.
    QString associate() const { return associate_; }
    void setAssociate(const QString& name) { associate_ = name; }

    QLineEdit* partner() const { return partner_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    // Joins the partner named by `associate` among the window's widgets and
    // shows the position in it once, without a change event. Called when
    // the whole layout has been read.
    void Loaded();

    // One step up (+1) or down (-1). At a bound nothing changes
    // and the partner's change event does not fire.
    void Step(int delta);
    // Moves as `key` says (a step, a page, a bound), stopping at the bounds.
    // Up, Down, Page Up, Page Down, Home and End in the partner do this, and
    // the mouse wheel over either steps.
    void Move(brimtick::SpinKey key);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString Text() const;
    bool Wheel(QWheelEvent* event);

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    bool thousands_ = true;
    int wheel_ = 0;  // the wheel's turn not yet stepped
    QString associate_;
    QPointer<QLineEdit> partner_;
    QToolButton* up_;
    QToolButton* down_;
};
