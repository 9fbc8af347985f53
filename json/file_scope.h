// SPDX-License-Identifier: Apache-2.0
// What the questions keep for the one file that a thread describes, from the start of the file's
// object to its end: the file's one scan and the consumers that ride on it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace vantor {

// Lives on the stack of the thread while it writes a file's object, and owns the questions'
// states of that file. The thread reaches it through a plain pointer: a thread_local object with a
// destructor will not do, since mingw-w64's runtime frees a thread's thread_local storage before
// it runs their destructors, which crashed every worker thread of the Windows build as it ended.
class FileScope {
public:
    FileScope() : outer_(current_) { current_ = this; }
    ~FileScope() { current_ = outer_; }
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;

    // The state of type State of the file being written, made (value-initialized) at the first
    // call for the file. Only while a FileScope lives on this thread.
    template <typename State>
    static State& Of() {
        std::vector<Slot>& slots = current_->slots_;
        for (const Slot& slot : slots) {
            if (slot.first == &kKey<State>) return *static_cast<State*>(slot.second.get());
        }
        std::shared_ptr<State> made = std::make_shared<State>();
        slots.emplace_back(&kKey<State>, made);
        return *made;
    }

private:
    using Slot = std::pair<const void*, std::shared_ptr<void>>;
    template <typename State>
    static constexpr char kKey = 0;  // its address tells the kinds of state apart
    static thread_local FileScope* current_;
    FileScope* outer_;
    std::vector<Slot> slots_;
};

}  // namespace vantor
