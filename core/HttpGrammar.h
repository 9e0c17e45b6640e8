#pragma once

#include <QByteArrayView>

#include <algorithm>

// The pieces of HTTP/1.1's grammar (RFC 9110, 9112) that heads and chunked
// framing share.
namespace tessiv::core::http {

// tchar: what a field name, a method or a coding may hold.
inline bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
    default: return false;
    }
}

inline bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// What a field value may hold: visible characters, obs-text, space and tab;
// never CR, LF or another control byte.
inline bool isFieldText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

inline bool isWhitespace(char c) { return c == ' ' || c == '\t'; }

// Without the spaces and tabs (OWS) around it.
inline QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isWhitespace(text.front())) text = text.sliced(1);
    while (!text.isEmpty() && isWhitespace(text.back())) text.chop(1);
    return text;
}

}  // namespace tessiv::core::http
