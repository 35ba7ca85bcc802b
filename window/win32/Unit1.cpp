#include "Unit1.h"

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>

#include <cstring>
#include <iterator>
#include <memory>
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
LOGFONTW MessageFont(UINT dpi) {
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
    return font;
}

int Scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The texts `control` must show whole: a date field each value of its
// spinner's range, as the spinner writes it; any other control its text.
std::vector<std::wstring> TextsToShow(const brimtick::FormLayout& layout,
                                      const brimtick::ControlLayout& control) {
    if (control.kind != "edit" || !control.change) return {Wide(control.text)};
    const auto& spinner =
        layout.Control(control.id - brimtick::kFirstDateField + brimtick::kFirstSpinner);
    std::vector<std::wstring> texts;
    for (int value = spinner.min; value <= spinner.max; ++value)
        texts.push_back(std::to_wstring(value));
    return texts;
}

// Whether each of `texts` shows whole in `control` (of `kind`) in the font
// it has: within its client area, with an edit's margins, a button's edge,
// a label's word wrapping.
bool ShowsWhole(HWND control, const std::string& kind, bool wrap,
                const std::vector<std::wstring>& texts) {
    RECT client{};
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    HGDIOBJ before =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    int width = client.right, height = client.bottom;
    if (kind == "edit") {
        // The caret after the last character is kept in view too: a field
        // without room for it scrolls its first character out of sight.
        constexpr int kCaretRoom = 3;
        const auto margins = static_cast<DWORD>(SendMessageW(control, EM_GETMARGINS, 0, 0));
        width -= LOWORD(margins) + HIWORD(margins) + kCaretRoom;
    } else if (kind == "button") {
        // The frame and the focus rectangle inside it.
        width -= 4 * GetSystemMetrics(SM_CXEDGE);
        height -= 2 * GetSystemMetrics(SM_CYEDGE);
    }
    bool fits = metrics.tmHeight <= height;
    for (const std::wstring& text : texts) {
        RECT need{0, 0, width, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                  DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
        fits = fits && need.right <= width && need.bottom <= height;
    }
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return fits;
}

// The note IDs the ID field offers, as the system's completion asks for
// them. The list is shared with the copies the system makes, and replaced
// whenever the field takes the focus.
class NoteIdStrings : public IEnumString {
  public:
    explicit NoteIdStrings(std::shared_ptr<std::vector<std::wstring>> ids) : ids_(std::move(ids)) {}
    virtual ~NoteIdStrings() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IEnumString)) {
            *out = static_cast<IEnumString*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
        ULONG done = 0;
        for (; done < count && at_ < ids_->size(); ++done, ++at_) {
            const std::wstring& id = (*ids_)[at_];
            const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
            out[done] = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (out[done] == nullptr) break;
            std::memcpy(out[done], id.c_str(), bytes);
        }
        if (fetched != nullptr) *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        at_ = std::min<std::size_t>(ids_->size(), at_ + count);
        return at_ < ids_->size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumString** out) override {
        auto* copy = new NoteIdStrings(ids_);
        copy->at_ = at_;
        *out = copy;
        return S_OK;
    }

  private:
    std::shared_ptr<std::vector<std::wstring>> ids_;
    std::size_t at_ = 0;
    ULONG references_ = 1;
};

// The spinner's key for a key pressed in its field: the up-down control
// itself takes only Up and Down.
std::optional<brimtick::SpinKey> SpinKeyOf(WPARAM key) {
    switch (key) {
        case VK_PRIOR:
            return brimtick::SpinKey::kPageUp;
        case VK_NEXT:
            return brimtick::SpinKey::kPageDown;
        case VK_HOME:
            return brimtick::SpinKey::kHome;
        case VK_END:
            return brimtick::SpinKey::kEnd;
        default:
            return std::nullopt;
    }
}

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
    for (HFONT font : fonts_) DeleteObject(font);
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
        // The system names a field by the label just before it: each field
        // gets one, unseen, with its name ("Year", ...). The screen reader
        // reads the annotations of Describe first, where the system has them.
        if (control->kind == "edit" &&
            CreateWindowExW(0, L"STATIC", Wide(brimtick::AccessibleName(control->id)).c_str(),
                            WS_CHILD | SS_LEFT, 0, 0, 0, 0, handle_,
                            reinterpret_cast<HMENU>(INT_PTR{-1}), instance, nullptr) == nullptr)
            throw brimtick::Error("cannot create the name of the control " + control->name);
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
            // SS_NOTIFY: the mouse over a label reaches its tip.
            style |= SS_NOTIFY | (control->wrap ? SS_LEFT : SS_LEFTNOWORDWRAP);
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
    Describe();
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
    for (int i = 0; i < brimtick::kDateFieldCount; ++i) {
        const UINT_PTR spinner = static_cast<UINT_PTR>(brimtick::kFirstSpinner + i);
        const auto self = reinterpret_cast<DWORD_PTR>(this);
        SetWindowSubclass(GetDlgItem(handle_, brimtick::kFirstDateField + i), SpinnerKeys, spinner,
                          self);
        SetWindowSubclass(GetDlgItem(handle_, static_cast<int>(spinner)), SpinnerKeys, spinner,
                          self);
    }
    loaded_ = true;
}

LRESULT CALLBACK TForm1::SpinnerKeys(HWND control, UINT message, WPARAM w, LPARAM l,
                                     UINT_PTR spinner, DWORD_PTR self) {
    auto* form = reinterpret_cast<TForm1*>(self);
    HWND updown = GetDlgItem(form->handle_, static_cast<int>(spinner));
    if (message == WM_KEYDOWN) {
        if (const auto key = SpinKeyOf(w)) {
            form->Move(updown, *key);
            return 0;
        }
    } else if (message == WM_MOUSEWHEEL) {
        // One step a notch; a touchpad's small turns add up to one.
        form->wheel_ += GET_WHEEL_DELTA_WPARAM(w);
        for (; form->wheel_ >= WHEEL_DELTA; form->wheel_ -= WHEEL_DELTA)
            form->Move(updown, brimtick::SpinKey::kUp);
        for (; form->wheel_ <= -WHEEL_DELTA; form->wheel_ += WHEEL_DELTA)
            form->Move(updown, brimtick::SpinKey::kDown);
        return 0;
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, SpinnerKeys, spinner);
    }
    return DefSubclassProc(control, message, w, l);
}

void TForm1::Move(HWND updown, brimtick::SpinKey key) {
    int low = 0, high = 0;
    SendMessageW(updown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                 reinterpret_cast<LPARAM>(&high));
    const int position = static_cast<int>(SendMessageW(updown, UDM_GETPOS32, 0, 0));
    const int target = brimtick::SpinTarget(position, low, high, key);
    // At a bound nothing changes: no new text, no change event.
    if (target != position) SendMessageW(updown, UDM_SETPOS32, 0, static_cast<LPARAM>(target));
}

void TForm1::Describe() {
    // Annotations, where the system's accessibility layer keeps them (Wine's
    // does not; it reads the unseen labels): the name, and for a date field
    // its range, since the system's text proxy has no range to give.
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services))))
        return;
    for (const auto& control : layout_.controls) {
        const std::string name = brimtick::AccessibleName(control.id);
        if (name.empty()) continue;
        HWND child = GetDlgItem(handle_, control.id);
        services->SetHwndPropStr(child, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_NAME, Wide(name).c_str());
        if (control.kind != "edit" || !control.change) continue;
        const auto& spinner =
            layout_.Control(control.id - brimtick::kFirstDateField + brimtick::kFirstSpinner);
        const std::string range =
            std::to_string(spinner.min) + " to " + std::to_string(spinner.max);
        services->SetHwndPropStr(child, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_DESCRIPTION, Wide(range).c_str());
    }
    services->Release();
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
    std::vector<HFONT> fonts;
    const LOGFONTW message_font = MessageFont(dpi);
    fonts.push_back(CreateFontIndirectW(&message_font));
    for (const auto& control : layout_.controls) {
        HWND child = GetDlgItem(handle_, control.id);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.front()), TRUE);
        if (control.kind != "updown") Fit(child, control, message_font, fonts);
    }
    for (HFONT font : fonts_) DeleteObject(font);
    fonts_ = std::move(fonts);
}

void TForm1::Fit(HWND child, const brimtick::ControlLayout& control, const LOGFONTW& font,
                 std::vector<HFONT>& fonts) {
    const std::vector<std::wstring> texts = TextsToShow(layout_, control);
    const auto fits = [&] { return ShowsWhole(child, control.kind, control.wrap, texts); };
    if (fits()) return;
    // A wider font, or a higher DPI than the layout was drawn at: a field
    // gives up its margins first, then anything takes a smaller font.
    // Nothing scrolls: a field that scrolled would show part of a date.
    if (control.kind == "edit") {
        SendMessageW(child, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
        if (fits()) return;
    }
    LOGFONTW smaller = font;
    HFONT made = nullptr;
    smaller.lfHeight = brimtick::FittingFontHeight(font.lfHeight, [&](int height) {
        if (made != nullptr) DeleteObject(made);
        smaller.lfHeight = height;
        made = CreateFontIndirectW(&smaller);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
        if (control.kind == "edit")
            SendMessageW(child, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
        return fits();
    });
    InvalidateRect(child, nullptr, TRUE);
    if (made != nullptr) fonts.push_back(made);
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
        case WM_DROPFILES:
            TApplication::Guard(handle_, [this, w] { Dropped(reinterpret_cast<HDROP>(w)); });
            return 0;
        case WM_TIMER:
            if (w != kTellTimer) break;
            KillTimer(handle_, kTellTimer);
            SendMessageW(told_, TTM_TRACKACTIVATE, FALSE, 0);
            return 0;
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
            if (id == brimtick::kNoteIdField && code == EN_SETFOCUS && offered_)
                TApplication::Guard(handle_, [this] { OfferNoteIds(); });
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
    CreateTips();
    OfferNoteIds();
    // A note's file dropped on the window names its note.
    DragAcceptFiles(handle_, TRUE);
}

HWND TForm1::MakeTip(HWND tool, UINT flags, const std::wstring& text) {
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tip == nullptr) throw brimtick::Error("cannot create a tip");
    TTTOOLINFOW tool_info{};
    tool_info.cbSize = sizeof tool_info;
    tool_info.uFlags = flags | TTF_IDISHWND;
    tool_info.hwnd = handle_;
    tool_info.uId = reinterpret_cast<UINT_PTR>(tool);
    tool_info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_info));
    // Long paths wrap instead of running off the screen.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 600);
    return tip;
}

void TForm1::OfferNoteIds() {
    if (!offered_) {
        offered_ = std::make_shared<std::vector<std::wstring>>();
        // The system's own completion list under the field; none where the
        // system has none, which costs only the offer.
        IAutoComplete2* complete = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_AutoComplete, nullptr, CLSCTX_INPROC_SERVER,
                                       __uuidof(IAutoComplete2),
                                       reinterpret_cast<void**>(&complete)))) {
            auto* strings = new NoteIdStrings(offered_);
            if (SUCCEEDED(complete->Init(Edit7, strings, nullptr, nullptr)))
                complete->SetOptions(ACO_AUTOSUGGEST | ACO_UPDOWNKEYDROPSLIST);
            strings->Release();
            complete->Release();
        }
    }
    offered_->clear();
    for (const std::string& id : brimtick::CompletionIds(paths_)) offered_->push_back(Wide(id));
}

void TForm1::Dropped(HDROP drop) {
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    const UINT got = DragQueryFileW(drop, 0, path.data(), length + 1);
    DragFinish(drop);
    if (got == 0) return;
    path.resize(got);
    const std::string id =
        brimtick::NoteIdOfFile(brimtick::Utf16ToUtf8(std::u16string(path.begin(), path.end())));
    SetWindowTextW(Edit7, Wide(id).c_str());
    SetFocus(Edit7);
}

void TForm1::CreateTips() {
    // The folder the window works on, over the ID label.
    MakeTip(Label6, TTF_SUBCLASS, Wide(brimtick::FolderText(paths_)));
    // What a Set wrote, shown under the ID field (Tell), where the next
    // note is typed, and over no button.
    told_ = MakeTip(Edit7, TTF_TRACK | TTF_ABSOLUTE, L"");
}

void TForm1::Tell(const std::string& what) {
    const std::wstring text = Wide(what);
    TTTOOLINFOW tool_info{};
    tool_info.cbSize = sizeof tool_info;
    tool_info.hwnd = handle_;
    tool_info.uId = reinterpret_cast<UINT_PTR>(Edit7);
    tool_info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(told_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool_info));
    RECT field{};
    GetWindowRect(Edit7, &field);
    SendMessageW(told_, TTM_TRACKPOSITION, 0, MAKELPARAM(field.left, field.bottom));
    // Showing it is what a screen reader hears (the system's show event).
    SendMessageW(told_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool_info));
    SetTimer(handle_, kTellTimer, kTellTime, nullptr);
}

void TForm1::Button2Click() { SendMessageW(handle_, WM_CLOSE, 0, 0); }

void TForm1::EditChange() { EnableWindow(Button4, TRUE); }

void TForm1::Inform(const std::string& text) {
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
