#pragma once

#include "../country_sequence/country_fixture.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_page/chat_ui_ai_feedback_controller.h"
#include "standin/rpc/support_ai_rpcs.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

#include <QPointer>
#include <QVBoxLayout>

// The send fixture's agent with the support AI served, and one tray controller over its client.
struct TrayFixture : CountryFixture {
    static constexpr const char *kFunction = "norvane-support-ai";

    ChatUiAiFeedbackController controller;

    TrayFixture() {
        standin::installSupportAiRpcs(*server);
        controller.setBackend(client);
    }
    // The function's answer for one conversation, as given (after `delayMicros` of the stand-in's clock).
    void script(const char *conversation, int status, Json body, qint64 delayMicros = 0) {
        Json row{{"id", QStringLiteral("script-%1").arg(QString::fromLatin1(conversation)).toStdString()},
                 {"conversation_id", conversation},
                 {"status", status},
                 {"body", std::move(body)}};
        // The key is left out unless the delay is positive, so a zero or negative delay reads as
        // no delay given.
        if (delayMicros > 0) row["delay_micros"] = delayMicros;
        server->setTable(QStringLiteral("support_ai_scripted_answers"), Json::array({row}));
    }
    // Gives a task without a result the result true, so that run() can hand it to value(), which
    // works on a task that yields something.
    static Task<bool> ended(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }
    void run(Task<void> task) { value(ended(std::move(task))); }
    void load(const char *conversation, ChatUiAiFeedbackController::IsShown shown = {}) {
        run(ChatUiAiFeedbackSuggestionsExtension::loadSuggestions(controller, QString::fromLatin1(conversation), std::move(shown), {}));
    }
    Json rows(const char *table, const char *schema = "support_ai") const {
        return server->tableRows(QString::fromLatin1(table), QString::fromLatin1(schema));
    }
    int suggestCalls() const { return callsTo(QString::fromLatin1(kFunction)); }
    int statusCalls() const { return rpcCalls(QStringLiteral("country_yes_conversation_status_v1")); }
};

// A themed, shown window with its overlay host and feedback root, holding one widget.
struct TrayWindow {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    QWidget *content = nullptr;
    explicit TrayWindow(QWidget *held = nullptr, QSize size = QSize(1000, 800)) {
        kavelin::theme::KavelinThemeScope::install(&window, &theme);
        kavelin::message::KavelinFeedbackRoot::install(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout reparents the widget to `window`, which then deletes it. A held widget must
        // therefore be on the heap and not be deleted after `window` is gone.
        content = held ? held : new QWidget;
        layout->addWidget(content);
        window.resize(size);
        window.show();
    }
    // Empty both when no bar is shown and when the window has no feedback root, so an empty text
    // doesn't tell the two apart.
    QString snack() const {
        auto *root = kavelin::message::KavelinFeedbackRoot::of(&window);
        QPointer<kavelin::message::SnackBarView> bar = root ? root->currentSnackBar() : nullptr;
        return bar ? bar->bar().text : QString();
    }
    template<typename T>
    T *overlayChild(const QString &name) const {
        // The lookup takes a non-const widget while this method is const, hence the cast. Only the
        // topmost overlay is searched, at any depth.
        QWidget *top = kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->topContent();
        return top ? top->findChild<T *>(name) : nullptr;
    }
};
