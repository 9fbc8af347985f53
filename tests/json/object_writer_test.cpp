// SPDX-License-Identifier: Apache-2.0
// The streaming writer of the vantor-json object: members in the order written, arrays record by
// record, strings escaped as JSON's library escapes them, the text's length counted as written,
// and a nested object that runs out of memory replaced by its error alone.
#include "json/object_writer.h"

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantor::FileBytes;
using vantor::Json;
using vantor::JsonTextSink;
using vantor::ObjectWriter;

TEST(ObjectWriter, WritesMembersArraysAndNestedObjectsInOrder) {
    std::string out = "before ";
    JsonTextSink sink(out);
    ObjectWriter object(sink);
    object.Member("name", "a\x01");
    object.Member("big", uint64_t{0xFFFFFFFFFFFFFFFF});
    object.Member("negative", int64_t{-9223372036854775807 - 1});
    object.Array("values", std::vector<int>{1, 2, 3}, [](int value) { return Json{{"v", value}}; });
    object.Objects("records", std::vector<int>{4, 5}, [](int value, ObjectWriter& record) { record.Member("w", value); });
    object.Array("none", std::vector<int>{}, [](int value) { return Json(value); });
    object.ObjectOrError("inner", [](ObjectWriter& inner) { inner.Member("valid", true); });
    object.Object("json", [](ObjectWriter& inner) { inner.Member("value", Json{{"list", {1.5, false, "x"}}}); });
    object.End();
    EXPECT_EQ(out, R"(before {"name":"a\u0001","big":18446744073709551615,"negative":-9223372036854775808,)"
                   R"("values":[{"v":1},{"v":2},{"v":3}],"records":[{"w":4},{"w":5}],"none":[],"inner":{"valid":true},)"
                   R"("json":{"value":{"list":[1.5,false,"x"]}}})");
    EXPECT_EQ(sink.TextLength(), out.size() - 7);
}

// Every byte that JSON escapes, and bytes from the file shown as Latin-1, written as the JSON
// library writes the same text; the counted length is the text's.
TEST(ObjectWriter, EscapesStringsAsTheJsonLibraryDoes) {
    std::string every;
    for (int byte = 1; byte < 0x80; ++byte) every += static_cast<char>(byte);
    const std::string utf8 = every + "\xc3\xa9\xe2\x82\xac";  // é and €
    std::string fileBytes = every;
    for (int byte = 0x80; byte < 0x100; ++byte) fileBytes += static_cast<char>(byte);
    std::string latin1AsUtf8 = every;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        latin1AsUtf8 += static_cast<char>(0xC0 | (byte >> 6));
        latin1AsUtf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
    std::string out;
    JsonTextSink sink(out);
    ObjectWriter object(sink);
    object.Member(utf8.c_str(), utf8);
    object.Member("bytes", FileBytes(fileBytes));
    object.Member("cut at zero", FileBytes("ab\0cd"));
    object.Member("entropy", 7.25e-7);
    object.End();
    const Json expected = {{utf8, utf8}, {"bytes", latin1AsUtf8}, {"cut at zero", "ab"}, {"entropy", 7.25e-7}};
    EXPECT_EQ(out, expected.dump());
    EXPECT_EQ(sink.TextLength(), out.size());
}

// Whichever of the two exceptions a full memory raises, the object stays whole and the failing
// member holds the error alone, with the members before and after it as written.
TEST(ObjectWriter, NestedObjectThatRunsOutOfMemoryHoldsTheErrorAlone) {
    const auto throwBadAlloc = [] { throw std::bad_alloc(); };
    const auto throwLengthError = [] { throw std::length_error("list too long"); };
    for (const auto& raise : {std::function<void()>(throwBadAlloc), std::function<void()>(throwLengthError)}) {
        std::string out;
        JsonTextSink sink(out);
        ObjectWriter object(sink);
        object.Member("file", "x.exe");
        object.ObjectOrError("exports", [&](ObjectWriter& inner) {
            inner.Member("size", 40);
            inner.Array("functions", std::vector<int>{1, 2}, [](int value) { return Json(value); });
            raise();
        });
        object.Member("after", 1);
        object.End();
        EXPECT_EQ(out, R"({"file":"x.exe","exports":{"error":"Not enough memory to complete the command.",)"
                       R"("code":"out_of_memory"},"after":1})");
        EXPECT_EQ(sink.TextLength(), out.size());
    }
}

// A list with a budget keeps every element that fits with its closing bracket within that many
// bytes of JSON text, and says whether it wrote everything; a list without a budget has none.
TEST(ObjectWriter, ListsStopAtTheirOutputBudget) {
    const std::vector<int> values = {1, 2, 3, 4, 5};
    struct Case {
        uint64_t budget;
        bool whole;
        const char* list;
    };
    const Case cases[] = {
        {0, false, "[]"},            // an empty list is written whatever its budget
        {4, false, "[1]"},           // "[1,2]" takes 5 bytes
        {5, false, "[1,2]"},
        {10, false, "[1,2,3,4]"},
        {11, true, "[1,2,3,4,5]"},
        {ObjectWriter::kUnlimited, true, "[1,2,3,4,5]"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonTextSink sink(out);
        ObjectWriter object(sink);
        EXPECT_EQ(object.Array("values", values, [](int value) { return Json(value); }, c.budget), c.whole) << c.budget;
        object.Member("after", 0);
        object.End();
        EXPECT_EQ(out, std::string(R"({"values":)") + c.list + R"(,"after":0})") << c.budget;
        EXPECT_EQ(sink.TextLength(), out.size());
    }
}

// The lists inside the elements of a list with a budget are held to that budget too: an element
// that passes it is taken back whole, unless a list inside it stopped first, which keeps the
// element with that list cut; once a list stops, so does the list around it.
TEST(ObjectWriter, ListsInsideElementsShareTheBudget) {
    const std::vector<std::vector<int>> tables = {{1, 2, 3}, {4, 5, 6, 7, 8, 9}};
    struct Case {
        uint64_t budget;
        const char* written;
    };
    // The list's text, [{"functions":[1,2,3]},{"functions":[4,5,6,7,8,9]}], takes 51 bytes.
    const Case cases[] = {
        {51, R"({"dlls":[{"functions":[1,2,3]},{"functions":[4,5,6,7,8,9]}],"whole":true})"},
        // The second element ends at byte 50, leaving no room for the closing bracket.
        {50, R"({"dlls":[{"functions":[1,2,3]}],"whole":false})"},
        // 7 ends at byte 44, 8 would end at 46.
        {45, R"({"dlls":[{"functions":[1,2,3]},{"functions":[4,5,6,7],"cut":true}],"whole":false})"},
        {5, R"({"dlls":[{"functions":[],"cut":true}],"whole":false})"},
    };
    for (const Case& c : cases) {
        std::string out;
        JsonTextSink sink(out);
        ObjectWriter object(sink);
        const bool whole = object.Objects(
            "dlls", tables,
            [](const std::vector<int>& table, ObjectWriter& element) {
                const bool functionsWhole = element.Array("functions", table, [](int value) { return Json(value); });
                if (!functionsWhole) element.Member("cut", true);
            },
            c.budget);
        object.Member("whole", whole);
        object.End();
        EXPECT_EQ(out, c.written) << c.budget;
        EXPECT_EQ(sink.TextLength(), out.size());
    }
}

// The `cut` member after a list: the budget's note when the budget stopped the list, before the
// reader's own note; nothing for a whole list without a note.
TEST(ObjectWriter, CutSaysWhichLimitStoppedTheList) {
    std::string out;
    JsonTextSink sink(out);
    ObjectWriter object(sink);
    object.Object("budget", [](ObjectWriter& inner) { inner.Cut(false, uint64_t{3} << 20, "the reader's"); });
    object.Object("reader", [](ObjectWriter& inner) { inner.Cut(true, uint64_t{3} << 20, "the reader's"); });
    object.Object("none", [](ObjectWriter& inner) { inner.Cut(true, uint64_t{3} << 20); });
    object.End();
    EXPECT_EQ(out, R"({"budget":{"cut":"The list passed 3 MiB of JSON text, the most it may take; the rest is left out"},)"
                   R"("reader":{"cut":"the reader's"},"none":{}})");
}

}  // namespace
