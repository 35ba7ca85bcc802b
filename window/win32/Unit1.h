#pragma once

// The main window on the platform's own controls (Win32 and comctl32 6):
// six read-only fields stepped by up-down controls, the note ID, Set and
// Exit, laid out from the TFORM1 resource and scaled to the window's DPI.

#include <windows.h>

#include <exception>
#include <string>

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
    void Tell(const std::string& text) override;
    void EmptyNoteId() override;
    void DisableSet() override;
    void HoldInput() override;
    void Paint() override;
    void GiveInputBack() override;
    void CreateControls();
    // The members, each the control of the job it stands for.
    void BindMembers();
    // Places every control and sets the font for `dpi` (96 is the layout's own).
    void Scale(UINT dpi);

    const brimtick::FormLayout& layout_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    bool loaded_ = false;          // change events count only once the fields are filled
    HWND focus_before_ = nullptr;  // where the focus was when the window was left
    std::exception_ptr failure_;   // why WM_CREATE refused the window
    HWND focus_before_wait_ = nullptr;
    // The files Set writes, fixed by FormCreate and kept for the run.
    brimtick::NotePaths paths_;
};
