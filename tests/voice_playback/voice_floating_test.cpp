/*
 * Checks how voiceFloatingView turns a playback state, the id of the conversation on the page and
 * a speed into either nothing or a view with labels, a progress fraction and enabled flags. States
 * that hold a track come from playingIn, and a slot alters the fields it is about before asking
 * for the view. The slots share no data, so their order does not matter.
 */
#include "support/test_registry.h"

#include "voice_notes/voice_floating_player.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// A null conversation leaves conversationId as constructed, which gives a note without one; an
// empty but non-null string would still be assigned. Times are in milliseconds.
VoicePlaybackState playingIn(const QString &conversation) {
    VoicePlaybackState s;
    s.trackId = QStringLiteral("t1");
    if (!conversation.isNull()) s.conversationId = conversation;
    s.title = QStringLiteral("Note vocale - Amina");
    s.position = 1500;
    s.duration = 4000;
    s.playing = true;
    return s;
}

} // namespace

class VoiceFloatingTest final : public QObject {
    Q_OBJECT
private slots:
    void hiddenWithoutATrackOrOnItsOwnConversation() {
        QVERIFY(!voiceFloatingView(VoicePlaybackState{}, QString(), 1.0));
        // The page id matches in spite of the spaces around it, so a plain string comparison of
        // the two ids would not do.
        QVERIFY(!voiceFloatingView(playingIn(QStringLiteral("conv-a")), QStringLiteral(" conv-a "), 1.0));
        const auto other = voiceFloatingView(playingIn(QStringLiteral("conv-a")), QStringLiteral("conv-b"), 1.0);
        QVERIFY(other && other->canOpen);
        QCOMPARE(other->title, QStringLiteral("Note vocale - Amina"));
        QCOMPARE(other->playTooltip, QStringLiteral("Mettre en pause"));
        // 1500 / 4000. The elapsed label below cuts 1.5 s down to whole seconds, hence 00:01 and
        // not 00:02.
        QCOMPARE(other->fraction, 0.375);
        QCOMPARE(other->elapsedLabel, QStringLiteral("00:01"));
        QCOMPARE(other->totalLabel, QStringLiteral("00:04"));
        // No page conversation: shown for any note.
        QVERIFY(voiceFloatingView(playingIn(QStringLiteral("conv-a")), QString(), 1.0));
    }

    void aNoteWithoutConversationCannotBeOpened() {
        const auto v = voiceFloatingView(playingIn(QString()), QStringLiteral("conv-b"), 1.0);
        QVERIFY(v && !v->canOpen);
    }

    void failedLoadingAndUnknownDuration() {
        VoicePlaybackState failed = playingIn(QStringLiteral("conv-a"));
        failed.error = true;
        failed.playing = false;
        auto v = voiceFloatingView(failed, QString(), 1.0);
        QCOMPARE(v->title, QStringLiteral("Lecture audio impossible"));
        QVERIFY(!v->playEnabled && !v->sliderEnabled && v->speedEnabled);
        VoicePlaybackState loading = playingIn(QStringLiteral("conv-a"));
        loading.loading = true;
        v = voiceFloatingView(loading, QString(), 1.0);
        // The reverse of the failed note: speed is blocked and the slider stays on, with the
        // duration of 4000 still known.
        QVERIFY(!v->playEnabled && !v->speedEnabled && v->sliderEnabled);
        VoicePlaybackState unknown = playingIn(QStringLiteral("conv-a"));
        unknown.duration = 0;
        unknown.position = 2500;
        v = voiceFloatingView(unknown, QString(), 1.0);
        // A duration of 0 has to give 0.0, not the result of 2500 / 0.
        QCOMPARE(v->fraction, 0.0);
        QVERIFY(!v->sliderEnabled);
        QCOMPARE(v->elapsedLabel, QStringLiteral("00:02")); // the raw position
        VoicePlaybackState untitled = playingIn(QStringLiteral("conv-a"));
        untitled.title.reset();
        QCOMPARE(voiceFloatingView(untitled, QString(), 1.0)->title, QStringLiteral("Note vocale"));
    }

    void speedReadsWithAPoint() {
        QCOMPARE(voiceFloatingView(playingIn(QStringLiteral("a")), QString(), 1.5)->speedLabel, QStringLiteral("1.5x"));
        // A whole speed drops its decimals.
        QCOMPARE(voiceFloatingView(playingIn(QStringLiteral("a")), QString(), 4.0)->speedLabel, QStringLiteral("4x"));
    }

    void longNotesReadInHours() {
        VoicePlaybackState s = playingIn(QStringLiteral("a"));
        s.duration = 3720000;
        s.position = 3665000;
        const auto v = voiceFloatingView(s, QString(), 1.0);
        // 3720 s is 1 h 2 min 0 s, and 3665 s is 1 h 1 min 5 s; the hour is not padded, the
        // minutes and seconds are.
        QCOMPARE(v->totalLabel, QStringLiteral("1:02:00"));
        QCOMPARE(v->elapsedLabel, QStringLiteral("1:01:05"));
    }
};

KAVELIN_TEST(VoiceFloatingTest)
#include "voice_floating_test.moc"
