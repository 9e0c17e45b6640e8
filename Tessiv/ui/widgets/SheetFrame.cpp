#include "ui/widgets/SheetFrame.h"

#include "ui/BrandConfiguration.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/FocusVisibility.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

namespace tessiv {
namespace {

constexpr int kEdgeSpread = 6;

// Where a window's content stands on the screen, as the window itself last
// placed or was told. Mapping through the platform window instead can answer
// the screen's origin for a while after a window manager has taken a window
// without a frame into its own.
QPoint contentOrigin(const QWidget* window) { return window->geometry().topLeft(); }

// Covers the window behind an open sheet: the veil, and a darker edge that
// fades out around the place the sheet stands.
class SheetDimmer final : public QWidget {
public:
    SheetDimmer(QWidget* host, const QDialog* sheet) : QWidget(host), m_sheet(sheet) {
        setObjectName(QStringLiteral("sheetDimmer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), SheetFrame::dimColor());
        if (!m_sheet || !m_sheet->isVisible()) return;
        // The veil covers its window from the window's top left corner.
        const QRect standing = m_sheet->geometry();
        const QRectF sheet(standing.topLeft() - contentOrigin(window()), QSizeF(standing.size()));
        painter.setRenderHint(QPainter::Antialiasing);
        for (int step = kEdgeSpread; step >= 1; --step) {
            QPainterPath ring;
            ring.addRoundedRect(sheet.adjusted(-step, -step, step, step), step + 2, step + 2);
            painter.fillPath(ring, QColor(0, 0, 0, 10));
        }
    }

private:
    QPointer<const QDialog> m_sheet;
};

}  // namespace

SheetFrame::SheetFrame(QDialog* sheet) : QObject(sheet), m_sheet(sheet) {
    sheet->installEventFilter(this);
}

SheetFrame::~SheetFrame() { dropDimmer(); }

SheetFrame* SheetFrame::of(const QDialog* sheet) {
    return sheet->findChild<SheetFrame*>(QString(), Qt::FindDirectChildrenOnly);
}

void SheetFrame::open(QDialog* sheet) {
    QWidget* parent = sheet->parentWidget();
    QWidget* host = parent != nullptr ? parent->window() : nullptr;
    SheetFrame* frame = of(sheet);
    if (frame == nullptr) {
        frame = new SheetFrame(sheet);
        // Before the flags: setting them parents the sheet anew, which is
        // when it takes its window's locale.
        sheet->setAttribute(Qt::WA_WindowPropagation);
        sheet->setWindowFlags(windowFlags(host != nullptr));
        sheet->setWindowModality(Qt::WindowModal);
        // The sheet's own title still names it for assistive technologies.
        if (sheet->accessibleName().isEmpty()) sheet->setAccessibleName(sheet->windowTitle());
        sheet->setWindowTitle(BrandConfiguration::name());
        // A control of the sheet busy with its work keeps the keyboard.
        FocusKeeper::keepWithin(*sheet);
    }
    if (frame->m_host != host) {
        if (frame->m_host) frame->m_host->removeEventFilter(frame);
        frame->m_host = host;
        if (host != nullptr) host->installEventFilter(frame);
    }
    // The control acted on to open it; a sheet the program opens on its own
    // gives the focus back to where it was.
    QWidget* acted = FocusVisibility::lastControl();
    frame->m_opener = acted != nullptr && host != nullptr && acted->window() == host ? acted
                      : host != nullptr                                              ? host->focusWidget()
                                                                                     : nullptr;
    // A page rebuilt while the sheet is up has a twin of the opener.
    frame->m_openerName = frame->m_opener ? frame->m_opener->objectName() : QString();
    frame->m_openerHolder = frame->m_opener ? FocusKeeper::holderOf(*frame->m_opener) : nullptr;
    sheet->open();
}

Qt::WindowFlags SheetFrame::windowFlags(bool overWindow) {
    // Over its window a sheet is part of it: a window manager's title bar
    // would bring minimise and maximise whatever the hints ask, so it gets
    // none, and the veil draws its edge. With no window to stand over, a
    // title bar with a close button only.
    if (overWindow) return Qt::Dialog | Qt::FramelessWindowHint;
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

QRect SheetFrame::placement() const {
    if (!m_host) return m_sheet->frameGeometry();
    // Over a window the sheet has no frame, so its own geometry is all of it.
    // Qt's frame margins are not asked: Qt may measure them from a window
    // manager's frame still being built around the sheet, and keep them.
    // A size below the sheet's minimum is the window system reporting one
    // that Qt asked for before the sheet took its size.
    const QSize size = m_sheet->size().expandedTo(m_sheet->minimumSize()).boundedTo(m_sheet->maximumSize());
    QRect sheet(m_sheet->geometry().topLeft(), size);
    const QRect content(contentOrigin(m_host), m_host->size());
    sheet.moveCenter(content.center());
    // A sheet taller than the window keeps its top, and so its title, in view.
    if (sheet.top() < content.top()) sheet.moveTop(content.top());
    return sheet;
}

void SheetFrame::place() {
    if (!m_host) return;
    const QPoint shift = placement().topLeft() - m_sheet->geometry().topLeft();
    // move() takes the corner of the frame; moving it by the shift puts the
    // sheet itself in place whatever margins Qt holds.
    if (!shift.isNull()) m_sheet->move(m_sheet->pos() + shift);
    if (m_dimmer) m_dimmer->update();
}

void SheetFrame::raiseDimmer() {
    if (!m_host) return;
    if (!m_dimmer) m_dimmer = new SheetDimmer(m_host, m_sheet);
    m_dimmer->setGeometry(m_host->rect());
    m_dimmer->raise();
    m_dimmer->show();
}

void SheetFrame::giveFocusBack() {
    QWidget* opener = m_opener;
    QWidget* holder = m_openerHolder;
    m_opener = nullptr;
    m_openerHolder = nullptr;
    // While the window is not yet active again this only makes the opener
    // its focus widget, which the activation then focuses. An opener busy
    // with what the sheet did gets it once it is done; one rebuilt
    // meanwhile hands it to its twin.
    if (opener != nullptr && opener->window() == m_host) {
        FocusKeeper::giveFocus(*opener);
    } else if (opener == nullptr && holder != nullptr && holder->window() == m_host && !m_openerName.isEmpty()) {
        FocusKeeper::awaitTwin(*holder, m_openerName);
    }
}

QPushButton* SheetFrame::defaultAnswer() const {
    for (QPushButton* button : m_sheet->findChildren<QPushButton*>())
        if (button->isDefault()) return button;
    return nullptr;
}

void SheetFrame::dropDimmer() {
    if (m_dimmer) {
        m_dimmer->hide();
        m_dimmer->deleteLater();
    }
    m_dimmer = nullptr;
}

bool SheetFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_sheet) {
        if (type == QEvent::Show) {
            raiseDimmer();
            place();
            // Before the window system activates the sheet, which would
            // focus its first control: a sheet that has chosen no focus of
            // its own opens on its default answer, or waits for it while it
            // loads. One the sheet does not show (a sample plan's) is none.
            const QWidget* chosen = m_sheet->focusWidget();
            QPushButton* answer = defaultAnswer();
            if (answer != nullptr && (chosen == nullptr || chosen == m_sheet)) {
                if (answer->isVisibleTo(m_sheet)) {
                    FocusKeeper::giveFocus(*answer);
                } else {
                    // Shown once the sheet has loaded what it answers.
                    m_awaitedAnswer = answer;
                    answer->installEventFilter(this);
                }
            }
            // A sheet that opens by loading has its controls disabled
            // meanwhile: the focus waits on it for the first one.
            QTimer::singleShot(0, this, [this] {
                const QWidget* focused = m_sheet->focusWidget();
                if (m_sheet->isVisible() && (focused == nullptr || (focused == m_sheet && !FocusKeeper::waits(*m_sheet))))
                    FocusKeeper::focusFirstControl(*m_sheet);
                m_openingFocus = m_sheet->focusWidget();
            });
            // A window manager adds its frame only once the sheet is mapped.
            QTimer::singleShot(0, this, [this] {
                if (m_sheet->isVisible()) place();
            });
        } else if (type == QEvent::Hide) {
            dropDimmer();
            if (m_awaitedAnswer) m_awaitedAnswer->removeEventFilter(this);
            m_awaitedAnswer = nullptr;
            if (!event->spontaneous()) giveFocusBack();
        } else if ((type == QEvent::Resize || type == QEvent::Move) && m_sheet->isVisible()) {
            // Only its window moves a sheet: a size it takes once shown, or a
            // place a window manager gives it on mapping, puts it back over the
            // window's centre.
            place();
        }
    } else if (m_awaitedAnswer && watched == m_awaitedAnswer.data() && (type == QEvent::Show || type == QEvent::EnabledChange)) {
        // The default answer has come: it takes the focus the opening put,
        // unless the person has moved it meanwhile.
        QPushButton* answer = m_awaitedAnswer;
        const QWidget* focused = m_sheet->focusWidget();
        if (m_sheet->isVisible() && answer->isVisibleTo(m_sheet) && answer->isEnabled()) {
            answer->removeEventFilter(this);
            m_awaitedAnswer = nullptr;
            if (focused == nullptr || focused == m_sheet || focused == m_openingFocus) FocusKeeper::giveFocus(*answer);
        }
    } else if (watched == m_host && m_sheet->isVisible()) {
        if (type == QEvent::WindowActivate) {
            // A click beside the sheet lets a window manager activate the
            // window, whose input the sheet blocks: the keyboard would reach
            // nothing. The sheet takes it back, with the focus it had.
            QTimer::singleShot(0, this, [this] {
                if (!m_sheet->isVisible() || !m_host || !m_host->isActiveWindow()) return;
                m_sheet->raise();
                m_sheet->activateWindow();
            });
        } else if (type == QEvent::Resize || type == QEvent::Move) {
            if (m_dimmer) m_dimmer->setGeometry(m_host->rect());
            place();
        } else if (type == QEvent::ChildAdded && m_dimmer) {
            // A page built while the sheet is up still lies under the veil.
            QTimer::singleShot(0, m_dimmer, [dimmer = m_dimmer] {
                if (dimmer) dimmer->raise();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessiv
