// SPDX-License-Identifier: Apache-2.0
// The status line of a long vantor-json run on standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantor {

// While shown, a thread of its own redraws one line on `err` a few times a second: files done,
// of how many once that is known, files per second and failures so far. The line is drawn over
// itself with a carriage return and erased when the run ends, so that nothing of it stays.
class ProgressLine {
public:
    // `total`: the number of files, when known from the start.
    ProgressLine(std::FILE* err, bool shown, std::optional<uint64_t> total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void FileDone(bool failed);
    void TotalKnown(uint64_t total);

    // Writes a line of its own on `err`, the status line erased first, and redrawn after it.
    void Say(const std::string& line);

    // Erases the status line until its next refresh; errno stays as it was, so that a failure
    // being reported keeps its reason.
    void Erase();

    // The status line's text (for example "vantor-json: 12/40 files, 150.5 files/s, 1 failed").
    static std::string Text(uint64_t done, uint64_t total, bool totalKnown, double seconds, uint64_t failed);

private:
    void Refresh();
    void DrawLocked();
    void EraseLocked();

    std::FILE* err_;
    bool shown_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool ending_ = false;
    uint64_t done_ = 0;
    uint64_t failed_ = 0;
    uint64_t total_ = 0;
    bool totalKnown_ = false;
    size_t drawn_ = 0;  // the length of the line on the screen, 0 when none is
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::thread refresher_;
};

}  // namespace vantor
