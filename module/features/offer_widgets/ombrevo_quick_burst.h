#pragma once

#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <optional>

class QPushButton;

namespace kavelin::ombrevo {

// Six plan pills that spring out of the point where the quick offer was asked; a pill gives its
// plan back, a tap outside or Escape gives nothing.
class OmbrevoQuickBurst final : public QWidget {
    Q_OBJECT
public:
    struct Geometry {
        bool compact = false;
        QRectF title;
        QList<QRectF> pills; // in plan order: 1T..5T, ALL
        QPointF centre;
    };
    // `scaled(x)`: x points at the text scale; `bottomInset`: keyboard and safe area below.
    static Geometry place(QSizeF screen, QPointF anchor, double textScale, double bottomInset, double topInset);
    static QString tooltipFor(OmbrevoTrancheMode mode);

    OmbrevoQuickBurst(QPointF anchor, QWidget *parent = nullptr);
    bool closed() const { return _closed; }
    QPushButton *pill(OmbrevoTrancheMode mode) const { return _pills.value(int(mode)); }
    void choose(OmbrevoTrancheMode mode);
    void dismiss();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QPointF _anchor;
    bool _closed = false;
    QWidget *_title = nullptr;
    QList<QPushButton *> _pills;
};

// Opens the pills over `context`'s window; the chosen plan, or none.
Task<std::optional<OmbrevoTrancheMode>> showOmbrevoQuickBurst(QWidget *context, QPointF globalAnchor);

} // namespace kavelin::ombrevo
