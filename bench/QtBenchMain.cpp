#include <QCoreApplication>

#include <benchmark/benchmark.h>

// Benchmarks run inside a Qt application object: the engine's sockets and
// timers need an event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
