// The Windows program: one window, laid out from the TFORM1 resource.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <objbase.h>

#include <string_view>

#include "Application.h"
#include "Unit1.h"
#include "error.h"
#include "form_layout.h"
#include "front_end.h"

namespace {

brimtick::FormLayout LoadLayout() {
    HRSRC found = FindResourceW(nullptr, L"TFORM1", MAKEINTRESOURCEW(10));  // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) throw brimtick::Error("the program has no window layout (TFORM1)");
    return brimtick::ParseFormLayout(
        std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, found)));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
    brimtick::LoadSystemLibrariesOnly();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    // The accessibility annotations are COM objects.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        static const brimtick::FormLayout layout = LoadLayout();
        // The one window, owned here.
        TForm1 Form1(layout);
        Form1.Show(show_command);
        const int code = TApplication::Run(Form1.Handle());
        if (SUCCEEDED(com)) CoUninitialize();
        return code;
    } catch (const std::exception& failure) {
        TApplication::HandleException(failure);
        return 1;
    }
}
