// SPDX-License-Identifier: Apache-2.0
// vantor._vantor: vantor-json's object of one file, or of an image in memory, as Python objects
// or as the very text vantor-json writes, for the pure-Python package around it
// (python/vantor/__init__.py). The interpreter lock is released while the library works, so that
// threads examine files at once.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json_report.h"
#include "python/src/object_tape.h"
#ifdef VANTOR_ARCHIVES
#include "archive/archive_walk.h"
#include "json/archive_member_json.h"
#endif

namespace py = pybind11;

namespace {

// A file name as the bytes the system is given: str (encoded as os.fsencode does), bytes or an
// os.PathLike. Anything else raises TypeError, a name holding a zero byte ValueError.
std::string FileSystemName(const py::handle& name) {
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(name.ptr(), &encoded) == 0) throw py::error_already_set();
    const py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
    return bytes;
}

// The borrowed bytes of a contiguous bytes-like object, held (and a bytearray kept from
// resizing) as long as this lives.
class HeldBytes {
public:
    explicit HeldBytes(const py::handle& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~HeldBytes() { PyBuffer_Release(&view_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// vantor-json's complaint about a name that is no question's, as ValueError.
[[noreturn]] void NoSuchQuestion(const std::string& name) {
    throw py::value_error("no question is called '" + name + "'; the questions are " + vantor::Questions::Names());
}

// The questions of vantor-json --only: their member names as one comma-separated str, as the
// option takes them, or as an iterable of str. An unknown name raises ValueError with
// vantor-json's complaint.
vantor::Questions NamedQuestions(const py::handle& names) {
    std::string list;
    if (py::isinstance<py::str>(names)) {
        list = names.cast<std::string>();
    } else {
        bool first = true;
        for (const py::handle name : py::iter(names)) {
            if (!py::isinstance<py::str>(name)) throw py::type_error("question names are str, not " + py::str(name.get_type()).cast<std::string>());
            // An empty list asks no question, but an empty name in a list is no question's.
            if (py::len(name) == 0) NoSuchQuestion("");
            list += (first ? "" : ",") + name.cast<std::string>();
            first = false;
        }
    }
    std::string unknown;
    const std::optional<vantor::Questions> questions = vantor::Questions::Named(list, unknown);
    if (!questions) NoSuchQuestion(unknown);
    return *questions;
}

const vantor::Questions& Asked(const std::optional<vantor::Questions>& questions) {
    static const vantor::Questions all = vantor::Questions::All();
    return questions ? *questions : all;
}

// The tape's object, or the Python exception its making raised.
PyObject* TapeObject(const vantor::python::ObjectTape& tape) {
    PyObject* object = tape.ToPython();
    if (object == nullptr) throw py::error_already_set();
    return object;
}

py::str DescribeFile(const py::handle& path, const std::optional<vantor::Questions>& questions) {
    const std::string name = FileSystemName(path);
    std::string json;
    {
        py::gil_scoped_release unlocked;
        json = vantor::DescribeFile(name.c_str(), Asked(questions)).json;
    }
    return py::str(json);
}

py::str DescribeBytes(const py::handle& data, const py::handle& name, const std::optional<vantor::Questions>& questions) {
    const std::string shownName = name.is_none() ? std::string() : FileSystemName(name);
    const HeldBytes bytes(data);
    std::string json;
    {
        py::gil_scoped_release unlocked;
        json = vantor::DescribeBytes(bytes.data(), bytes.size(), shownName.c_str(), Asked(questions)).json;
    }
    return py::str(json);
}

py::object ExamineFile(const py::handle& path, const std::optional<vantor::Questions>& questions) {
    const std::string name = FileSystemName(path);
    vantor::python::ObjectTape tape;
    {
        py::gil_scoped_release unlocked;
        vantor::DescribeFile(name.c_str(), Asked(questions), vantor::FileReads::kBlockCached, tape);
    }
    return py::reinterpret_steal<py::object>(TapeObject(tape));
}

py::object ExamineBytes(const py::handle& data, const py::handle& name, const std::optional<vantor::Questions>& questions) {
    const std::string shownName = name.is_none() ? std::string() : FileSystemName(name);
    const HeldBytes bytes(data);
    vantor::python::ObjectTape tape;
    {
        py::gil_scoped_release unlocked;
        vantor::DescribeBytes(bytes.data(), bytes.size(), shownName.c_str(), Asked(questions), tape);
    }
    return py::reinterpret_steal<py::object>(TapeObject(tape));
}

#ifdef VANTOR_ARCHIVES
// The members of one archive file, each examined as it is asked for, so that only one member at a
// time is held in memory, as vantor-json --archives holds them.
class ArchiveMembers {
public:
    ArchiveMembers(std::string fileName, std::unique_ptr<vantor::ArchiveWalk> walk,
                   std::optional<vantor::Questions> questions, bool asText)
        : fileName_(std::move(fileName)), walk_(std::move(walk)), questions_(std::move(questions)), asText_(asText) {}

    // The next member's object (dict, or vantor-json's line without its break when asked as
    // text); StopIteration after the last.
    py::object Next() {
        if (!walk_) throw py::stop_iteration();
        vantor::python::ObjectTape tape;
        std::string json;
        bool given = false;
        {
            py::gil_scoped_release unlocked;
            vantor::ArchiveMember member;
            given = walk_->Next(member);
            if (given && asText_) {
                json = vantor::DescribeMember(fileName_.c_str(), member, Asked(questions_)).json;
            } else if (given) {
                vantor::DescribeMember(fileName_.c_str(), member, Asked(questions_), tape);
            }
        }
        if (!given) {
            walk_.reset();  // the archive's file is closed once the walk is over
            throw py::stop_iteration();
        }
        if (asText_) return py::str(json);
        return py::reinterpret_steal<py::object>(TapeObject(tape));
    }

private:
    std::string fileName_;
    std::unique_ptr<vantor::ArchiveWalk> walk_;
    std::optional<vantor::Questions> questions_;
    bool asText_;
};

// The members of the archive at `path`, or None when the file holds no archive that the walk
// reads (vantor-json --archives then examines it as a file).
py::object OpenArchive(const py::handle& path, const std::optional<vantor::Questions>& questions, unsigned depth,
                       const std::vector<std::string>& passwords, bool skipNonImages, bool asText) {
    if (depth > vantor::kDeepestNesting) {
        throw py::value_error("the archive depth must be from 0 to " + std::to_string(vantor::kDeepestNesting) +
                              ", not " + std::to_string(depth));
    }
    std::string name = FileSystemName(path);
    vantor::ArchiveSettings settings;
    settings.depth = depth;
    settings.passwords = passwords;
    settings.imagesOnly = skipNonImages;
    std::unique_ptr<vantor::ArchiveWalk> walk;
    {
        py::gil_scoped_release unlocked;
        walk = vantor::ArchiveWalk::Open(name.c_str(), settings);
    }
    if (!walk) return py::none();
    return py::cast(ArchiveMembers(std::move(name), std::move(walk), questions, asText));
}
#endif

}  // namespace

PYBIND11_MODULE(_vantor, module) {
    module.doc() = "vantor-json's object of one PE file as the text vantor-json writes (see the vantor package)";
    module.attr("__version__") = VANTOR_VERSION;
    // Each docstring starts with the signature in Python's terms, in place of pybind11's own.
    py::options options;
    options.disable_function_signatures();
    module.attr("QUESTIONS") = py::tuple(py::str(vantor::Questions::Names()).attr("split")(","));
    py::list codes;
    for (const vantor::ErrorCode code : vantor::kErrorCodes) codes.append(vantor::ErrorCodeName(code));
    module.attr("ERROR_CODES") = py::tuple(codes);
    py::class_<vantor::Questions>(module, "Questions",
                                  "Questions(names)\n\n"
                                  "The questions an object answers, as vantor-json --only takes them: their member names as one\n"
                                  "comma-separated str or as an iterable of str (see QUESTIONS).")
        .def(py::init(&NamedQuestions), py::arg("names"));
    module.def("examine_file", &ExamineFile, py::arg("path"), py::arg("questions") = py::none(),
               "examine_file(path, questions=None) -> dict\n\n"
               "vantor-json's object for the file at `path` (str, bytes or os.PathLike) as Python objects, equal\n"
               "to json.loads of describe_file's text, answering the Questions given (None: every question).");
    module.def("examine_bytes", &ExamineBytes, py::arg("data"), py::arg("name") = py::none(),
               py::arg("questions") = py::none(),
               "examine_bytes(data, name=None, questions=None) -> dict\n\n"
               "vantor-json's object for a file holding the bytes-like `data` and named `name` as Python objects,\n"
               "equal to json.loads of describe_bytes's text.");
    module.def("describe_file", &DescribeFile, py::arg("path"), py::arg("questions") = py::none(),
               "describe_file(path, questions=None) -> str\n\n"
               "vantor-json's object for the file at `path` (str, bytes or os.PathLike), without a line break,\n"
               "answering the Questions given (None: every question).");
    module.def("describe_bytes", &DescribeBytes, py::arg("data"), py::arg("name") = py::none(),
               py::arg("questions") = py::none(),
               "describe_bytes(data, name=None, questions=None) -> str\n\n"
               "vantor-json's object for a file holding the bytes-like `data` and named `name` (str, bytes or\n"
               "os.PathLike; None gives the empty name), without a line break, answering the Questions given\n"
               "(None: every question).");
#ifdef VANTOR_ARCHIVES
    module.attr("DEEPEST_NESTING") = vantor::kDeepestNesting;
    py::class_<ArchiveMembers>(module, "ArchiveMembers",
                               "The members of one archive, each examined as it is taken (see open_archive).")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &ArchiveMembers::Next);
    module.def("open_archive", &OpenArchive, py::arg("path"), py::arg("questions") = py::none(), py::arg("depth") = 1,
               py::arg("passwords") = std::vector<std::string>(), py::arg("skip_non_images") = false,
               py::arg("as_text") = false,
               "open_archive(path, questions=None, depth=1, passwords=[], skip_non_images=False, as_text=False)\n"
               "    -> ArchiveMembers | None\n\n"
               "The members of the archive at `path` as vantor-json --archives gives them: an iterator of each\n"
               "member's object (dict, or its line as str with `as_text`), or None when the file holds no archive\n"
               "that the walk reads. `depth`: archives opened inside it, 0 to DEEPEST_NESTING; `passwords`: tried\n"
               "in order on encrypted zip members; `skip_non_images`: leave out members not starting with MZ.");
#endif
}
