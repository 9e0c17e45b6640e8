#pragma once

#include <QtGlobal>

#include <exception>

namespace tessiv {

// A controller reply whose status lies outside 200..299. It has no text of
// its own: the engine turns it into a MihomoEngineError before any caller
// outside the engine sees it.
class UnixHTTPStatusError final : public std::exception {
public:
    explicit UnixHTTPStatusError(qint64 code) : m_code(code) {}
    qint64 code() const { return m_code; }
    const char* what() const noexcept override { return "controller status error"; }

private:
    qint64 m_code;
};

}  // namespace tessiv
