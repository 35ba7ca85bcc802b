#pragma once

// The layout of the main window, as resources/TForm1.layout holds it: the
// one description both windows (Qt and Win32) build their controls from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

// What each control of the window is for; the value is also its ID in the
// Windows program. The parser gives each name of the layout its ID, so a
// window asks for a control by what it does, never by its name. The date
// and time fields, and their spinners, run year, month, day, hour, minute,
// second.
enum ControlId : int {
    kExitButton = 100,
    kSetButton,
    kNoteIdField,
    kFirstDateField,
    kFirstSpinner = kFirstDateField + 6,
    kFirstLabel = kFirstSpinner + 6,  // the six labels, in their names' order
};
inline constexpr int kDateFieldCount = 6;
inline constexpr int kLabelCount = 6;

struct ControlLayout {
    std::string kind;                              // form, button, edit, updown, label
    std::string name;                              // Button2, Edit1, ...
    int id = 0;                                    // a ControlId; 0 for the form
    int left = 0, top = 0, width = 0, height = 0;  // pixels at 96 DPI
    std::optional<int> tab;                        // tab order; none for labels and the form
    std::string text;
    // Settings; each applies to the kinds it names.
    bool read_only = false;  // edit
    int max_length = 0;      // edit; 0: no limit
    bool align_right = false;
    bool change = false;  // edit: its change event is EditChange
    bool wrap = false;    // label: word-wrapped in its size
    std::string partner;  // updown: the edit it steps
    int min = 0, max = 100, position = 0;
    bool thousands = true;  // updown: digit groups in its partner
};

struct FormLayout {
    ControlLayout form;
    std::vector<ControlLayout> controls;  // in creation order

    // The control called `name`; throws Error when there is none.
    const ControlLayout& Find(std::string_view name) const;
    // The control that does `id`'s job; a parsed layout has each one.
    const ControlLayout& Control(int id) const;
    // The controls that take part in the tab order, in that order; the
    // first has the focus when the window opens.
    std::vector<const ControlLayout*> TabOrder() const;
};

// What a screen reader calls the control that does `id`'s job: "Year" to
// "Second" for the date and time fields and their spinners, "Note ID",
// "Set", "Exit"; empty for a label, which is read by its text. The
// layout's names (Edit1, ...) say nothing to a listener, and the labels
// beside the fields are only dots and colons.
std::string AccessibleName(int id);

// Parses the layout text. Throws Error naming the line for anything it
// does not understand, so that a broken layout never shows a half window:
// an unknown or repeated name, a control of the wrong kind for its name,
// a spinner stepping another field than its own. A control the windows
// need and the layout lacks, or a layout with no tab order, is an Error
// too.
FormLayout ParseFormLayout(std::string_view text);

}  // namespace brimtick
