#pragma once

// The main window on the platform's own controls (Win32 and comctl32 6):
// six read-only fields stepped by up-down controls, the note ID, Set and
// Exit, laid out from the TFORM1 resource and scaled to the window's DPI.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "creation_writer.h"
#include "form_layout.h"
#include "form_logic.h"

class TForm1 : private brimtick::SetWindow {
  public:
    // Creates the window from `layout` (hidden until Show()). Throws what
    // stopped the window's creation: it then never appears.
    explicit TForm1(const brimtick::FormLayout& layout);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void Show(int show_command);
    HWND Handle() const { return handle_; }

    HWND Button2 = nullptr;
    HWND Button4 = nullptr;
    HWND Edit1 = nullptr;
    HWND Edit2 = nullptr;
    HWND Edit3 = nullptr;
    HWND Edit4 = nullptr;
    HWND Edit5 = nullptr;
    HWND Edit6 = nullptr;
    HWND Edit7 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    HWND Label6 = nullptr;
    HWND UpDown1 = nullptr;
    HWND UpDown2 = nullptr;
    HWND UpDown3 = nullptr;
    HWND UpDown4 = nullptr;
    HWND UpDown5 = nullptr;
    HWND UpDown6 = nullptr;

    void Button2Click();
    void Button4Click();
    void EditChange();
    void FormCreate();

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    // WM_CREATE's work; throws for a window that cannot be set up.
    void Create();
    // WM_COMMAND from the control `id` (none: `from` is nullptr), `code` its notification.
    void Command(int id, int code, HWND from);
    // Enter, which the event loop sends as IDOK: in the ID field it runs Set,
    // while Set is enabled.
    void Enter();
    bool Ask(const std::string& question) override;
    void Inform(const std::string& text) override;
    void EmptyNoteId() override;
    void DisableSet() override;
    void Tell(const std::string& what) override;
    // The tips: the folder on the ID label, and Tell's by Set.
    void CreateTips();
    // The notes the ID field offers to complete, read afresh.
    void OfferNoteIds();
    // A note's file dropped on the window: its ID into the ID field.
    void Dropped(HDROP drop);
    HWND MakeTip(HWND tool, UINT flags, const std::wstring& text);
    void HoldInput() override;
    void Paint() override;
    void GiveInputBack() override;
    void CreateControls();
    // Page Up, Page Down, Home and End in a date field, and the mouse wheel
    // over it or its spinner, move the spinner `spinner` (its ID).
    static LRESULT CALLBACK SpinnerKeys(HWND control, UINT message, WPARAM w, LPARAM l,
                                        UINT_PTR spinner, DWORD_PTR self);
    // Moves the up-down control as `key` says, stopping at its bounds.
    void Move(HWND updown, brimtick::SpinKey key);
    // The members, each the control of the job it stands for.
    void BindMembers();
    // What a screen reader hears of each control.
    void Describe();
    // Places every control and sets the font for `dpi` (96 is the layout's own).
    void Scale(UINT dpi);
    // Gives `child` a smaller font than `font` (kept in `fonts`), or its
    // field narrower margins, where its text would not show whole.
    void Fit(HWND child, const brimtick::ControlLayout& control, const LOGFONTW& font,
             std::vector<HFONT>& fonts);

    const brimtick::FormLayout& layout_;
    HWND handle_ = nullptr;
    std::vector<HFONT> fonts_;     // the message font first, then any smaller one a control needed
    bool loaded_ = false;          // change events count only once the fields are filled
    HWND focus_before_ = nullptr;  // where the focus was when the window was left
    std::exception_ptr failure_;   // why WM_CREATE refused the window
    HWND focus_before_wait_ = nullptr;
    HWND told_ = nullptr;                                 // Tell's tip
    std::shared_ptr<std::vector<std::wstring>> offered_;  // what the ID field offers
    static constexpr UINT_PTR kTellTimer = 1;
    static constexpr UINT kTellTime = 8000;  // milliseconds Tell's tip stays
    int wheel_ = 0;                          // the wheel's turn not yet stepped
    // The files Set writes, fixed by FormCreate and kept for the run.
    brimtick::NotePaths paths_;
};
