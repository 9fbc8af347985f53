// SPDX-License-Identifier: Apache-2.0
// Work on several threads whose answers come out in the order of the items.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantor {

// Takes items from `next` (bool next(Item&), false when there are none left; one call at a time,
// in order), answers each with `answer` (Answer answer(Item&), on up to `workers` threads at
// once) and hands the answers to `deliver` (bool deliver(Answer&), one call at a time, in the
// order of the items). Once `deliver` returns false no item is taken or delivered any more; the
// answers under way are finished and dropped. At most 2 × `workers` answers exist at any time:
// the ones being made and the ones made ahead of their turn. With one worker everything runs on
// the calling thread.
template <typename Item, typename Answer, typename Next, typename AnswerItem, typename Deliver>
void RunInOrder(unsigned workers, Next next, AnswerItem answer, Deliver deliver) {
    const uint64_t window = 2 * static_cast<uint64_t>(workers);
    std::mutex input;  // held while an item is taken: `next` runs one call at a time
    std::mutex state;  // guards everything below
    std::condition_variable delivered;
    uint64_t taken = 0;
    uint64_t deliveredCount = 0;
    bool itemsLeft = true;
    bool stopped = false;  // `deliver` returned false
    bool delivering = false;
    std::map<uint64_t, Answer> ahead;  // answers made before their turn

    const auto work = [&] {
        for (;;) {
            Item item;
            uint64_t index;
            {
                std::lock_guard<std::mutex> taking(input);
                {
                    std::unique_lock<std::mutex> guard(state);
                    delivered.wait(guard, [&] { return stopped || !itemsLeft || taken < deliveredCount + window; });
                    if (stopped || !itemsLeft) return;
                }
                // Read without the state lock, so that answers go out while the next item is awaited.
                const bool got = next(item);
                std::lock_guard<std::mutex> guard(state);
                if (!got) {
                    itemsLeft = false;
                    delivered.notify_all();
                    return;
                }
                index = taken++;
            }
            Answer made = answer(item);
            std::unique_lock<std::mutex> guard(state);
            if (stopped) return;
            ahead.emplace(index, std::move(made));
            // One thread delivers at a time; it goes on while the next answer in order is ready.
            if (delivering) continue;
            delivering = true;
            for (auto due = ahead.find(deliveredCount); !stopped && due != ahead.end();
                 due = ahead.find(deliveredCount)) {
                Answer out = std::move(due->second);
                ahead.erase(due);
                guard.unlock();
                const bool written = deliver(out);
                guard.lock();
                ++deliveredCount;
                if (!written) stopped = true;
                delivered.notify_all();
            }
            delivering = false;
        }
    };

    std::vector<std::thread> helpers;
    for (unsigned count = 1; count < workers; ++count) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace vantor
