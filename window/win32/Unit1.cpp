#include "Unit1.h"

#include <commctrl.h>

#include <iterator>
#include <optional>

#include "Application.h"
#include "creation_writer.h"
#include "error.h"
#include "form_dpi.h"
#include "form_logic.h"
#include "utf.h"

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::wstring Wide(const std::string& utf8) {
    const auto wide = brimtick::Utf8ToUtf16(utf8);
    return wide ? std::wstring(wide->begin(), wide->end()) : std::wstring();
}

std::string Text(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return brimtick::Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// The DPI functions are newer than the oldest Windows the program runs on:
// each is looked up at run time, and brimtick::ChooseDpi takes the most
// precise answer there is.
template <class F>
F* UserFunction(const char* name) {
    return reinterpret_cast<F*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Windows 8.1's per-monitor DPI; shcore.dll is not loaded by itself.
std::optional<unsigned> MonitorDpi(HWND window) {
    using GetDpiForMonitor = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
    static GetDpiForMonitor* const get = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore == nullptr ? nullptr
                                 : reinterpret_cast<GetDpiForMonitor*>(reinterpret_cast<void*>(
                                       GetProcAddress(shcore, "GetDpiForMonitor")));
    }();
    UINT x = 0, y = 0;
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (get == nullptr ||
        FAILED(get(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)))
        return std::nullopt;
    return y;
}

unsigned ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

UINT DpiOf(HWND window) {
    brimtick::DpiSources sources;
    if (auto* get = UserFunction<UINT WINAPI(HWND)>("GetDpiForWindow"))
        sources.window = get(window);
    sources.monitor = MonitorDpi(window);
    sources.system = ScreenDpi();
    return brimtick::ChooseDpi(sources);
}

RECT WindowRectFor(int client_width, int client_height, UINT dpi) {
    RECT rect{0, 0, client_width, client_height};
    if (auto* adjust = UserFunction<BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT)>(
            "AdjustWindowRectExForDpi")) {
        adjust(&rect, kStyle, FALSE, 0, dpi);
    } else {
        AdjustWindowRectEx(&rect, kStyle, FALSE, 0);
    }
    return rect;
}

// The system's message font, at `dpi`.
HFONT MessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    std::optional<int> for_dpi;
    auto* get =
        UserFunction<BOOL WINAPI(UINT, UINT, void*, UINT, UINT)>("SystemParametersInfoForDpi");
    if (get != nullptr && get(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        for_dpi = metrics.lfMessageFont.lfHeight;
    } else {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    }
    LOGFONTW& font = metrics.lfMessageFont;
    font.lfHeight = brimtick::MessageFontHeight(for_dpi, font.lfHeight, ScreenDpi(), dpi);
    return CreateFontIndirectW(&font);
}

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

}  // namespace

TForm1::TForm1(const brimtick::FormLayout& layout) : layout_(layout) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, L"MAINICON");
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);
    const auto& form = layout_.form;
    const RECT frame = WindowRectFor(form.width, form.height, 96);
    CreateWindowExW(0, kClassName, Wide(form.text).c_str(), kStyle, form.left, form.top,
                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                    this);
    if (failure_) std::rethrow_exception(failure_);
    if (handle_ == nullptr) throw brimtick::Error("cannot create the window");
}

TForm1::~TForm1() {
    if (IsWindow(handle_)) DestroyWindow(handle_);
    if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::Show(int show_command) {
    ShowWindow(handle_, show_command);
    UpdateWindow(handle_);
    // The first control in tab order has the focus when the window opens.
    SetFocus(GetDlgItem(handle_, layout_.TabOrder().front()->id));
}

void TForm1::CreateControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Creation order is the order Tab visits: the tab order first, then the rest.
    std::vector<const brimtick::ControlLayout*> order = layout_.TabOrder();
    for (const auto& control : layout_.controls) {
        if (!control.tab) order.push_back(&control);
    }
    for (const brimtick::ControlLayout* control : order) {
        const wchar_t* window_class = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex_style = 0;
        if (control->kind == "button") {
            window_class = L"BUTTON";
            style |= WS_TABSTOP | BS_PUSHBUTTON;
        } else if (control->kind == "edit") {
            window_class = L"EDIT";
            ex_style = WS_EX_CLIENTEDGE;
            style |= WS_TABSTOP | ES_AUTOHSCROLL | (control->read_only ? ES_READONLY : 0) |
                     (control->align_right ? ES_RIGHT : ES_LEFT);
        } else if (control->kind == "updown") {
            window_class = UPDOWN_CLASSW;
            style |= UDS_SETBUDDYINT | UDS_ARROWKEYS | (control->thousands ? 0 : UDS_NOTHOUSANDS);
        } else {
            style |= control->wrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
        }
        HWND child =
            CreateWindowExW(ex_style, window_class, Wide(control->text).c_str(), style,
                            control->left, control->top, control->width, control->height, handle_,
                            reinterpret_cast<HMENU>(INT_PTR{control->id}), instance, nullptr);
        if (child == nullptr) throw brimtick::Error("cannot create the control " + control->name);
        if (control->kind == "edit" && control->max_length > 0)
            SendMessageW(child, EM_SETLIMITTEXT, static_cast<WPARAM>(control->max_length), 0);
    }
    BindMembers();
    // Joined once the whole layout is there; each fills its partner once.
    for (int i = 0; i < brimtick::kDateFieldCount; ++i) {
        const brimtick::ControlLayout& control = layout_.Control(brimtick::kFirstSpinner + i);
        HWND spinner = GetDlgItem(handle_, control.id);
        SendMessageW(spinner, UDM_SETBUDDY,
                     reinterpret_cast<WPARAM>(GetDlgItem(handle_, brimtick::kFirstDateField + i)),
                     0);
        SendMessageW(spinner, UDM_SETRANGE32, static_cast<WPARAM>(control.min),
                     static_cast<LPARAM>(control.max));
        SendMessageW(spinner, UDM_SETPOS32, 0, static_cast<LPARAM>(control.position));
    }
    loaded_ = true;
}

void TForm1::BindMembers() {
    const auto item = [this](int id) { return GetDlgItem(handle_, id); };
    Button2 = item(brimtick::kExitButton);
    Button4 = item(brimtick::kSetButton);
    Edit7 = item(brimtick::kNoteIdField);
    HWND* const fields[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
    HWND* const spinners[] = {&UpDown1, &UpDown2, &UpDown3, &UpDown4, &UpDown5, &UpDown6};
    for (int i = 0; i < brimtick::kDateFieldCount; ++i) {
        *fields[i] = item(brimtick::kFirstDateField + i);
        *spinners[i] = item(brimtick::kFirstSpinner + i);
    }
    HWND* const labels[] = {&Label1, &Label2, &Label3, &Label4, &Label5, &Label6};
    for (int i = 0; i < brimtick::kLabelCount; ++i) *labels[i] = item(brimtick::kFirstLabel + i);
}

void TForm1::Scale(UINT dpi) {
    for (const auto& control : layout_.controls) {
        MoveWindow(GetDlgItem(handle_, control.id), Scaled(control.left, dpi),
                   Scaled(control.top, dpi), Scaled(control.width, dpi),
                   Scaled(control.height, dpi), TRUE);
    }
    HFONT font = MessageFont(dpi);
    for (const auto& control : layout_.controls)
        SendMessageW(GetDlgItem(handle_, control.id), WM_SETFONT, reinterpret_cast<WPARAM>(font),
                     TRUE);
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
}

LRESULT CALLBACK TForm1::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(window, message, w, l);
    // No exception may cross the system's call: the handlers are guarded
    // each; this catches what set-up and drawing throw.
    try {
        return form->Handle(message, w, l);
    } catch (const std::exception& failure) {
        if (message == WM_CREATE) {
            form->failure_ = std::current_exception();
            return -1;  // the window is destroyed before it ever shows
        }
        TApplication::HandleException(failure, window);
        return 0;
    }
}

LRESULT TForm1::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CREATE:
            Create();
            return 0;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(l);
            Scale(HIWORD(w));
            SetWindowPos(handle_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_COMMAND:
            Command(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
            return 0;
        // Keeps the focus where it was when the window is left and entered again.
        case WM_ACTIVATE:
            if (LOWORD(w) == WA_INACTIVE) {
                focus_before_ = GetFocus();
            } else if (focus_before_ != nullptr && IsWindow(focus_before_)) {
                SetFocus(focus_before_);
                return 0;
            }
            break;
        case WM_CLOSE:
            DestroyWindow(handle_);
            return 0;
        case WM_DESTROY:
            // Not for a window WM_CREATE refused: the quit message would
            // close the box that reports why, before the user sees it.
            if (!failure_) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(handle_, message, w, l);
}

void TForm1::Create() {
    CreateControls();
    const UINT dpi = DpiOf(handle_);
    Scale(dpi);
    const RECT frame =
        WindowRectFor(Scaled(layout_.form.width, dpi), Scaled(layout_.form.height, dpi), dpi);
    SetWindowPos(handle_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    TApplication::Guard(handle_, [this] { FormCreate(); });
}

void TForm1::Command(int id, int code, HWND from) {
    // Enter, which the event loop sends as IDOK, comes from no control.
    if (id == IDOK && from == nullptr) return TApplication::Guard(handle_, [this] { Enter(); });
    if (from == nullptr) return;  // a menu or an accelerator: the window has neither
    switch (id) {
        case brimtick::kExitButton:
            if (code == BN_CLICKED) TApplication::Guard(handle_, [this] { Button2Click(); });
            break;
        case brimtick::kSetButton:
            if (code == BN_CLICKED) TApplication::Guard(handle_, [this] { Button4Click(); });
            break;
        default:
            if (code == EN_CHANGE && loaded_ && layout_.Control(id).change)
                TApplication::Guard(handle_, [this] { EditChange(); });
            break;
    }
}

bool TForm1::Ask(const std::string& question) {
    // A task dialog, since a message box with Yes and No ignores Escape. No
    // carries the ID Escape sends: Wine's task dialog ignores Escape unless a
    // button has it, whatever the flags say.
    const std::wstring text = Wide(question);
    const std::wstring title = Wide(layout_.form.text);
    const TASKDIALOG_BUTTON buttons[] = {{IDYES, L"&Yes"}, {IDCANCEL, L"&No"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = handle_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pButtons = buttons;
    config.cButtons = static_cast<UINT>(std::size(buttons));
    config.nDefaultButton = IDCANCEL;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = text.c_str();
    int button = IDCANCEL;
    if (FAILED(TaskDialogIndirect(&config, &button, nullptr, nullptr))) return false;
    return button == IDYES;
}

void TForm1::FormCreate() {
    paths_ = brimtick::SetupPaths(brimtick::ExecutablePath());
    SetWindowTextW(Edit7, L"");
}

void TForm1::Button2Click() { SendMessageW(handle_, WM_CLOSE, 0, 0); }

void TForm1::EditChange() { EnableWindow(Button4, TRUE); }

void TForm1::Tell(const std::string& text) {
    MessageBoxW(handle_, Wide(text).c_str(), Wide(layout_.form.text).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

void TForm1::Button4Click() {
    const brimtick::DateTimeFields fields{Text(Edit1), Text(Edit2), Text(Edit3),
                                          Text(Edit4), Text(Edit5), Text(Edit6)};
    brimtick::RunSetSequence(fields, Text(Edit7), paths_, *this);
}

void TForm1::EmptyNoteId() { SetWindowTextW(Edit7, L""); }

void TForm1::DisableSet() {
    // A disabled button cannot keep the focus, which would otherwise be lost
    // to the whole window: it goes to the ID, ready for the next note.
    if (GetFocus() == Button4) SetFocus(Edit7);
    EnableWindow(Button4, FALSE);
}

void TForm1::HoldInput() {
    focus_before_wait_ = GetFocus();
    EnableWindow(handle_, FALSE);
}

void TForm1::Paint() {
    // Paint messages only: input stays queued, so that no handler runs
    // inside this one. Messages sent by other programs are handled by
    // PeekMessageW itself, so the window does not count as hung.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&message);
}

void TForm1::GiveInputBack() {
    EnableWindow(handle_, TRUE);
    if (focus_before_wait_ != nullptr && IsWindow(focus_before_wait_)) SetFocus(focus_before_wait_);
}

void TForm1::Enter() {
    if (GetFocus() == Edit7 && IsWindowEnabled(Button4)) Button4Click();
}
