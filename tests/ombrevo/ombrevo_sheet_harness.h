/*
 * Supplies what the composer sheet tests share: a harness that wires a sheet to a seeded
 * OmbrevoStandin, answers for its sends, and a folder for renders. config() builds a configuration
 * whose callbacks write into the harness, ready() spins until the preview can be used, and the
 * tests then read what was recorded. The harness must stay in place and outlive the sheet, because
 * the configuration points into it.
 */
#pragma once

#include "ombrevo_fixture.h"

#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "runtime/async/shared_completion.h"

#include <QDir>

namespace ombrevosheet {

using namespace kavelin::ombrevo;

// A clipboard that keeps what it was given, or fails.
struct Clipboard {
    QStringList texts;
    bool fails = false;
    // The writer looks at `fails` on each call, so a test can switch it after the sheet is built.
    OmbrevoClipboardWrite writer() {
        return [this](const QString &text) {
            if (fails) return false;
            texts << text;
            return true;
        };
    }
};

// Both parameters are taken by value, so the coroutine owns them even if it outlives the caller's
// arguments.
inline Task<bool> answer(QString mode, OmbrevoFeedbackScope scope) {
    if (mode == QLatin1String("throw")) throw std::runtime_error("network down");
    if (mode == QLatin1String("no-notice")) scope.route(QStringLiteral("Ce contact n’accepte plus les messages."));
    co_return mode == QLatin1String("yes");
}

inline Task<bool> answerLater(SharedCompletion<bool> completion) { co_return co_await completion; }

// A sheet on a conversation of the seeded stand-in, with a recording clipboard, insertion and send.
struct SheetHarness {
    OmbrevoStandin s;
    Clipboard clipboard;
    QStringList inserted, sent;
    int closed = 0;
    QString sendMode = QStringLiteral("yes");
    OmbrevoFeedbackScope feedback;
    std::unique_ptr<OmbrevoController> external;

    OmbrevoComposerSheet::Config config(bool ownController = true) {
        OmbrevoComposerSheet::Config c;
        c.conversationId = s.douala();
        c.conversationCountry = OmbrevoConversationCountry{QStringLiteral("CM"), QStringLiteral("+237699001122"), QString()};
        c.client = s.client.get();
        c.clock = s.clock.get();
        c.clipboard = clipboard.writer();
        c.onInsertText = [this](QString text) { inserted << text; };
        c.insertGuard = OmbrevoInsertGuard{[]() -> Task<bool> { co_return true; }, [] { return true; }};
        c.onSendText = [this](QString text) {
            // Recorded before the answer, so a send that throws or is refused still counts.
            sent << text;
            return answer(sendMode, feedback);
        };
        c.feedback = feedback;
        c.close = [this] { ++closed; };
        // The harness keeps ownership of this controller, and the sheet receives a plain pointer.
        if (!ownController) {
            external = std::make_unique<OmbrevoController>(false, s.repository(std::nullopt), *s.clock);
            c.controller = external.get();
        }
        return c;
    }
    static bool ready(OmbrevoComposerSheet &sheet) {
        return spinUntil([&sheet] { return sheet.controller()->canUsePreview(); });
    }
};

inline QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/ombrevo"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace ombrevosheet
