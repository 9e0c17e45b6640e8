/*
 * Shows account records in a card and, below them, whatever the model's footer state calls for.
 * The constructor builds the widgets once; sync() then changes only what is visible and the
 * message. Two settings signals each pass the settings' current client to the model, and the
 * model's changed signal leads to sync(). Rows reach the view through the model's table, not
 * through sync().
 */
#include "screens/invite/CommissionDetailsSection.h"

#include "panel/PanelSettings.h"
#include "screens/invite/CommissionRecordsView.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessiv {

namespace {

// The table's header: the four titles on the raised colour, spaced as the
// rows' columns. Decoration for assistive technologies, which read each
// row's own label.
class RecordsHeader final : public QWidget {
public:
    RecordsHeader(const CommissionRecordsModel& model, QWidget* parent) : QWidget(parent) {
        setProperty(kDecorationProperty, true);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(CommissionRecordsView::kGap);
        for (int column = 0; column < CommissionRecordsModel::kColumnCount; ++column) {
            auto* title = new ThemedLabel(model.columnTitle(column), &ThemePalette::secondary, this);
            title->setFont(systemFont(12, QFont::DemiBold));
            // Leading and trailing follow the layout direction: the first title sits at the left
            // and the others at the right in a left-to-right layout, mirrored in a right-to-left
            // one.
            title->setAlignment(column == 0 ? Qt::AlignLeading | Qt::AlignVCenter : Qt::AlignTrailing | Qt::AlignVCenter);
            // An ignored width with equal stretch gives the titles the same share of the row
            // whatever their text: the width less 24 pixels of margins and the gaps, divided by
            // the column count. A longer translation is cut rather than widening its column.
            title->setMinimumWidth(0);
            title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(title, 1);
        }
    }

protected:
    // The fill is looked up when drawn, so it follows the theme wherever
    // the header ends up.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::palette(this).raised);
    }
};

}  // namespace

// m_locale is declared before m_model, so it copies `locale` before the model's initialiser moves
// it away; the reverse order would leave m_locale with a moved-from value.
CommissionDetailsSection::CommissionDetailsSection(PanelSettings& settings, AccountSession session,
                                                   QString currencyCode, std::optional<QLocale> locale,
                                                   QWidget* parent)
    : TessivCard(16, std::nullopt, parent),
      m_settings(settings),
      m_locale(locale),
      m_model(new CommissionRecordsModel(std::move(session), std::move(currencyCode), std::move(locale), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    const QString titleText = localized(QStringLiteral("佣金明细"), QStringLiteral("Commission details"), m_locale);
    auto* title = new ThemedLabel(titleText, &ThemePalette::text, this);
    title->setFont(systemFont(15, QFont::DemiBold));
    title->setAccessibleName(titleText);
    title->setProperty(kHeadingProperty, true);
    column->addWidget(title);

    // The table, clipped to a rounded card with a thin outline.
    auto* tableContent = new QWidget(this);
    auto* tableColumn = new QVBoxLayout(tableContent);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    m_header = new RecordsHeader(*m_model, tableContent);
    tableColumn->addWidget(m_header);
    m_view = new CommissionRecordsView(tableContent);
    m_view->setModel(m_model->table());
    m_view->setAccessibleName(titleText);
    tableColumn->addWidget(m_view);
    m_table = TessivCard::wrap(tableContent, 8, std::nullopt, this);
    column->addWidget(m_table);

    m_loading = new QWidget(this);
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new ProgressSpinner(14, m_loading);
    spinner->setAccessibleName(QString());
    spinner->setProperty(kDecorationProperty, true);
    loadingRow->addStretch(1);
    loadingRow->addWidget(spinner);
    loadingRow->addWidget(new ThemedLabel(
        localized(QStringLiteral("正在加载佣金明细…"), QStringLiteral("Loading commission details…"), m_locale),
        &ThemePalette::secondary, m_loading));
    loadingRow->addStretch(1);
    column->addWidget(m_loading);

    m_message = new ThemedLabel(QString(), &ThemePalette::secondary, this);
    m_message->setWordWrap(true);
    // Failure texts from the model are shown here, and markup in them is displayed literally.
    m_message->setTextFormat(Qt::PlainText);
    column->addWidget(m_message);

    auto* buttons = new QHBoxLayout;
    m_loadMore = new TessivButton(localized(QStringLiteral("加载更多"), QStringLiteral("Load More"), m_locale),
                                  TessivButtonStyle{false}, this);
    m_retry = new TessivButton(localized(QStringLiteral("重试"), QStringLiteral("Try Again"), m_locale),
                               TessivButtonStyle{false}, this);
    for (QPushButton* button : {m_loadMore, m_retry}) button->setAccessibleName(button->text());
    buttons->addStretch(1);
    buttons->addWidget(m_loadMore);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    connect(m_loadMore, &QPushButton::clicked, m_model, &CommissionRecordsModel::loadMore);
    connect(m_retry, &QPushButton::clicked, m_model, &CommissionRecordsModel::retry);
    connect(m_model, &CommissionRecordsModel::changed, this, &CommissionDetailsSection::sync);
    const auto follow = [this] { m_model->setClient(m_settings.client()); };
    connect(&m_settings, &PanelSettings::remoteConfigurationChanged, this, follow);
    connect(&m_settings, &PanelSettings::remoteStatusChanged, this, follow);
    // Runs last, after the changed signal is connected, so a change caused by this first client
    // already reaches sync().
    follow();
}

// Goes by the label's own hidden flag, so the text can be read even while the card is not on
// screen.
QString CommissionDetailsSection::messageText() const { return m_message->isHidden() ? QString() : m_message->text(); }

void CommissionDetailsSection::sync() {
    using Footer = CommissionRecordsModel::Footer;
    const bool hasRequest = m_model->request().has_value();
    const auto* shown = m_model->shownSnapshot();
    const Footer footer = m_model->footer();
    // Depends on the snapshot alone, not on the footer: if the footer is failed while the snapshot
    // still holds ten records, the table stays and the failure text and retry button appear below
    // it. Without a snapshot, or with an empty list, the header goes too.
    m_table->setVisible(shown && !shown->records.list.isEmpty());
    // The footer has one value at a time, so at most one of the loading row and the two buttons is
    // visible.
    m_loading->setVisible(footer == Footer::loading);
    m_loadMore->setVisible(footer == Footer::loadMore);
    m_retry->setVisible(footer == Footer::failed);
    QString message;
    // A missing request is tested first and so wins over any footer value. The message stays empty
    // for the remaining footers, such as loading and loadMore, and the label is then hidden so
    // that it takes no space in the column.
    if (!hasRequest) {
        message = localized(QStringLiteral("暂时无法获取佣金明细。"),
                            QStringLiteral("Commission details are temporarily unavailable."), m_locale);
    } else if (footer == Footer::empty) {
        message = localized(QStringLiteral("暂无佣金明细。"), QStringLiteral("No commission records yet."), m_locale);
    } else if (footer == Footer::expired) {
        message = localized(QStringLiteral("登录已过期，请重新登录后查看佣金明细。"),
                            QStringLiteral("Sign in again to see your commission details."), m_locale);
    } else if (footer == Footer::failed) {
        message = m_model->failureText();
    }
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

}  // namespace tessiv
