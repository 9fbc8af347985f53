// SPDX-License-Identifier: Apache-2.0
// The streaming writer of the vantor-json object: members in the order written, arrays record by
// record, and a nested object that runs out of memory replaced by its error alone.
#include "json/object_writer.h"

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantor::Json;
using vantor::ObjectWriter;

TEST(ObjectWriter, WritesMembersArraysAndNestedObjectsInOrder) {
    std::string out = "before ";
    ObjectWriter object(out);
    object.Member("name", "a\x01");
    object.Member("big", uint64_t{0xFFFFFFFFFFFFFFFF});
    object.Array("values", std::vector<int>{1, 2, 3}, [](int value) { return Json{{"v", value}}; });
    object.Array("none", std::vector<int>{}, [](int value) { return Json(value); });
    object.ObjectOrError("inner", [](ObjectWriter& inner) { inner.Member("valid", true); });
    object.End();
    EXPECT_EQ(out, R"(before {"name":"a\u0001","big":18446744073709551615,)"
                   R"("values":[{"v":1},{"v":2},{"v":3}],"none":[],"inner":{"valid":true}})");
}

// Whichever of the two exceptions a full memory raises, the object stays whole and the failing
// member holds the error alone, with the members before and after it as written.
TEST(ObjectWriter, NestedObjectThatRunsOutOfMemoryHoldsTheErrorAlone) {
    const auto throwBadAlloc = [] { throw std::bad_alloc(); };
    const auto throwLengthError = [] { throw std::length_error("list too long"); };
    for (const auto& raise : {std::function<void()>(throwBadAlloc), std::function<void()>(throwLengthError)}) {
        std::string out;
        ObjectWriter object(out);
        object.Member("file", "x.exe");
        object.ObjectOrError("exports", [&](ObjectWriter& inner) {
            inner.Member("size", 40);
            inner.Array("functions", std::vector<int>{1, 2}, [](int value) { return Json(value); });
            raise();
        });
        object.Member("after", 1);
        object.End();
        EXPECT_EQ(out, R"({"file":"x.exe","exports":{"error":"Not enough memory to complete the command."},"after":1})");
    }
}

}  // namespace
