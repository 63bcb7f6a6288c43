#pragma once

#include "support_inbox/support_inbox_date_filter.h"

#include <QAbstractButton>
#include <QColor>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QPainter;

namespace kavelin::message {

// A header control's rounded box, half a pixel inside `bounds`: `fill`, then `hover` over it
// when valid, then a 1 px `outline`; the outline's pen stays set.
void paintHeaderControlBox(QPainter &painter, const QRectF &bounds, qreal radius, const QColor &fill, const QColor &hover,
                           const QColor &outline);

// The date filter of the conversation list: a clock, the preset's short label and an arrow; its
// menu lists the 25 presets by their full labels, the one with the current key selected.
class TimeFilterDropdown final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kMenuMinWidth = 170;
    static constexpr int kMenuMaxWidth = 260;
    static constexpr int kRowHeight = 34;

    struct Options {
        SupportInboxDateFilter value = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
        std::function<void(const SupportInboxDateFilter &)> onSelected;
        bool enabled = true;
        QString semanticId;
    };

    explicit TimeFilterDropdown(Options options, QWidget *parent = nullptr);
    const Options &options() const { return _options; }
    bool isExpanded() const { return _expanded; }
    // Opens the menu (nothing when disabled); a choice clears the flag, then is reported.
    void openMenu();
    // The menu's content, as it is shown.
    QWidget *buildMenu() const;
    // The whole trigger's opacity: 45 % when disabled.
    qreal triggerOpacity() const { return _options.enabled ? 1.0 : 0.45; }

    QSize sizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setExpanded(bool expanded);
    Options _options;
    bool _expanded = false;
};

// A row of header controls centred in the width it is given, scrolling sideways when it is
// wider; the row keeps its identity either way, so the controls keep their state.
class KavelinCenteredHeaderScrollRow final : public QScrollArea {
    Q_OBJECT
public:
    explicit KavelinCenteredHeaderScrollRow(QList<QWidget *> children, QWidget *parent = nullptr);
    QWidget *row() const { return _row; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    QWidget *_row = nullptr;
};

// Shows the trimmed name as a tooltip once the pointer has rested 350 ms on the child; an empty
// name gives no tooltip at all.
class KavelinNameTooltip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRestMs = 350;
    KavelinNameTooltip(const QString &name, QWidget *child, QWidget *parent = nullptr);
    const QString &name() const { return _name; }
    QWidget *child() const { return _child; }

protected:
    bool event(QEvent *event) override;

private:
    QString _name;
    QWidget *_child;
    QTimer _rest;
};

} // namespace kavelin::message
