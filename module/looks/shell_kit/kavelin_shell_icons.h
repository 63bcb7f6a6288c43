#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace kavelin::shell {

// The line icons of the shell pages, drawn in a square box (the app carries no icon font).
enum class KavelinShellIcon {
    clock, lock, verifiedUser, construction, refresh, settings, info, openInNew, inbox, arrowBack, menu,
    shieldCheck, help, fingerprint, send, chevronRight, sync, close, person, label, bolt, inventory,
    chart, phone, workspace, brochure, catalog, offer, bell, tune, cleaning, article, update,
    volume, play, download, copy, updateFilled, accountTree, checkCircle, search, swap, arrowDropDown,
    storage, forum, chatBubble, archive, playCircle, pauseCircle, cloudOff, sparkle, add, addCircle, image,
    videoFile, audioFile, textFields, pdf, dragHandle, trash, smartButton, save, moreVert,
};

namespace shell_icons {
void paint(QPainter &p, KavelinShellIcon icon, const QRectF &box, const QColor &color);
} // namespace shell_icons

// One icon as a widget; its colour follows the theme unless given.
class KavelinIconView final : public QWidget {
    Q_OBJECT
public:
    enum class Tone { onSurface, muted, primary, error, accent };
    KavelinIconView(KavelinShellIcon icon, int size, Tone tone = Tone::onSurface, QWidget *parent = nullptr);

    KavelinShellIcon icon() const { return _icon; }
    void setIcon(KavelinShellIcon icon) {
        _icon = icon;
        update();
    }
    Tone tone() const { return _tone; }
    QColor color() const; // as painted now
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavelinShellIcon _icon;
    int _size;
    Tone _tone;
};

} // namespace kavelin::shell
