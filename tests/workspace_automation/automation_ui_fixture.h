/*
 * Adds what the screen tests need on top of the automation fixture: a shown window with theme,
 * overlay and feedback in place, a ready access decision, and rendering to image files. A test
 * hands its widget to AutomationWindow and then reaches dialogs through the top overlay.
 * AccessCase holds the few values that vary between tests, and automationAccess turns them into a
 * full access context with that one workspace selected.
 */
#pragma once

#include "automation_fixture.h"

#include "access_records/kavelin_access_context.h"
#include "feedback/kavelin_feedback_root.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace automationtest {

// A themed window with its overlay and feedback root, holding one screen.
struct AutomationWindow {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    explicit AutomationWindow(QWidget *content = nullptr, QSize size = QSize(1100, 860)) {
        // Theme and feedback are installed before the content is added and shown, so the content
        // already finds them at its first show.
        kavelin::theme::KavelinThemeScope::install(&window, &theme);
        kavelin::message::KavelinFeedbackRoot::install(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the content a child of the window, which deletes it. Pass a widget made
        // with new and do not delete it elsewhere.
        if (content) layout->addWidget(content);
        window.resize(size);
        window.show();
    }
    // The lookup wants a widget that is not const; the cast lets the const helpers below use it.
    kavelin::ui::OverlayHost *overlay() const { return kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window)); }
    // The top overlay's content, or the first `T` inside it.
    template<typename T>
    T *top() const {
        QWidget *content = overlay()->topContent();
        if (!content) return nullptr;
        // The content itself is tested first because findChild searches only below it. A null
        // result means there is no overlay or nothing of this type in the top one.
        if (auto *found = qobject_cast<T *>(content)) return found;
        return content->findChild<T *>();
    }
    int overlays() const { return overlay()->count(); }
    // Clicks the button named `name` inside the top overlay.
    bool clickInTop(const QString &name) const {
        QWidget *content = overlay()->topContent();
        auto *button = content ? content->findChild<QAbstractButton *>(name) : nullptr;
        // Clicking a disabled button would do nothing without a word, so that case is reported as
        // false, as are a missing overlay and a missing button.
        if (!button || !button->isEnabled()) return false;
        button->click();
        // Lets work queued by the click run before the caller checks its effect.
        QCoreApplication::processEvents();
        return true;
    }
};

// One workspace of the access decision, selected.
struct AccessCase {
    // The defaults describe a plain admin of Douala in an operational workspace; a test changes
    // just the fields it is about.
    const char *id = kDouala;
    const char *name = "Boutique Douala";
    const char *role = "admin";
    bool isOwner = false;
    bool appOwnerMode = false;
    bool operational = true;
};

inline kavelin::access::KavelinAccessContext automationAccess(const AccessCase &c) {
    using namespace kavelin::access;
    KavelinAccessContext context;
    context.fromServer = true;
    context.ok = true;
    context.allowed = true;
    // The same text goes into the context and into its workspace, so the two cannot disagree about
    // the mode.
    const QString mode = QString::fromLatin1(c.operational ? KavelinAccessContext::operationalMode
                                                           : KavelinAccessContext::pendingIsolationMode);
    context.workspaceMode = mode;
    KavelinWorkspaceContext workspace;
    workspace.workspaceId = QString::fromLatin1(c.id);
    workspace.workspaceName = QString::fromUtf8(c.name);
    workspace.role = QString::fromLatin1(c.role);
    workspace.isOwner = c.isOwner;
    workspace.appOwnerMode = c.appOwnerMode;
    workspace.mode = mode;
    // These capabilities are granted whatever the role, so a difference between cases comes from
    // the role, the two owner flags or the mode.
    workspace.capabilities.canEnterKavelin = true;
    workspace.capabilities.canViewInbox = true;
    workspace.capabilities.canReply = true;
    context.workspaces.append(workspace);
    // Must equal the id of the workspace appended above, or the selection would point at nothing
    // in the list.
    context.selectedWorkspaceId = workspace.workspaceId;
    return context;
}

inline QString automationRenderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/workspace-automation"));
    // Does no harm when the directory exists, so repeated runs can write to the same place.
    QDir().mkpath(dir);
    return dir;
}

// Renders what `make` builds in the three looks as "<name>-<look>.png"; `decorate` runs on the shown frame.
template<typename Make>
void renderAutomationLooks(const QString &name, QSize size, Make make,
                           kavelin::theme::offscreen_render::Decorate decorate = {}) {
    using kavelin::theme::KavelinThemeMode;
    for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
        // The look appears in the name as the number of its enum value, not as a word.
        const QString path = QDir(automationRenderDir()).filePath(QStringLiteral("%1-%2.png").arg(name).arg(int(mode)));
        // A new widget is made for each look, so no state passes from one to the next. A failed
        // QVERIFY leaves this function alone: the remaining looks are skipped, but the calling
        // test goes on unless it checks for the failure.
        QVERIFY(kavelin::theme::offscreen_render::renderToPng(make(), size, mode, path, decorate));
    }
}

// A real picture of `width` × `height` as PNG bytes.
inline QByteArray realPng(int width = 96, int height = 64) {
    // Unlike pngBytes, which has just the signature, this can be decoded, so use it where a
    // picture must really be shown or measured.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace automationtest
