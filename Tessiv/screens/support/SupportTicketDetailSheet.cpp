/*
 * Presents one ticket's conversation as a window-modal dialog and turns typing and clicks into
 * calls on the SupportTicketConversation it creates. build() makes the widgets once, with the
 * ticket's texts left empty; from then on the model's changed signal runs sync(), which copies the
 * model's state into them. Showing the sheet marks the model as presented and starts the first
 * load, and hiding it cancels that load. Tasks share ownership of the model, so it can outlive
 * this view, and the destructor has to cut the tie between the two.
 */
#include "screens/support/SupportTicketDetailSheet.h"

#include "screens/support/SupportSymbols.h"
#include "screens/support/SupportTicketMessageList.h"
#include "screens/support/SupportTicketStatusBadge.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/OperationFeedbackPresenter.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/ScrollBarStyle.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tessiv {

// m_model is declared before m_locale, so it is initialized first and copies `locale` before the
// next initializer moves it out.
SupportTicketDetailSheet::SupportTicketDetailSheet(PanelClient client, AccountSession session,
                                                   PanelSupportTicket ticket, std::function<void()> onChanged,
                                                   std::function<void(const PanelSupportTicketDetail&)> onLoaded,
                                                   std::optional<QLocale> locale, QWidget* parent)
    : QDialog(parent),
      m_model(SupportTicketConversation::make({std::move(client), std::move(session), std::move(ticket),
                                               std::move(onChanged), std::move(onLoaded), locale})),
      m_locale(std::move(locale)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(m_model->ticket().subject);
    m_feedback = new OperationFeedbackState(this);
    // build() creates m_messages and m_editor, so it has to come before the presenter,
    // applyTheme() and sync(), which use them.
    build();
    // Over the conversation's corner, just above the actions: over the
    // sheet's own corner it would hide the send button.
    new OperationFeedbackPresenter(m_messages, m_feedback);
    applyTheme();
    connect(m_model.get(), &SupportTicketConversation::changed, this, &SupportTicketDetailSheet::sync);
    // The signal reports later changes only; the state the model starts with is copied here.
    sync();
}

SupportTicketDetailSheet::~SupportTicketDetailSheet() {
    m_firstLoad.cancel();
    // A submission still running keeps the model; it must not reach this view.
    disconnect(m_model.get(), nullptr, this, nullptr);
    // Once this destructor has finished, a hide by the base classes no longer reaches this class's
    // hideEvent(), so the flag is lowered here too.
    m_model->setPresented(false);
}

QString SupportTicketDetailSheet::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QLabel* SupportTicketDetailSheet::subjectLabel() const { return m_subject; }

QScrollArea* SupportTicketDetailSheet::conversationArea() const { return m_messages->scrollArea(); }


// Creates the widgets from top to bottom: header, conversation, actions. Texts that depend on the
// ticket stay empty until sync() fills them, and the model is touched only by the connections at
// the end.
void SupportTicketDetailSheet::build() {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_subject = new ClampedLabel(QString(), &ThemePalette::text, 2, header);
    // Ignored makes the layout disregard the label's own width hint, so a long subject takes what
    // the two buttons leave instead of pressing for more.
    m_subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subject->setFont(systemFont(22, QFont::DemiBold));
    m_subject->setProperty(kHeadingProperty, true);
    first->addWidget(m_subject, 1, Qt::AlignTop);
    first->addSpacing(8);
    m_refresh = new TessivButton(text(u"刷新", u"Refresh"), TessivButtonStyle{false}, header);
    m_refresh->setSymbol(QStringLiteral("arrow.clockwise"));
    m_done = new TessivButton(text(u"完成", u"Done"), TessivButtonStyle{false}, header);
    for (TessivButton* button : {m_refresh, m_done}) {
        button->setAccessibleName(button->text());
        first->addWidget(button, 0, Qt::AlignTop);
    }
    headerLayout->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    // The badge has a slot of its own, so sync() can delete it and add another without losing the
    // place in front of the number.
    m_badgeSlot = new QWidget(header);
    auto* badgeLayout = new QHBoxLayout(m_badgeSlot);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    second->addWidget(m_badgeSlot);
    m_number = new ThemedLabel(QString(), &ThemePalette::muted, header);
    m_number->setFont(systemFont(12, QFont::Normal));
    second->addWidget(m_number);
    second->addStretch(1);
    headerLayout->addLayout(second);
    frame->addWidget(header);
    frame->addWidget(new SupportDivider(0, this));

    m_messages = new SupportTicketMessageList(m_locale, this);
    // The only stretching part of the sheet: it takes up the height that the actions give back
    // when some of them are hidden.
    frame->addWidget(m_messages, 1);

    m_actionsDivider = new SupportDivider(0, this);
    frame->addWidget(m_actionsDivider);
    m_actions = new QWidget(this);
    auto* actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(20, 20, 20, 20);
    actions->setSpacing(10);
    m_availability = SupportTicketMessageList::notice(QString(), false, m_actions);
    m_writeError = SupportTicketMessageList::notice(QString(), true, m_actions);
    actions->addWidget(m_availability);
    actions->addWidget(m_writeError);

    m_editorBlock = new QWidget(m_actions);
    auto* editorLayout = new QVBoxLayout(m_editorBlock);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(6);
    auto* editorTitle = new ThemedLabel(text(u"回复内容", u"Reply Message"), &ThemePalette::text, m_editorBlock);
    editorTitle->setFont(systemFont(13, QFont::DemiBold));
    editorLayout->addWidget(editorTitle);
    m_editor = new QPlainTextEdit(m_editorBlock);
    m_editor->setFrameShape(QFrame::NoFrame);
    ScrollBarStyle::apply(m_editor);
    m_editor->setFont(systemFont(14, QFont::Normal));
    m_editor->document()->setDocumentMargin(6);
    // Tab leaves the editor instead of typing a tab character, so the keyboard can get on to the
    // buttons below.
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(editorTitle->text());
    auto* editorCard = TessivCard::wrap(m_editor, 8, std::nullopt, m_editorBlock);
    editorCard->setFixedHeight(84);
    editorLayout->addWidget(editorCard);
    m_tooLong = SupportTicketMessageList::notice(
        text(u"回复过长，请精简后发送。", u"Shorten your reply before sending."), true, m_editorBlock);
    editorLayout->addWidget(m_tooLong);
    actions->addWidget(m_editorBlock);

    m_buttonRow = new QWidget(m_actions);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_closeTicket = new TessivButton(text(u"关闭工单", u"Close Ticket"), TessivButtonStyle{false}, m_buttonRow);
    buttons->addWidget(m_closeTicket);
    buttons->addStretch(1);
    m_working = new ProgressSpinner(14, m_buttonRow);
    m_working->setProperty(kDecorationProperty, true);
    buttons->addWidget(m_working);
    m_workingText = new ThemedLabel(text(u"正在处理…", u"Working…"), &ThemePalette::secondary, m_buttonRow);
    m_workingText->setFont(systemFont(13, QFont::Normal));
    buttons->addWidget(m_workingText);
    m_send = new TessivButton(text(u"发送回复", u"Send Reply"), TessivButtonStyle{true}, m_buttonRow);
    buttons->addWidget(m_send);
    for (TessivButton* button : {m_closeTicket, m_send}) button->setAccessibleName(button->text());
    actions->addWidget(m_buttonRow);
    frame->addWidget(m_actions);

    // This load holds the model and calls refresh() without a token. A default stop_token never
    // asks for a stop, so unlike the first load this one is not dropped when the sheet hides.
    connect(m_refresh, &QPushButton::clicked, this, [model = m_model] {
        platform::TaskHandle::start([model](std::stop_token) { return model->refresh(); });
    });
    connect(m_done, &QPushButton::clicked, this, &SupportTicketDetailSheet::reject);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_model->setDraft(m_editor->toPlainText()); });
    // replyAction() is read at the click, so the action carries the draft and the newest message
    // id of that moment.
    connect(m_send, &QPushButton::clicked, this, [this] { m_model->perform(m_model->replyAction()); });
    // The click only raises a flag in the model. sync() opens the confirmation on that flag, and
    // the answer there performs the close.
    connect(m_closeTicket, &QPushButton::clicked, this, [this] { m_model->setConfirmClose(true); });
}

void SupportTicketDetailSheet::applyTheme() {
    applySheetCanvas(this, {m_editor});
    // The viewport leaves its background unpainted, so the card around the editor shows through.
    m_editor->viewport()->setAutoFillBackground(false);
}

bool SupportTicketDetailSheet::event(QEvent* event) {
    // The constructor's own setters, such as setWindowTitle(), can send events here before build()
    // has made the editor, hence the null check.
    if (ThemeContext::affectsPalette(event) && m_editor != nullptr) applyTheme();
    return QDialog::event(event);
}

void SupportTicketDetailSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A minimised window that is restored is shown again while the model is still presented,
    // because hideEvent() passes over the matching hide; it must not load a second time. A sheet
    // hidden by the program and shown again does load anew.
    if (m_model->isPresented()) return;
    // Raised before the load starts, because the model reports a load through onLoaded only while
    // it is presented.
    m_model->setPresented(true);
    m_firstLoad = platform::TaskHandle::start([model = m_model](std::stop_token stop) { return model->refresh(stop); });
}

void SupportTicketDetailSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, as when minimising: the sheet is still
    // open, so its load goes on.
    if (event->spontaneous()) return;
    m_model->setPresented(false);
    // Stops the first load only. A submission is not tied to this handle and runs on.
    m_firstLoad.cancel();
}

// The window's own close button arrives here, Escape and Done in reject(). Both routes ask
// doneEnabled(), and a refused close event must be ignored explicitly or the window would still
// go.
void SupportTicketDetailSheet::closeEvent(QCloseEvent* event) {
    if (!m_model->doneEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SupportTicketDetailSheet::reject() {
    if (!m_model->doneEnabled()) return;
    QDialog::reject();
}

// isHidden() speaks of the widget itself and not of its parents, so the label, the block around it
// and the whole actions area are each asked. A "too long" notice that is itself not hidden, for
// example, is left out while the editor block is.
QStringList SupportTicketDetailSheet::noticeTexts() const {
    QStringList texts = m_messages->noticeTexts();
    for (ThemedLabel* label : {m_availability, m_writeError, m_tooLong}) {
        if (!label->isHidden() && !label->parentWidget()->isHidden() && !m_actions->isHidden()) {
            texts.append(label->text());
        }
    }
    return texts;
}

void SupportTicketDetailSheet::holdFocus(bool submitting) {
    if (submitting) {
        // Every control is disabled while a reply or a close is sent, and Qt
        // would move the focus on to the conversation: it waits on the sheet.
        QWidget* focused = focusWidget();
        // The m_holdsFocus test parks the focus once per submission: if the person moves it to the
        // messages meanwhile, the next sync() leaves it there.
        if (m_holdsFocus || focused == nullptr || focused == this) return;
        m_holdsFocus = true;
        m_heldFocus = focused;
        setFocus(Qt::OtherFocusReason);
        return;
    }
    // sync() comes here on every change outside a submission. The exchange lowers the flag, so
    // only the first such call after parking goes on to restore the focus.
    if (!std::exchange(m_holdsFocus, false)) return;
    // A QPointer turns null when its widget is deleted, and the loop below then skips that
    // candidate.
    const QPointer<QWidget> held = std::exchange(m_heldFocus, nullptr);
    // Moved on by the person in between: left there.
    if (focusWidget() != this) return;
    // Back where it was, else to the reply editor, else to Refresh, which a
    // result that could not be confirmed asks for; never first to Done,
    // which closes.
    for (QWidget* candidate : {held.data(), static_cast<QWidget*>(m_editor), static_cast<QWidget*>(m_refresh),
                               static_cast<QWidget*>(m_done)}) {
        // A hidden or disabled widget cannot take the focus back. If Send held it and is still
        // disabled after the reply, the editor is tried next, and with the editor block hidden the
        // turn passes to Refresh.
        if (candidate != nullptr && candidate->isVisibleTo(this) && candidate->isEnabled()) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void SupportTicketDetailSheet::sync() {
    const bool submitting = m_model->writeState().kind == SupportTicketConversation::WriteState::Kind::submitting;
    // The order at both ends matters: the focus is parked before the lines below disable the
    // control that has it, and given back only after syncActions() has enabled the controls again.
    if (submitting) holdFocus(true);
    const PanelSupportTicket& ticket = m_model->headerTicket();
    m_subject->setText(ticket.subject);
    // The badge is replaced rather than updated, and only for a different status; on the first run
    // there is none yet. Deleting the old widget also takes it out of the slot's layout.
    if (!m_badge || m_badge->status() != ticket.status) {
        delete m_badge;
        m_badge = new SupportTicketStatusBadge(ticket.status, m_locale, m_badgeSlot);
        m_badgeSlot->layout()->addWidget(m_badge);
    }
    m_number->setText(text(u"工单 #", u"Ticket #") + QString::number(ticket.id));
    m_refresh->setEnabled(m_model->refreshEnabled());
    m_done->setEnabled(m_model->doneEnabled());
    syncConversation();
    syncActions();
    const auto& feedback = m_model->feedback();
    // The same feedback can still be in the model at later syncs. Its id tells whether it was
    // handed over already, so typing a letter does not show it again.
    if (feedback && feedback->id != m_shownFeedback) {
        m_shownFeedback = feedback->id;
        m_feedback->set(*feedback);
    }
    if (!submitting) holdFocus(false);
    // m_confirmation turns null when the box is deleted; until then further syncs with the flag
    // still up open no second box.
    if (m_model->confirmClose() && !m_confirmation) presentConfirmation();
}

void SupportTicketDetailSheet::syncConversation() {
    // The revision stands in for the conversation itself, so no messages need comparing. A new
    // draft changes none of the three values, and the list is then left as it is.
    const Shown shown{m_model->detailRevision(), m_model->isLoading(), m_model->loadError()};
    if (m_shown == shown) return;
    m_shown = shown;
    m_messages->showConversation(m_model->isLoading(), m_model->loadError(), m_model->detail());
}

void SupportTicketDetailSheet::syncActions() {
    const auto& detail = m_model->detail();
    m_actionsDivider->setVisible(detail.has_value());
    m_actions->setVisible(detail.has_value());
    // With no loaded ticket the whole area is hidden, so its parts keep their former state until a
    // load fills them.
    if (!detail) return;
    const auto availability = m_model->replyAvailability();
    m_availability->setText(availability.value_or(QString()));
    m_availability->setVisible(availability.has_value());
    const auto& writeError = m_model->writeError();
    m_writeError->setText(writeError.value_or(QString()));
    m_writeError->setVisible(writeError.has_value());
    m_editorBlock->setVisible(m_model->showsEditor());
    // After typing, the model's draft normally equals the editor's text, and the text is then not
    // set again: setPlainText() would send the cursor to the start and clear the undo history.
    if (m_editor->toPlainText() != m_model->draft()) {
        // Keeps textChanged from sending the model's own draft back to setDraft().
        const QSignalBlocker blocker(m_editor);
        m_editor->setPlainText(m_model->draft());
    }
    m_editor->setReadOnly(!m_model->editorEnabled());
    m_editor->setEnabled(m_model->editorEnabled());
    m_tooLong->setVisible(m_model->draftIsTooLong());
    m_buttonRow->setVisible(m_model->showsButtonRow());
    m_closeTicket->setVisible(m_model->showsCloseButton());
    m_closeTicket->setEnabled(m_model->canClose());
    m_send->setVisible(m_model->showsSendButton());
    m_send->setEnabled(m_model->canSend());
    const bool submitting = m_model->writeState().kind == SupportTicketConversation::WriteState::Kind::submitting;
    m_working->setVisible(submitting);
    m_workingText->setVisible(submitting);
}

void SupportTicketDetailSheet::presentConfirmation() {
    auto* box = new TessivAlert(text(u"关闭此工单？", u"Close this ticket?"),
                                text(u"关闭后仍可查看对话记录。",
                                     u"The conversation will remain available in your ticket history."),
                                this);
    TessivButton* confirm = box->addButton(text(u"关闭工单", u"Close Ticket"), TessivAlert::Role::destructive);
    TessivButton* cancel = box->addButton(text(u"取消", u"Cancel"), TessivAlert::Role::cancel);
    // Cancel is the default, so closing the ticket has to be chosen on purpose.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_confirmation = box;
    // Every way of closing it (an answer, Escape, the window's close) answers it once.
    connect(box, &QDialog::finished, this, [this, box, confirm] {
        // The flag goes down whatever the answer was. Were it left up, the first sync() after the
        // box is deleted would open another one.
        m_model->setConfirmClose(false);
        if (box->clickedButton() == confirm) m_model->perform(SupportTicketConversation::Action::close());
    });
    SheetFrame::open(box);
}

}  // namespace tessiv
