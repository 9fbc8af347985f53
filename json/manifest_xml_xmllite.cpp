// SPDX-License-Identifier: Apache-2.0
// The manifest parsed by XmlLite, the XML reader every Windows since Vista carries. It is loaded
// from the system folder at the first use, as mingw-w64 has no import library for it.
#include <windows.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cwchar>
#include <memory>

#include "json/manifest_xml.h"
#include "pe/text_encoding.h"

namespace vantor {

namespace {

constexpr char kNoParser[] = "The system's XML reader (xmllite.dll) is not available to parse the manifest";
constexpr wchar_t kElement[] = L"requestedExecutionLevel";

struct ReleaseInterface {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using Owned = std::unique_ptr<Interface, ReleaseInterface>;

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderFunction LoadCreateXmlReader() {
    const HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateXmlReaderFunction>(reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
}

// The value of the current element's attribute without a namespace; false when it has none.
bool AttributeValue(IXmlReader& reader, const wchar_t* name, std::string& value) {
    if (reader.MoveToAttributeByName(name, nullptr) != S_OK) return false;
    const WCHAR* text = nullptr;
    UINT length = 0;
    const bool read = SUCCEEDED(reader.GetValue(&text, &length));
    if (read) value = Utf16ToUtf8(ByteView{reinterpret_cast<const uint8_t*>(text), 2 * length});
    reader.MoveToElement();
    return read;
}

}  // namespace

bool ReadExecutionLevel(ByteView manifest, ExecutionLevelRequest& request, std::string& error, ErrorCode& code) {
    request = ExecutionLevelRequest{};
    static const CreateXmlReaderFunction createXmlReader = LoadCreateXmlReader();
    IXmlReader* newReader = nullptr;
    if (createXmlReader == nullptr ||
        FAILED(createXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&newReader), nullptr))) {
        error = kNoParser;
        code = ErrorCode::kUnsupported;
        return false;
    }
    const Owned<IXmlReader> reader(newReader);
    const Owned<IStream> stream(SHCreateMemStream(manifest.data, manifest.size));
    // A document type declaration ends the parse, as with expat (see kDocumentType).
    if (!stream || FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(reader->SetInput(stream.get()))) {
        error = kNoParser;
        code = ErrorCode::kUnsupported;
        return false;
    }
    bool sawElement = false;
    XmlNodeType type = XmlNodeType_None;
    HRESULT result = S_OK;
    // Each node takes one byte of the text at least: a reader that gives more has lost its way
    // (Wine's, at the end of a document cut inside an element, never stops giving nodes).
    uint32_t nodes = 0;
    while ((result = reader->Read(&type)) == S_OK && nodes++ <= manifest.size) {
        if (type != XmlNodeType_Element) continue;
        sawElement = true;
        const WCHAR* name = nullptr;
        if (request.found || FAILED(reader->GetLocalName(&name, nullptr)) || std::wcscmp(name, kElement) != 0) continue;
        request.found = true;
        request.hasLevel = AttributeValue(*reader, L"level", request.level);
        request.hasUiAccess = AttributeValue(*reader, L"uiAccess", request.uiAccess);
    }
    if (result == static_cast<HRESULT>(WC_E_DTDPROHIBITED)) {
        request = ExecutionLevelRequest{};
        error = kDocumentType;
        code = ErrorCode::kLimit;
        return false;
    }
    // A document holds one element at least.
    if (result != S_FALSE || !sawElement) {
        request = ExecutionLevelRequest{};
        error = kNotWellFormed;
        code = ErrorCode::kMalformed;
        return false;
    }
    return true;
}

}  // namespace vantor
