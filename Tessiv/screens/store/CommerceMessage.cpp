#include "screens/store/CommerceMessage.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/ThemedLabel.h"

#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr int kIconSize = 22;

// The title is a heading; the icon, a decoration, is hidden from assistive
// technologies by the kit.
const char kCommerceHeading[] = "tessivCommerceHeading";

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<ThemedLabel*>(object);
    if (label && label->property(kCommerceHeading).toBool()) {
        return new LeafAccessible(label, QAccessible::Heading, false);
    }
    return nullptr;
}

// Drops a description made while the widget was still being built (a label
// describes itself when its text is set), so the next one comes from here.
void describeAgain(QWidget* widget) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void installAccessibleParts() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

CommerceMessage::CommerceMessage(const QString& icon, const QString& title, const QString& detail,
                                 const std::function<QWidget*()>& actions, QWidget* parent)
    : TessivCard(18, std::nullopt, parent),
      // Before any part exists, so that none is described without it.
      m_icon((installAccessibleParts(), icon)),
      m_title(new ThemedLabel(title, &ThemePalette::text)),
      m_detail(new ThemedLabel(detail, &ThemePalette::secondary)) {
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_title->setFont(systemFont(17, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setAccessibleName(title);
    m_title->setProperty(kCommerceHeading, true);
    describeAgain(m_title);
    m_detail->setFont(systemFont(13, QFont::Normal));
    m_detail->setAlignment(Qt::AlignHCenter);
    m_detail->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(11);
    column->addStretch();
    auto* symbol = new SymbolView(icon, &ThemePalette::accent, kIconSize);
    symbol->setPadding(2);
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    describeAgain(symbol);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    if (actions) m_actions = actions();
    if (m_actions) {
        column->addSpacing(4);
        column->addWidget(m_actions, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

QString CommerceMessage::title() const { return m_title->text(); }

QString CommerceMessage::detail() const { return m_detail->text(); }

}  // namespace tessiv
