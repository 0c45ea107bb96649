// The timed shutter on the real clock: one run of three passes at each interval setting, on
// the main run loop as the window backends turn it (a turn, then a sleep until the next timer),
// each pass rendering a 1536 x 2048 frame of the scene camera on the global queue and
// answering on the main queue, as a capture does. Printed: the mean interval between passes
// and the widest departure of any interval from the setting, each against the setting.
#include "Camera/ShutterTimer.h"
#include "bench/support/BenchMain.h"
#include "camera-library/Lens.h"
#include "camera-library/Scene.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/RunLoop.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr kit::PixelSize captureSize{1536, 2048};

// The intervals measured at each setting, over every run.
std::map<double, std::vector<double>>& measured() {
    static std::map<double, std::vector<double>> intervals;
    return intervals;
}

// One capture's worth of work, off the main thread.
void renderStill(double seconds) {
    const camlib::Scene scene = camlib::Scene::backCamera();
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, captureSize);
    auto frame =
        scene.renderFrame(scene.renderBackdrop(captureSize, viewport).value(), viewport, seconds);
    benchmark::DoNotOptimize(frame);
}

void TimedRun(benchmark::State& state) {
    const double interval = static_cast<double>(state.range(0)) / 1000;
    const kit::Clock& clock = kit::Clock::current();
    for (auto _ : state) {
        prisel::ShutterTimer timer;
        std::vector<double> fired;
        int answered = 0;
        timer.onFire = [&] {
            fired.push_back(clock.now());
            const double at = clock.now();
            kit::DispatchQueue::global().async([&timer, &answered, at] {
                renderStill(at);
                kit::DispatchQueue::main().async([&timer, &answered] {
                    ++answered;
                    timer.passCompleted();
                });
            });
        };
        timer.start({0, interval}, 3);
        // A turn, then a sleep until the next timer (a frame at most), as a window backend
        // runs the loop.
        while (answered < 3) {
            kit::RunLoop::main().runOnce();
            const double wake =
                kit::RunLoop::main().nextWakeTime().value_or(clock.now() + 1.0 / 60);
            const double sleep = std::clamp(wake - clock.now(), 0.0, 1.0 / 60);
            std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
        }
        for (std::size_t i = 1; i < fired.size(); ++i)
            measured()[interval].push_back(fired[i] - fired[i - 1]);
    }
}
BENCHMARK(TimedRun)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    kit::Clock::setCurrent(std::make_shared<kit::SteadyClock>());
    const int status = benchsupport::runBenchmarks(argc, argv, {});
    for (const auto& [setting, intervals] : measured()) {
        if (intervals.empty())
            continue;
        double sum = 0, widest = 0;
        for (double d : intervals) {
            sum += d;
            widest = std::max(widest, std::abs(d - setting));
        }
        const std::string name = "Interval" + std::to_string(static_cast<int>(setting * 1000));
        benchsupport::printRatio(name + "Mean", name + "Setting", sum / intervals.size() * 1000,
                                 setting * 1000, "ms");
        benchsupport::printRatio(name + "WidestDeparture", name + "Setting", widest * 1000,
                                 setting * 1000, "ms");
    }
    return status;
}
