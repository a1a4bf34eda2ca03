// progress.cpp - drawing and erasing the progress line.
//
// Speed is uncompressed bytes per second since the job started (MB = 10^6
// bytes); the time left is extrapolated from the share of the input read
// so far and is shown only when the input size is known.  The width of the last line drawn is remembered so
// that erasing overwrites exactly what is there.
#include "progress.h"

#include <cstdio>

namespace qx::tool {

namespace {

size_t gDrawnWidth = 0;  // characters of the progress line on screen, 0 = none

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr auto kInitialDelay = std::chrono::seconds(1);

std::string shortName(const std::string &name) {
    const size_t maxLen = 30;
    if (name.size() <= maxLen) return name;
    return "..." + name.substr(name.size() - (maxLen - 3));
}

}  // namespace

std::string formatProgress(const std::string &name, uint64_t done, uint64_t total,
                           uint64_t plainBytes, double seconds) {
    char buf[160];
    double mbPerSec = seconds > 0 ? static_cast<double>(plainBytes) / 1e6 / seconds : 0.0;
    std::string shown = shortName(name);
    if (total > 0) {
        double fraction = static_cast<double>(done) / static_cast<double>(total);
        if (fraction > 1.0) fraction = 1.0;
        char eta[32] = "--:--";
        if (fraction > 0 && seconds > 0) {
            double left = seconds * (1.0 - fraction) / fraction;
            unsigned long secs = static_cast<unsigned long>(left + 0.5);
            std::snprintf(eta, sizeof eta, "%lu:%02lu", secs / 60, secs % 60);
        }
        std::snprintf(buf, sizeof buf, "%s: %5.1f%%  %.1f MB/s  %s left", shown.c_str(),
                      fraction * 100.0, mbPerSec, eta);
    } else {
        std::snprintf(buf, sizeof buf, "%s: %.1f MB read  %.1f MB/s", shown.c_str(),
                      static_cast<double>(done) / 1e6, mbPerSec);
    }
    return buf;
}

void clearProgressLine() {
    if (gDrawnWidth == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(gDrawnWidth), "");
    std::fflush(stderr);
    gDrawnWidth = 0;
}

ProgressMeter::ProgressMeter(const ProgressSettings &settings, std::string name,
                             uint64_t totalBytes)
    : settings_(settings), name_(std::move(name)), total_(totalBytes), start_(Clock::now()),
      lastDraw_(start_) {}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::update(uint64_t inputRead, uint64_t plainBytes) {
    if (!settings_.enabled) return;
    Clock::time_point now = Clock::now();
    if (!settings_.immediate && now - start_ < kInitialDelay) return;
    if (drawnOnce_ && now - lastDraw_ < kRedrawInterval) return;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string text = formatProgress(name_, inputRead, total_, plainBytes, seconds);
    // Pad over the rest of a longer previous line.
    size_t width = text.size() > gDrawnWidth ? text.size() : gDrawnWidth;
    std::fprintf(stderr, "\r%-*s", static_cast<int>(width), text.c_str());
    std::fflush(stderr);
    gDrawnWidth = width;
    lastDraw_ = now;
    drawnOnce_ = true;
}

void ProgressMeter::finish() {
    if (drawnOnce_) clearProgressLine();
    drawnOnce_ = false;
}

}  // namespace qx::tool
