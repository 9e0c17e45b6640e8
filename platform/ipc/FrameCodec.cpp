/*
 * Frames JSON messages for a byte stream and cuts received bytes back into payloads, however the
 * stream split them.
 */
#include "ipc/FrameCodec.h"

#include <QJsonDocument>
#include <QtEndian>

namespace tessiv::platform {

QByteArray FrameCodec::encode(const QJsonObject& message) {
    const auto payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    // The object {} has a payload of 2 bytes and becomes 00 00 00 02 7b 7d.
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

FrameCodec::Status FrameCodec::next(QByteArray& payload) {
    if (m_broken) return Status::Malformed;
    if (m_buffer.size() < 4) return Status::NeedMore;
    const auto length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > kMaximumPayload) {
        // Without a believable length the start of the next frame is unknown, so the codec stays
        // broken.
        m_broken = true;
        m_buffer.clear();
        return Status::Malformed;
    }
    if (m_buffer.size() < qsizetype(4 + length)) return Status::NeedMore;
    payload = m_buffer.mid(4, length);
    m_buffer.remove(0, 4 + length);
    return Status::Frame;
}

}  // namespace tessiv::platform
