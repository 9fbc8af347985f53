// SPDX-License-Identifier: Apache-2.0
// vantor._vantor: vantor-json's object of one file, or of an image in memory, as the very text
// vantor-json writes, for the pure-Python package around it (python/vantor/__init__.py). The
// interpreter lock is released while the library works, so that threads examine files at once.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/json_report.h"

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
            list += (first ? "" : ",") + name.cast<std::string>();
            first = false;
        }
    }
    std::string unknown;
    const std::optional<vantor::Questions> questions = vantor::Questions::Named(list, unknown);
    if (!questions) {
        throw py::value_error("no question is called '" + unknown + "'; the questions are " + vantor::Questions::Names());
    }
    return *questions;
}

const vantor::Questions& Asked(const std::optional<vantor::Questions>& questions) {
    static const vantor::Questions all = vantor::Questions::All();
    return questions ? *questions : all;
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

}  // namespace

PYBIND11_MODULE(_vantor, module) {
    module.doc() = "vantor-json's object of one PE file as the text vantor-json writes (see the vantor package)";
    module.attr("__version__") = VANTOR_VERSION;
    // Each docstring starts with the signature in Python's terms, in place of pybind11's own.
    py::options options;
    options.disable_function_signatures();
    module.attr("QUESTIONS") = py::tuple(py::str(vantor::Questions::Names()).attr("split")(","));
    py::class_<vantor::Questions>(module, "Questions",
                                  "Questions(names)\n\n"
                                  "The questions an object answers, as vantor-json --only takes them: their member names as one\n"
                                  "comma-separated str or as an iterable of str (see QUESTIONS).")
        .def(py::init(&NamedQuestions), py::arg("names"));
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
}
