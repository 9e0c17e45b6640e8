#pragma once

#include "screens/home/HomeWidgets.h"
#include "screens/home/ServersPresentation.h"

#include "engine/VPNServer.h"
#include "ui/ThemePalette.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tessiv {

// A node name or other outside text on one line: line breaks and other
// control characters become spaces; the label cuts what does not fit with an
// ellipsis and asks for no more than a short text's width.
QString oneLine(const QString& text);

class ElidedLabel : public ThemedLabel {
    Q_OBJECT

public:
    ElidedLabel(PaletteColor color, int pixelSize, QFont::Weight weight, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
};

// A region's flag as a small icon: the emoji, the one flag the font cannot
// be trusted with drawn by hand, or a globe when no region was found.
class NodeFlagIcon : public QWidget {
    Q_OBJECT

public:
    enum class Shown { globe, drawnTaiwan, emoji };

    NodeFlagIcon(std::optional<QString> flag, qreal size, QWidget* parent = nullptr);

    static Shown shown(const std::optional<QString>& flag);
    // Draws the icon centred on `centre`; `size` is the emoji's nominal height.
    static void paint(QPainter& painter, const QPointF& centre, const std::optional<QString>& flag, qreal size,
                      const ThemePalette& theme);
    // The drawn flag, filling `frame` (1.13 by 0.75 of the size), clipped to
    // the rounded corners of radius `radius`.
    static void paintTaiwanFlag(QPainter& painter, const QRectF& frame, qreal radius);
    // The font the emoji are drawn in.
    static QFont emojiFont(qreal size);

    void setFlag(std::optional<QString> flag);
    const std::optional<QString>& flag() const { return m_flag; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_flag;
    qreal m_size;
};

// A node's square glyph: its flag on a mint tile.
class ServerGlyph : public QWidget {
    Q_OBJECT

public:
    explicit ServerGlyph(qreal size, QWidget* parent = nullptr);

    // The flag is found again on every call, as the node's texts may change.
    static void paint(QPainter& painter, const QRectF& square, const std::optional<VPNServer>& server,
                      const ThemePalette& theme);

    void setServer(std::optional<VPNServer> server);
    const std::optional<QString>& flag() const { return m_flag; }
    QSize sizeHint() const override { return QSize(int(m_size), int(m_size)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<VPNServer> m_server;
    std::optional<QString> m_flag;
    qreal m_size;
};

// A node status capsule: its text on its colour, never wrapping or shrinking.
class NodeStatusBadge : public QWidget {
    Q_OBJECT

public:
    // Font size and weight, and the padding left and right, above and below.
    NodeStatusBadge(int pixelSize, QFont::Weight weight, int horizontalPadding, int verticalPadding,
                    QWidget* parent = nullptr);

    static void paint(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                      const ServersPresentation::Status& status, const ThemePalette& theme);
    static QSize measure(const QString& text, const QFont& font, int horizontalPadding, int verticalPadding);

    void setStatus(const ServersPresentation::Status& status);
    const ServersPresentation::Status& status() const { return m_status; }
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QFont m_font;
    int m_horizontalPadding;
    int m_verticalPadding;
    ServersPresentation::Status m_status;
};

// The home card's online or timed-out capsule.
class CurrentNodeStatusBadge : public NodeStatusBadge {
    Q_OBJECT

public:
    explicit CurrentNodeStatusBadge(QWidget* parent = nullptr);
    void setOnline(bool isOnline);
};

// A button laid out with child widgets that never take the pointer.
class NodeButton : public HoverButton {
    Q_OBJECT

public:
    explicit NodeButton(QWidget* parent = nullptr);
    bool isMarkedSelected() const { return m_selected; }
    void setMarkedSelected(bool selected);

protected:
    // Child widgets added to the button's layout leave clicks to it.
    void childEvent(QChildEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

private:
    bool m_selected = false;
};

// The current node on the home page: its glyph, name and subtitle, its
// badge, and a chevron; pressing it opens the node list.
class CurrentNodeCard : public NodeButton {
    Q_OBJECT

public:
    explicit CurrentNodeCard(QWidget* parent = nullptr);

    void setNode(const std::optional<VPNServer>& server, const std::optional<NodeLatencyResult>& result,
                 const QLocale& locale);
    ServerGlyph* glyph() const { return m_glyph; }
    CurrentNodeStatusBadge* badge() const { return m_badge; }
    QString name() const;
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerGlyph* m_glyph;
    QWidget* m_texts;
    ElidedLabel* m_name;
    ElidedLabel* m_subtitle;
    CurrentNodeStatusBadge* m_badge;
};

// One quick-switch node: glyph, name, and a check when it is the selected one.
class QuickNodeButton : public NodeButton {
    Q_OBJECT

public:
    explicit QuickNodeButton(QWidget* parent = nullptr);

    void setNode(const VPNServer& server, bool selected, const QLocale& locale);
    const VPNServer& server() const { return m_server; }
    QString name() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VPNServer m_server;
    ServerGlyph* m_glyph;
    ElidedLabel* m_name;
    QWidget* m_check;
};

// Registers the node screens' accessibility (selected buttons) and symbols.
void installNodeWidgets();

}  // namespace tessiv
