// The Windows window, in this process under Wine: what a screen reader
// finds of each control through the system's accessibility layer (oleacc),
// and what each date field shows with the font it is given.

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Unit1.h"
#include "form_layout.h"
#include "utf.h"

namespace {

const brimtick::FormLayout& Layout() {
    static const brimtick::FormLayout layout = [] {
        HRSRC found = FindResourceW(nullptr, L"TFORM1", MAKEINTRESOURCEW(10));
        HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
        return brimtick::ParseFormLayout(std::string_view(
            static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)));
    }();
    return layout;
}

std::string Utf8(BSTR text) {
    if (text == nullptr) return "(none)";
    const std::wstring wide(text, SysStringLen(text));
    SysFreeString(text);
    return brimtick::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

struct Heard {
    std::string name, value, description;
    long role = 0, state = 0;
};

// What a screen reader asks of the control: its client object's name,
// value, description, role and state.
Heard Hear(HWND control) {
    IAccessible* access = nullptr;
    Heard heard;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&access))))
        return heard;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    heard.name = SUCCEEDED(access->get_accName(self, &text)) ? Utf8(text) : "(failed)";
    text = nullptr;
    heard.value = SUCCEEDED(access->get_accValue(self, &text)) ? Utf8(text) : "(failed)";
    text = nullptr;
    heard.description =
        SUCCEEDED(access->get_accDescription(self, &text)) ? Utf8(text) : "(failed)";
    VARIANT out{};
    if (SUCCEEDED(access->get_accRole(self, &out)) && out.vt == VT_I4) heard.role = out.lVal;
    VariantInit(&out);
    if (SUCCEEDED(access->get_accState(self, &out)) && out.vt == VT_I4) heard.state = out.lVal;
    access->Release();
    return heard;
}

class Win32Window : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
        InitCommonControlsEx(&controls);
        form_ = std::make_unique<TForm1>(Layout());
        form_->Show(SW_SHOWNORMAL);
    }
    void TearDown() override {
        form_.reset();
        CoUninitialize();
    }
    HWND Item(int id) const { return GetDlgItem(form_->Handle(), id); }

    std::unique_ptr<TForm1> form_;
};

TEST_F(Win32Window, EachControlHasItsName) {
    struct Case {
        int id;
        const char* name;
    };
    const Case cases[] = {
        {brimtick::kFirstDateField, "Year"},       {brimtick::kFirstDateField + 1, "Month"},
        {brimtick::kFirstDateField + 2, "Day"},    {brimtick::kFirstDateField + 3, "Hour"},
        {brimtick::kFirstDateField + 4, "Minute"}, {brimtick::kFirstDateField + 5, "Second"},
        {brimtick::kNoteIdField, "Note ID"},       {brimtick::kSetButton, "Set"},
        {brimtick::kExitButton, "Exit"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hear(Item(c.id)).name, c.name);
    EXPECT_EQ(Hear(form_->Handle()).name, "Brimtick");
}

// The date fields are read-only text with their value; the ID is not
// read-only. A step is heard as the new value.
TEST_F(Win32Window, DateFieldsAreReadOnlyWithTheirValue) {
    const char* values[] = {"2010", "6", "15", "12", "30", "0"};
    for (int i = 0; i < brimtick::kDateFieldCount; ++i) {
        const Heard heard = Hear(Item(brimtick::kFirstDateField + i));
        EXPECT_EQ(heard.value, values[i]);
        EXPECT_NE(heard.state & STATE_SYSTEM_READONLY, 0) << values[i];
    }
    EXPECT_EQ(Hear(Item(brimtick::kNoteIdField)).state & STATE_SYSTEM_READONLY, 0);
    SendMessageW(Item(brimtick::kFirstDateField + 4), WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_EQ(Hear(Item(brimtick::kFirstDateField + 4)).value, "45");
}

}  // namespace

namespace {

std::wstring TextOf(HWND control) {
    wchar_t text[64] = {};
    GetWindowTextW(control, text, 64);
    return text;
}

// Page Up, Page Down, Home, End and the wheel move a spinner; at a bound
// nothing changes, and Set stays as it was.
TEST_F(Win32Window, SpinnerKeysAndWheel) {
    struct Case {
        int field;  // 0 year ... 5 second
        int start;
        UINT message;
        WPARAM w;
        const wchar_t* text;
        bool changed;
    };
    const WPARAM up = MAKEWPARAM(0, WHEEL_DELTA);
    const WPARAM down = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
    const Case cases[] = {
        {4, 30, WM_KEYDOWN, VK_PRIOR, L"45", true},
        {4, 50, WM_KEYDOWN, VK_PRIOR, L"59", true},
        {4, 59, WM_KEYDOWN, VK_PRIOR, L"59", false},
        {3, 12, WM_KEYDOWN, VK_NEXT, L"6", true},
        {0, 2010, WM_KEYDOWN, VK_PRIOR, L"2014", true},
        {2, 15, WM_KEYDOWN, VK_HOME, L"1", true},
        {2, 15, WM_KEYDOWN, VK_END, L"31", true},
        {0, 2015, WM_KEYDOWN, VK_END, L"2015", false},
        {5, 0, WM_KEYDOWN, VK_HOME, L"0", false},
        {1, 6, WM_MOUSEWHEEL, up, L"7", true},
        {1, 6, WM_MOUSEWHEEL, down, L"5", true},
        {1, 12, WM_MOUSEWHEEL, up, L"12", false},
    };
    for (const Case& c : cases) {
        HWND field = Item(brimtick::kFirstDateField + c.field);
        HWND spinner = Item(brimtick::kFirstSpinner + c.field);
        SendMessageW(spinner, UDM_SETPOS32, 0, c.start);
        EnableWindow(Item(brimtick::kSetButton), FALSE);
        SendMessageW(field, c.message, c.w, 0);
        EXPECT_EQ(TextOf(field), c.text) << c.field << " from " << c.start;
        EXPECT_EQ(IsWindowEnabled(Item(brimtick::kSetButton)) != 0, c.changed)
            << c.field << " from " << c.start;
    }
    // The wheel over the spinner itself.
    SendMessageW(Item(brimtick::kFirstSpinner + 1), UDM_SETPOS32, 0, 6);
    SendMessageW(Item(brimtick::kFirstSpinner + 1), WM_MOUSEWHEEL, up, 0);
    EXPECT_EQ(TextOf(Item(brimtick::kFirstDateField + 1)), L"7");
}

}  // namespace

namespace {

// Every value of every date field shows whole, also once the focus has
// passed through it (which scrolls a field whose text does not fit), and
// every label and button shows its whole text: at whatever DPI and dialog
// font the prefix has (tests/windows/fit_test.sh sets them).
TEST_F(Win32Window, EveryTextShowsWhole) {
    for (const auto& control : Layout().controls) {
        HWND child = Item(control.id);
        RECT client{};
        GetClientRect(child, &client);
        HDC dc = GetDC(child);
        HGDIOBJ before =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
        if (control.kind == "edit" && control.change) {
            const auto& spinner =
                Layout().Control(control.id - brimtick::kFirstDateField + brimtick::kFirstSpinner);
            for (int value = spinner.min; value <= spinner.max; ++value) {
                SendMessageW(Item(spinner.id), UDM_SETPOS32, 0, value);
                // As Tab enters it: focused, its text selected, the caret
                // at the end.
                SetFocus(Item(brimtick::kNoteIdField));
                SetFocus(child);
                SendMessageW(child, EM_SETSEL, 0, -1);
                const std::wstring text = std::to_wstring(value);
                EXPECT_EQ(SendMessageW(child, EM_GETFIRSTVISIBLELINE, 0, 0), 0)
                    << control.name << " at " << value << ": the first character is hidden";
                const auto at =
                    static_cast<DWORD>(SendMessageW(child, EM_POSFROMCHAR, text.size() - 1, 0));
                SIZE last{};
                GetTextExtentPoint32W(dc, &text.back(), 1, &last);
                EXPECT_LE(static_cast<short>(LOWORD(at)) + last.cx, client.right)
                    << control.name << " at " << value << ": the last character is cut";
            }
        } else if (control.kind == "label" || control.kind == "button") {
            const std::wstring text(control.text.begin(), control.text.end());
            RECT need{0, 0, client.right, 0};
            DrawTextW(dc, text.c_str(), -1, &need,
                      DT_CALCRECT | DT_NOPREFIX | (control.wrap ? DT_WORDBREAK : DT_SINGLELINE));
            EXPECT_LE(need.right, client.right) << control.name << " is cut at the right";
            EXPECT_LE(need.bottom, client.bottom) << control.name << " is cut at the bottom";
        }
        SelectObject(dc, before);
        ReleaseDC(child, dc);
    }
}

// At 96 DPI with the default dialog font every control keeps the message
// font: the window looks as laid out (only where the test's environment
// says the prefix is so).
TEST_F(Win32Window, DefaultFontKept) {
    if (GetEnvironmentVariableW(L"BRIMTICK_DEFAULT_LOOK", nullptr, 0) == 0)
        GTEST_SKIP() << "not at 96 DPI with the default font";
    const auto font = SendMessageW(Item(brimtick::kExitButton), WM_GETFONT, 0, 0);
    for (const auto& control : Layout().controls) {
        if (control.kind == "updown") continue;
        EXPECT_EQ(SendMessageW(Item(control.id), WM_GETFONT, 0, 0), font) << control.name;
    }
}

}  // namespace

namespace {

// The text of the tip that has `tool` (a control), and whether it shows.
std::pair<std::string, bool> TipOf(HWND tool) {
    struct Search {
        HWND tool;
        std::pair<std::string, bool> found;
    } search{tool, {"(no tip)", false}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, 64);
            if (std::wstring(class_name) != TOOLTIPS_CLASSW) return TRUE;
            wchar_t text[1024] = {};
            TTTOOLINFOW info{};
            info.cbSize = sizeof info;
            if (!SendMessageW(window, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&info)) ||
                info.uId != reinterpret_cast<UINT_PTR>(s->tool))
                return TRUE;
            info.lpszText = text;
            SendMessageW(window, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&info));
            const std::wstring wide(text);
            s->found = {brimtick::Utf16ToUtf8(std::u16string(wide.begin(), wide.end())),
                        IsWindowVisible(window) != 0};
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string Folder() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder.erase(folder.find_last_of(L"\\/"));
    return brimtick::Utf16ToUtf8(std::u16string(folder.begin(), folder.end()));
}

// After a write a tip under the ID field says what was written and where; the ID
// label's tip names the folder all along.
TEST_F(Win32Window, TellsWhatItWroteAndWhere) {
    EXPECT_EQ(TipOf(form_->Label6).first, "Notes folder: " + Folder());
    EXPECT_FALSE(TipOf(form_->Edit7).second);
    const std::string side = Folder() + "\\creations.pn";
    form_->Button4Click();
    const auto [told, shown] = TipOf(form_->Edit7);
    DeleteFileW(std::wstring(side.begin(), side.end()).c_str());
    EXPECT_EQ(told, "Wrote 2010-06-15 12:30:00 as 2010.06.15_12-30-00_creation in " + side + ".");
    EXPECT_TRUE(shown);
}

}  // namespace

namespace {

// A note's file dropped on the window, as the shell hands it over.
void Drop(HWND window, const std::wstring& path) {
    const std::size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(),
                (path.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

TEST_F(Win32Window, DroppedNotesFileGivesItsId) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\notes\\shopping.pnote", L"shopping"},
        {L"C:\\notes\\my.list.pnote", L"my.list"},
        {L"Z:\\tmp\\ideas", L"ideas"},
    };
    for (const auto& [file, id] : cases) {
        Drop(form_->Handle(), file);
        EXPECT_EQ(TextOf(Item(brimtick::kNoteIdField)), id);
        EXPECT_EQ(GetFocus(), Item(brimtick::kNoteIdField));
    }
}

// The ID field offers the notes of notes.pnid beside the program: typed
// into, it shows the system's list of those that begin so, case ignored.
TEST_F(Win32Window, OffersTheNotesToComplete) {
    const std::string notes = Folder() + "\\notes.pnid";
    const std::wstring wide_notes(notes.begin(), notes.end());
    HANDLE file =
        CreateFileW(wide_notes.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const char text[] = "[shopping]\r\n[ideas]\r\n[Shipping]\r\n";
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);
    HWND field = Item(brimtick::kNoteIdField);
    SetFocus(Item(brimtick::kExitButton));
    SetFocus(field);  // the list is read as the field takes the focus
    for (wchar_t c : std::wstring(L"sh")) SendMessageW(field, WM_CHAR, c, 0);
    // The system fills its list as the messages come.
    MSG message;
    for (int i = 0; i < 50; ++i) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    LRESULT offered = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM l) -> BOOL {
            if (!IsWindowVisible(window)) return TRUE;
            EnumChildWindows(
                window,
                [](HWND child, LPARAM list) -> BOOL {
                    wchar_t class_name[64] = {};
                    GetClassNameW(child, class_name, 64);
                    if (std::wstring(class_name) != L"ListBox") return TRUE;
                    // The system draws the items itself: only their number shows.
                    *reinterpret_cast<LRESULT*>(list) += SendMessageW(child, LB_GETCOUNT, 0, 0);
                    return TRUE;
                },
                l);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&offered));
    DeleteFileW(wide_notes.c_str());
    EXPECT_EQ(offered, 2);  // shopping and Shipping, not ideas
}

}  // namespace
