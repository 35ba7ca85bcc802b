#pragma once

// The layout of the main window, as resources/TForm1.layout holds it: the
// one description both windows (Qt and Win32) build their controls from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimtick {

struct ControlLayout {
    std::string kind;                              // form, button, edit, updown, label
    std::string name;                              // Button2, Edit1, ...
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

// Each control's ID in the Windows program: this plus its index among the
// layout's controls, so that tools can find a control from its line.
inline constexpr int kFirstControlId = 100;

struct FormLayout {
    ControlLayout form;
    std::vector<ControlLayout> controls;  // in creation order

    // The control called `name`; throws Error when there is none.
    const ControlLayout& Find(std::string_view name) const;
    // The controls that take part in the tab order, in that order.
    std::vector<const ControlLayout*> TabOrder() const;
};

// Parses the layout text. Throws Error naming the line for anything it
// does not understand, so that a broken layout never shows a half window.
FormLayout ParseFormLayout(std::string_view text);

}  // namespace brimtick
