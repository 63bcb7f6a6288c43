#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#endif

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <functional>

class QWidget;

namespace kavelin::ui {

class OverlayLayer;

enum class OverlayTransition { none, fade, fadeScale, slideUp };

// How one dialog, sheet, menu, popup, picker, viewer or snack bar sits on the window.
struct OverlayOptions {
    QString name;                      // objectName of the layer, for automated checks
    bool modal = true;                 // a barrier across the window catches all input
    QColor barrierColor;               // invalid: an invisible barrier
    bool barrierDismissible = true;    // a tap on the barrier closes the entry with no value
    bool escapeDismisses = true;       // Escape closes the entry when it is the top one
    bool takeFocus = true;             // focus moves into the content and back on close
    // Stays above entries shown after it (a snack bar over a later sheet takes its own clicks,
    // never the sheet's barrier), and is placed again whenever a modal entry moves or goes.
    bool staysOnTop = false;
    OverlayTransition transition = OverlayTransition::fade;
    int enterMs = 200;
    int exitMs = 150;
    // Where the content goes within the window; default: centred at its size hint.
    std::function<QRect(const QRect &window, const QSize &hint)> placement;
};

namespace overlay_placement {
std::function<QRect(const QRect &, const QSize &)> centered(int margin = 24);
std::function<QRect(const QRect &, const QSize &)> bottomSheet(int maxWidth = 640);
std::function<QRect(const QRect &, const QSize &)> fill();
// Below `anchor` (window coordinates), kept inside the window.
std::function<QRect(const QRect &, const QSize &)> anchored(const QRect &anchor, int gap = 6);
std::function<QRect(const QRect &, const QSize &)> fixed(std::function<QRect()> rect);
} // namespace overlay_placement

// The one in-window layer above the pages that holds every overlay of a window, top last.
// Entries stay inside the window, so palette, fonts and text scale are inherited.
class OverlayHost final : public QObject {
    Q_OBJECT
public:
    // The host of the window that holds `widget` (created on first use).
    static OverlayHost *of(QWidget *widget);

    // Shows `content` (the host takes it over); the task yields the value it is closed with,
    // or an invalid value when dismissed (barrier, Escape) or when the window goes away.
    Task<QVariant> show(QWidget *content, OverlayOptions options);
    // Closes the entry that holds `content` (or the widget inside an entry); false when none.
    bool close(QWidget *content, const QVariant &result = {});
    bool closeTop(const QVariant &result = {});
    void closeAll();

    int count() const { return int(_entries.size()); }
    QWidget *topContent() const;
    QList<QWidget *> contents() const;
    bool contains(QWidget *content) const;
    // Whether the entry that holds `content` has a barrier across the window.
    bool isModal(const QWidget *content) const;
    // Places every entry again (after its content changed size).
    void relayout();
    // `widget` (a notice of the page that stays until closed) stays in sight and takes its own
    // clicks while a barrier lies across the window: every barrier, and what it holds, leaves
    // the notice's rectangle out while the notice shows.
    void letThrough(QWidget *widget);

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayHost(QWidget *window);
    struct Entry {
        QPointer<OverlayLayer> layer;
        QPointer<QWidget> content;
        OverlayOptions options;
        SharedCompletion<QVariant> result;
        QPointer<QWidget> previousFocus;
    };
    int indexOf(QWidget *content) const;
    void place(Entry &entry, double progress);
    void placeOnTop();
    void leaveOutNotices();
    void barrierTapped(OverlayLayer *layer);
    static Task<QVariant> awaitResult(SharedCompletion<QVariant> result);

    QWidget *_window;
    QList<Entry> _entries;
    QList<QPointer<QWidget>> _notices;
    friend class OverlayLayer;
};

} // namespace kavelin::ui
