// Looks at the running Windows program from outside, as the tests' eyes
// under Wine (another process, so only what the system shows of it).
//
//   probe layout EXE DPI     every control of the open window against the
//                            layout in EXE's TFORM1 resource, scaled to DPI;
//                            prints "N passed, M failed"
//   probe state              the field texts, the ID, Set's state and the
//                            focus: "2010 6 15 12 30 0|ID|set=1|focus=Button2"
//   probe client             the window's client size: "511 111"
//   probe point NAME [up|down]
//                            where to click on the control NAME of the open
//                            window, in layout pixels at 96 DPI: its centre,
//                            or that of its upper or lower half (a spinner's
//                            arrows): "461 35"
//   probe box TITLE          the dialog box titled exactly TITLE: "owner=TForm1"
//                            when the window owns it, "owner=none" when
//                            nothing does, "absent" when there is no such box
//   probe box-text TITLE     the message of that box, as it shows it
//   probe read FILE SECTION KEY
//                            what the platform's reader finds there
//                            (GetPrivateProfileStructW, 16 bytes): hex or FAIL

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "form_layout.h"
#include "utf.h"

namespace {

int passed = 0, failed = 0;

template <class T>
void Expect(const std::string& what, const T& actual, const T& expected) {
    if (actual == expected) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED: %s: is %s, expected %s\n", what.c_str(), std::to_string(actual).c_str(),
                std::to_string(expected).c_str());
}

void Expect(const std::string& what, const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED: %s: is \"%s\", expected \"%s\"\n", what.c_str(), actual.c_str(),
                expected.c_str());
}

std::string Utf8(const std::wstring& text) {
    return brimtick::Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// Asked of the control itself: the text the system keeps for a window of
// another process is only the one it was created with.
std::string Text(HWND window) {
    wchar_t text[512] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &length);
    return Utf8(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    std::string out = Utf8(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

HWND FindForm() {
    for (int tries = 0; tries < 200; ++tries) {
        if (HWND form = FindWindowW(L"TForm1", nullptr)) return form;
        Sleep(50);
    }
    std::printf("FAILED: no window of class TForm1\n");
    std::exit(1);
}

HWND Control(HWND form, const brimtick::FormLayout& layout, const std::string& name) {
    return GetDlgItem(form, layout.Find(name).id);
}

brimtick::FormLayout LayoutOf(const std::wstring& exe) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC found = module ? FindResourceW(module, L"TFORM1", MAKEINTRESOURCEW(10)) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    if (loaded == nullptr) {
        std::printf("FAILED: no TFORM1 resource in the program\n");
        std::exit(1);
    }
    return brimtick::ParseFormLayout(std::string_view(
        static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)));
}

int Scaled(int pixels, int dpi) { return MulDiv(pixels, dpi, 96); }

int Layout(const std::wstring& exe, int dpi) {
    const brimtick::FormLayout layout = LayoutOf(exe);
    HWND form = FindForm();
    Sleep(300);  // let it finish placing itself
    RECT client{}, frame{};
    GetClientRect(form, &client);
    GetWindowRect(form, &frame);
    Expect("client width", static_cast<int>(client.right), Scaled(layout.form.width, dpi));
    Expect("client height", static_cast<int>(client.bottom), Scaled(layout.form.height, dpi));
    Expect("window left", static_cast<int>(frame.left), layout.form.left);
    Expect("window top", static_cast<int>(frame.top), layout.form.top);
    Expect("caption", Text(form), layout.form.text);
    const LONG form_style = GetWindowLongW(form, GWL_STYLE);
    Expect("fixed size (no sizing frame)", (form_style & WS_THICKFRAME) != 0, false);

    for (const auto& control : layout.controls) {
        const std::string& name = control.name;
        HWND child = Control(form, layout, name);
        if (child == nullptr) {
            Expect(name + " exists", false, true);
            continue;
        }
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
        Expect(name + " left", static_cast<int>(rect.left), Scaled(control.left, dpi));
        Expect(name + " top", static_cast<int>(rect.top), Scaled(control.top, dpi));
        Expect(name + " width", static_cast<int>(rect.right - rect.left),
               Scaled(control.width, dpi));
        Expect(name + " height", static_cast<int>(rect.bottom - rect.top),
               Scaled(control.height, dpi));
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        Expect(name + " visible", (style & WS_VISIBLE) != 0, true);
        const bool tab_stop = control.kind == "button" || control.kind == "edit";
        Expect(name + " tab stop", (style & WS_TABSTOP) != 0, tab_stop);
        if (control.kind != "updown") Expect(name + " text", Text(child), control.text);
        if (control.kind == "button") {
            Expect(name + " class", ClassOf(child), std::string("button"));
            Expect(name + " enabled", IsWindowEnabled(child) != 0, true);
        } else if (control.kind == "edit") {
            Expect(name + " class", ClassOf(child), std::string("edit"));
            Expect(name + " read-only", (style & ES_READONLY) != 0, control.read_only);
            Expect(name + " right-aligned", (style & ES_RIGHT) != 0, control.align_right);
            const auto limit = SendMessageW(child, EM_GETLIMITTEXT, 0, 0);
            if (control.max_length > 0)
                Expect(name + " length limit", static_cast<int>(limit), control.max_length);
            else
                Expect(name + " no length limit", limit >= 30000, true);
        } else if (control.kind == "updown") {
            Expect(name + " class", ClassOf(child), std::string("msctls_updown32"));
            Expect(name + " fills its partner", (style & UDS_SETBUDDYINT) != 0, true);
            Expect(name + " arrow keys", (style & UDS_ARROWKEYS) != 0, true);
            Expect(name + " no wrap", (style & UDS_WRAP) != 0, false);
            Expect(name + " thousands", (style & UDS_NOTHOUSANDS) == 0, control.thousands);
            // The 16-bit form: the 32-bit one answers through pointers,
            // which mean nothing in another process.
            const auto range = static_cast<DWORD>(SendMessageW(child, UDM_GETRANGE, 0, 0));
            Expect(name + " min", static_cast<int>(static_cast<short>(HIWORD(range))), control.min);
            Expect(name + " max", static_cast<int>(static_cast<short>(LOWORD(range))), control.max);
            Expect(name + " position", static_cast<int>(SendMessageW(child, UDM_GETPOS32, 0, 0)),
                   control.position);
            Expect(name + " partner",
                   reinterpret_cast<HWND>(SendMessageW(child, UDM_GETBUDDY, 0, 0)) ==
                       Control(form, layout, control.partner),
                   true);
        } else {
            Expect(name + " class", ClassOf(child), std::string("static"));
            Expect(name + " word-wrapped", (style & SS_TYPEMASK) == SS_LEFT, control.wrap);
        }
    }
    // Tab visits the tab stops in the layout's tab order, and comes round again.
    std::vector<const brimtick::ControlLayout*> stops;
    for (const auto* control : layout.TabOrder()) {
        if (control->kind == "button" || control->kind == "edit") stops.push_back(control);
    }
    HWND at = Control(form, layout, stops.front()->name);
    for (std::size_t i = 1; i <= stops.size(); ++i) {
        at = GetNextDlgTabItem(form, at, FALSE);
        Expect("Tab after " + stops[i - 1]->name,
               at == Control(form, layout, stops[i % stops.size()]->name), true);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// The layout of the program that shows the window.
brimtick::FormLayout RunningLayout() {
    wchar_t exe[MAX_PATH] = {};
    DWORD process = 0;
    GetWindowThreadProcessId(FindForm(), &process);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameW(handle, 0, exe, &size);
    CloseHandle(handle);
    return LayoutOf(exe);
}

int State() {
    const brimtick::FormLayout layout = RunningLayout();
    HWND form = FindForm();
    std::string out;
    for (int i = 0; i < brimtick::kDateFieldCount; ++i)
        out += (i == 0 ? "" : " ") + Text(GetDlgItem(form, brimtick::kFirstDateField + i));
    out += "|" + Text(GetDlgItem(form, brimtick::kNoteIdField));
    out += std::string("|set=") +
           (IsWindowEnabled(GetDlgItem(form, brimtick::kSetButton)) ? "1" : "0");
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &thread);
    std::string focus = "none";
    for (const auto& control : layout.controls) {
        if (thread.hwndFocus != nullptr && thread.hwndFocus == Control(form, layout, control.name))
            focus = control.name;
    }
    std::printf("%s|focus=%s\n", out.c_str(), focus.c_str());
    return 0;
}

int Point(const std::string& name, const std::wstring& part) {
    if (part != L"" && part != L"up" && part != L"down") {
        std::printf("FAILED: no part \"%s\" of a control\n", Utf8(part).c_str());
        return 2;
    }
    const brimtick::FormLayout layout = RunningLayout();
    const auto found = std::find_if(layout.controls.begin(), layout.controls.end(),
                                    [&](const auto& control) { return control.name == name; });
    if (found == layout.controls.end()) {
        std::printf("FAILED: no control %s in the layout\n", name.c_str());
        return 1;
    }
    const brimtick::ControlLayout& control = *found;
    const int quarters = part == L"up" ? 1 : part == L"down" ? 3 : 2;
    std::printf("%d %d\n", control.left + control.width / 2,
                control.top + control.height * quarters / 4);
    return 0;
}

// A dialog box is a top-level window of the dialog class; FindWindow would
// match its title without regard to case, and so find the main window too.
HWND FindBox(const std::wstring& title) {
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search{title};
    EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            wchar_t name[256] = {}, class_name[64] = {};
            GetWindowTextW(window, name, 256);
            GetClassNameW(window, class_name, 64);
            if (!IsWindowVisible(window) || name != s->title ||
                std::wstring(class_name) != L"#32770")
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int Box(const std::wstring& title) {
    const HWND box = FindBox(title);
    if (box == nullptr) {
        std::printf("absent\n");
        return 0;
    }
    const HWND owner = GetWindow(box, GW_OWNER);
    std::printf("owner=%s\n", owner == nullptr                           ? "none"
                              : owner == FindWindowW(L"TForm1", nullptr) ? "TForm1"
                                                                         : "other");
    return 0;
}

// The message of the box titled `title`: the texts of its static controls
// (the icon's is empty), with its line breaks.
int BoxText(const std::wstring& title) {
    const HWND box = FindBox(title);
    if (box == nullptr) {
        std::printf("absent\n");
        return 0;
    }
    std::string text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM l) -> BOOL {
            if (ClassOf(child) == "static") *reinterpret_cast<std::string*>(l) += Text(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    std::printf("%s\n", text.c_str());
    return 0;
}

int Read(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
    unsigned char bytes[16] = {};
    if (!GetPrivateProfileStructW(section.c_str(), key.c_str(), bytes, sizeof bytes,
                                  file.c_str())) {
        std::printf("FAIL\n");
        return 0;
    }
    for (unsigned char b : bytes) std::printf("%02X", b);
    std::printf("\n");
    return 0;
}

// Holds FILE as another program may, opened without sharing it; says
// "held", then lets go after MS milliseconds.
int Hold(const std::wstring& file, int ms) {
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("FAIL %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(ms));
    CloseHandle(held);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"layout" && argc == 4) return Layout(argv[2], _wtoi(argv[3]));
    if (command == L"state" && argc == 2) return State();
    if (command == L"client" && argc == 2) {
        RECT client{};
        GetClientRect(FindForm(), &client);
        std::printf("%ld %ld\n", client.right, client.bottom);
        return 0;
    }
    if (command == L"point" && (argc == 3 || argc == 4))
        return Point(Utf8(argv[2]), argc == 4 ? argv[3] : L"");
    if (command == L"box" && argc == 3) return Box(argv[2]);
    if (command == L"box-text" && argc == 3) return BoxText(argv[2]);
    if (command == L"read" && argc == 5) return Read(argv[2], argv[3], argv[4]);
    if (command == L"hold" && argc == 4) return Hold(argv[2], _wtoi(argv[3]));
    std::fprintf(stderr,
                 "usage: probe layout EXE DPI | state | client | point NAME [up|down] | box TITLE "
                 "| box-text TITLE | read "
                 "FILE SECTION KEY | hold FILE MS\n");
    return 2;
}
