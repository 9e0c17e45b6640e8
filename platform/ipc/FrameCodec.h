#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace tessiv::platform {

// Frames of the helper's socket: a 4-byte big-endian length, then that many
// bytes of a JSON object, at most 4096.
class FrameCodec {
public:
    static constexpr quint32 kMaximumPayload = 4096;

    static QByteArray encode(const QJsonObject& message);

    // Appends received bytes.
    void append(const QByteArray& bytes) { m_buffer.append(bytes); }

    enum class Status { NeedMore, Frame, Malformed };
    // Takes the next whole frame's payload. Malformed: a length above the
    // limit, after which nothing more can be read from the stream.
    Status next(QByteArray& payload);

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

}  // namespace tessiv::platform
