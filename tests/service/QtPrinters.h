#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <ostream>

// Readable failure messages for Qt values in this suite.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString(QUrl::FullyEncoded).toStdString();
}
