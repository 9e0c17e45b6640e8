#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace tessiv::bench {

// CPU time of this thread in nanoseconds: other work on the machine does not count.
inline double threadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

inline double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// CPU time per call of `call(i)`, for i from 0 to batch - 1.
template <typename Call>
double perCall(int batch, Call&& call) {
    const double start = threadNanoseconds();
    for (int i = 0; i < batch; ++i) call(i);
    return (threadNanoseconds() - start) / batch;
}

}  // namespace tessiv::bench
