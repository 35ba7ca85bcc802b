#pragma once

// The main window on the platform's own controls (Win32 and comctl32 6):
// six read-only fields stepped by up-down controls, the note ID, Set and
// Exit, laid out from the TFORM1 resource and scaled to the window's DPI.

#include <windows.h>

#include <string>

#include "form_layout.h"
#include "profile_file.h"

// The files the window writes, fixed when it is created and kept for the run.
extern std::string CreationsFilePath;
extern std::string NotesFilePath;

class TForm1 {
  public:
    // Creates the window from `layout` (hidden until Show()).
    explicit TForm1(const brimtick::FormLayout& layout);
    ~TForm1();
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
    HWND& Member(const std::string& name);
    // Enter, which the event loop sends as IDOK: in the ID field it runs Set,
    // while Set is enabled.
    void Enter();
    // Yes or No, No the default and Escape's answer.
    bool Ask(const std::string& question);
    void CreateControls();
    // Places every control and sets the font for `dpi` (96 is the layout's own).
    void Scale(UINT dpi);
    // While a Set waits for another writer: the window keeps painting but
    // takes no input, and gets it back (with its focus) when the Set ends.
    brimtick::LockWait Waiting();
    void EndWaiting();

    const brimtick::FormLayout& layout_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    bool loaded_ = false;          // change events count only once the fields are filled
    HWND focus_before_ = nullptr;  // where the focus was when the window was left
    HWND focus_before_wait_ = nullptr;
    bool waiting_ = false;
};

// The one window of the program.
extern TForm1* Form1;
