#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace tessiv::platform {

// A private local page that sends the browser on to an address, so that an
// address carrying a secret never stands on a command line: the browser is
// handed the page's file address instead. The page is created exclusively
// with mode 0600 in a private folder and removed once it has been read and
// nobody has opened it again for `settle`, at the latest after `limit`, and
// when the object goes. Its name carries the PID and start time of the
// process that made it, so that a page whose maker was killed can be told
// from one still held and removed later by removeStale().
class RedirectPage final : public QObject {
    Q_OBJECT

public:
    struct Timing {
        // A type sniffer may read the page before the browser does; the pause
        // gives the browser its turn.
        std::chrono::milliseconds settle{15'000};
        std::chrono::milliseconds limit{300'000};
    };

    // Writes the page into `folder`; nothing when it cannot be written.
    static std::unique_ptr<RedirectPage> create(const QString& folder, const QUrl& target, Timing timing);
    ~RedirectPage() override;

    QString path() const { return m_path; }
    QUrl fileUrl() const { return QUrl::fromLocalFile(m_path); }
    bool isRemoved() const { return m_removed; }

    // The page's text: a refresh to the address, with a link for a browser
    // that does not follow it. Nothing of the address is left unescaped.
    static QByteArray html(const QUrl& target);

    // Removes from `folder` the pages whose maker no longer runs: regular
    // files of the effective user, named as this class names its pages,
    // whose PID is gone or belongs to a process started at another time.
    // Links, other files and other users' files stay. Answers how many went.
    static int removeStale(const QString& folder);

Q_SIGNALS:
    void removed();

private:
    RedirectPage(QString path, int watch, Timing timing);
    void readEvents();
    void remove();

    QString m_path;
    int m_watch = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_settle;
    QTimer m_limit;
    bool m_removed = false;
};

}  // namespace tessiv::platform
