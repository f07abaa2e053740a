// PE resources through the system's own calls: an executable is read by
// loading it as a data image (nothing of it runs). A copy of a stub gets its
// icon from the portable writer in sfx/, as on Linux.
#include "platform/plat_res.h"

#include "platform/windows/plat_win.h"

#include <memory>

// <windows.h> maps these names to the wide calls; here they are this layer's.
#undef FindResource

namespace plat {

namespace {

struct TImageCloser {
    void operator()(HMODULE Module) const { FreeLibrary(Module); }
};
using TImage = std::unique_ptr<std::remove_pointer_t<HMODULE>, TImageCloser>;

TImage LoadImageFile(const std::wstring& Path, const std::string& Shown) {
    TImage Image(
        LoadLibraryExW(Path.c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!Image) {
        win::RaiseLastError(Shown);
    }
    return Image;
}

TResName NameOf(LPCWSTR Name) {
    if (IS_INTRESOURCE(Name)) {
        return TResName::Numbered(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name)));
    }
    return TResName::Named(win::Narrow(Name, wcslen(Name)));
}

// The name as the resource calls take it; Text keeps a named one alive.
LPCWSTR CallName(const TResName& Name, std::wstring& Text) {
    if (Name.Name.empty()) {
        return MAKEINTRESOURCEW(Name.Id);
    }
    Text = win::Wide(Name.Name);
    return Text.c_str();
}

struct TWalk {
    HMODULE Module;
    std::vector<TResource>* Out;
    uint16_t Type = 0;
    TResName Name;
};

BOOL CALLBACK OnLanguage(HMODULE Module, LPCWSTR Type, LPCWSTR Name, WORD Lang, LONG_PTR Param) {
    auto& Walk = *reinterpret_cast<TWalk*>(Param);
    const HRSRC Found = FindResourceExW(Module, Type, Name, Lang);
    const HGLOBAL Loaded = Found != nullptr ? LoadResource(Module, Found) : nullptr;
    const auto* Data =
        static_cast<const uint8_t*>(Loaded != nullptr ? LockResource(Loaded) : nullptr);
    if (Data != nullptr) {
        Walk.Out->push_back(
            {Walk.Type, Walk.Name, Lang, {Data, Data + SizeofResource(Module, Found)}});
    }
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE Module, LPCWSTR Type, LPWSTR Name, LONG_PTR Param) {
    auto& Walk = *reinterpret_cast<TWalk*>(Param);
    Walk.Name = NameOf(Name);
    EnumResourceLanguagesW(Module, Type, Name, &OnLanguage, Param);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE Module, LPWSTR Type, LONG_PTR Param) {
    // Only numbered types are ours; a type named by text is left out.
    if (IS_INTRESOURCE(Type)) {
        auto& Walk = *reinterpret_cast<TWalk*>(Param);
        Walk.Type = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Type));
        EnumResourceNamesW(Module, Type, &OnName, Param);
    }
    return TRUE;
}

std::vector<TResource> ResourcesOf(HMODULE Module) {
    std::vector<TResource> Out;
    TWalk Walk{Module, &Out, 0, {}};
    EnumResourceTypesW(Module, &OnType, reinterpret_cast<LONG_PTR>(&Walk));
    return Out;
}

} // namespace

std::vector<TResource> ReadResources(const std::string& Path) {
    return ResourcesOf(LoadImageFile(win::WidePath(Path), Path).get());
}

std::vector<TResource> ReadResources(int Fd, const std::string& Path) {
    // The file the handle has open, whatever its name has become since.
    return ResourcesOf(LoadImageFile(win::PathOfHandle(win::HandleOf(Fd), Path), Path).get());
}

std::optional<std::vector<uint8_t>> FindResource(const std::string& Path, uint16_t Type,
                                                 const TResName& Name,
                                                 std::optional<uint16_t> Lang) {
    return FindResource(ReadResources(Path), Type, Name, Lang);
}

std::optional<std::vector<uint8_t>> FindSelfResource(uint16_t Type, const TResName& Name) {
    const HMODULE Self = GetModuleHandleW(nullptr);
    std::wstring Text;
    const HRSRC Found = FindResourceW(Self, CallName(Name, Text), MAKEINTRESOURCEW(Type));
    const HGLOBAL Loaded = Found != nullptr ? LoadResource(Self, Found) : nullptr;
    const auto* Data =
        static_cast<const uint8_t*>(Loaded != nullptr ? LockResource(Loaded) : nullptr);
    if (Data == nullptr) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(Data, Data + SizeofResource(Self, Found));
}

} // namespace plat
