#pragma once

#include "inbox_screen/kavelin_mature_notice_inline.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace kavelin::message {
class KavelinFeedbackAnchor;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinMatureInlineNotice;
class KavelinMatureNoticeController;

// Right above the composer: the screen's current notice as an inline card (a new notice id
// gives a new card; its close button dismisses only that notice). The surface is also the
// feedback anchor of the page, so other composer feedback floats above it.
class KavelinMatureComposerSurface final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 180;

    KavelinMatureComposerSurface(KavelinMatureNoticeController *notices, QWidget *composer, QWidget *parent = nullptr);

    KavelinMatureInlineNotice *inlineNotice() const { return _card; }
    QWidget *composer() const { return _composer; }

private:
    void sync();

    QPointer<KavelinMatureNoticeController> _notices;
    QWidget *_composer = nullptr;
    QWidget *_slot = nullptr;
    QVBoxLayout *_slotLayout = nullptr;
    QPointer<KavelinMatureInlineNotice> _card;
    qint64 _shownId = 0;
};

} // namespace kavelin::mature_workspace
