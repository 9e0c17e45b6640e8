#pragma once

#include <QString>

#include <memory>

namespace tessiv {

// A staging directory's owner mark: an exclusive lock on the directory held
// while its preparation runs and while the prepared update lives. A stage
// that nobody holds has lost its owner, and only such a stage may be taken
// for one left behind. The system drops the lock when the process ends.
class StageHold {
public:
    // Locks `directory`, opened without following a link, without waiting;
    // nothing when it cannot be opened or another owner holds it.
    static std::shared_ptr<const StageHold> take(const QString& directory);

    ~StageHold();
    StageHold(const StageHold&) = delete;
    StageHold& operator=(const StageHold&) = delete;

    int descriptor() const { return m_fd; }

private:
    explicit StageHold(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace tessiv
