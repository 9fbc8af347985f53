// SPDX-License-Identifier: Apache-2.0
#include "app/progress_line.h"

#include <cerrno>

namespace vantor {

namespace {
// The refresher waits this long between redraws unless the destructor wakes it first.
constexpr std::chrono::milliseconds kRefreshInterval(250);
}

ProgressLine::ProgressLine(std::FILE* err, bool shown, std::optional<uint64_t> total)
    : err_(err), shown_(shown), total_(total.value_or(0)), totalKnown_(total.has_value()) {
    // A hidden line starts no thread and draws nothing, so the destructor and Erase return at once
    // as well.
    if (!shown_) return;
    // Drawn at once, then a few times a second.
    DrawLocked();
    // No other thread exists before this line, so the first draw above needs no lock.
    refresher_ = std::thread([this] { Refresh(); });
}

ProgressLine::~ProgressLine() {
    if (!shown_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Setting ending_ under the lock keeps the refresher's wait predicate from missing it
        // between checks.
        ending_ = true;
    }
    ended_.notify_all();
    refresher_.join();
    // Erased only after the join, so no later redraw can put the line back.
    EraseLocked();
}

void ProgressLine::FileDone(bool failed) {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    if (failed) ++failed_;
}

void ProgressLine::TotalKnown(uint64_t total) {
    std::lock_guard<std::mutex> guard(lock_);
    total_ = total;
    totalKnown_ = true;
}

void ProgressLine::Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    // The erased line returns at the refresher's next draw, up to 250 ms later.
    EraseLocked();
    std::fprintf(err_, "%s\n", line.c_str());
    std::fflush(err_);
}

void ProgressLine::Erase() {
    if (!shown_) return;
    // The writes in EraseLocked may change errno, so it is saved and restored around them.
    const int reason = errno;
    std::lock_guard<std::mutex> guard(lock_);
    EraseLocked();
    errno = reason;
}

std::string ProgressLine::Text(uint64_t done, uint64_t total, bool totalKnown, double seconds, uint64_t failed) {
    std::string text = "vantor-json: " + std::to_string(done);
    if (totalKnown) text += "/" + std::to_string(total);
    char rate[32];
    // With no time elapsed the rate is 0.0 rather than a division by zero; 30 files in 0.2 s gives
    // 150.0.
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    return text + " files, " + rate + " files/s, " + std::to_string(failed) + " failed";
}

void ProgressLine::Refresh() {
    // wait_for returns true once ending_ is set, ending the loop; each timeout with ending_ still
    // false draws again.
    std::unique_lock<std::mutex> guard(lock_);
    while (!ended_.wait_for(guard, kRefreshInterval, [this] { return ending_; })) DrawLocked();
}

void ProgressLine::DrawLocked() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const std::string text = Text(done_, total_, totalKnown_, elapsed.count(), failed_);
    // Blanks cover what is left of a longer line before.
    const std::string cover(drawn_ > text.size() ? drawn_ - text.size() : 0, ' ');
    std::fprintf(err_, "\r%s%s", text.c_str(), cover.c_str());
    std::fflush(err_);
    // A 36-character text after a 40-character line gets 4 blanks, and drawn_ stays 40, since the
    // blanks are on screen too.
    drawn_ = text.size() + cover.size();
}

void ProgressLine::EraseLocked() {
    if (drawn_ == 0) return;
    // The final carriage return leaves the cursor at the line's start for whatever is written
    // next.
    std::fprintf(err_, "\r%s\r", std::string(drawn_, ' ').c_str());
    std::fflush(err_);
    drawn_ = 0;
}

}  // namespace vantor
