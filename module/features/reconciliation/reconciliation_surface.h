#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace kavelin::reconciliation {

// The frosted surface an invoice check shows its content on, with no layout of its own: a layout
// holding it asks it for its whole height at a width (the content's, wrapped texts included),
// and given less (a short window) the content scrolls instead of being squeezed.
class ReconciliationSurface : public QWidget {
    Q_OBJECT
public:
    // `name` prefixes the object names of the surface ("<name>-surface") and its scroll area ("<name>-scroll").
    explicit ReconciliationSurface(const QString &name, QWidget *parent = nullptr);

    // Takes `content` over; the former content goes once the events under way are done (a press
    // on one of its buttons may be running).
    void setContent(QWidget *content);
    QWidget *content() const { return _content; }
    QScrollArea *scrollArea() const { return _scroll; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_surface;
    QScrollArea *_scroll;
    QPointer<QWidget> _content;
};

} // namespace kavelin::reconciliation
