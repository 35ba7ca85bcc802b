/*
 * Turns the layout text into a FormLayout and refuses text that would leave the window incomplete.
 * ParseFormLayout cuts the text into lines and Words cuts a line into words: eight fixed ones,
 * then settings for Setting. Identify matches the control against the table of known controls and
 * gives it its ID. Once the lines are read, the whole is checked for a form, the known controls
 * and a tab order. Failures leave as Error, with the line number where one line is to blame. The
 * lookups return references and pointers into the layout, which has to outlive them.
 */
#include "form_layout.h"

#include <algorithm>
#include <charconv>

#include "error.h"

namespace brimtick {

namespace {

[[noreturn]] void Fail(int line, const std::string& what) {
    throw Error("layout line " + std::to_string(line) + ": " + what);
}

// Each control the windows know: its name in the layout, the kind it must
// be and what it is for. The one place in the code that names them.
struct KnownControl {
    std::string_view name, kind;
    int id;
};
// The offsets matter: the field and the spinner with the same offset belong together, which
// Identify and AccessibleName count on. ParseFormLayout demands a line for each entry, so a new
// entry here needs a line in the layout as well.
constexpr KnownControl kKnownControls[] = {
    {"Button2", "button", kExitButton},       {"Button4", "button", kSetButton},
    {"Edit7", "edit", kNoteIdField},          {"Edit1", "edit", kFirstDateField},
    {"Edit2", "edit", kFirstDateField + 1},   {"Edit3", "edit", kFirstDateField + 2},
    {"Edit4", "edit", kFirstDateField + 3},   {"Edit5", "edit", kFirstDateField + 4},
    {"Edit6", "edit", kFirstDateField + 5},   {"UpDown1", "updown", kFirstSpinner},
    {"UpDown2", "updown", kFirstSpinner + 1}, {"UpDown3", "updown", kFirstSpinner + 2},
    {"UpDown4", "updown", kFirstSpinner + 3}, {"UpDown5", "updown", kFirstSpinner + 4},
    {"UpDown6", "updown", kFirstSpinner + 5}, {"Label1", "label", kFirstLabel},
    {"Label2", "label", kFirstLabel + 1},     {"Label3", "label", kFirstLabel + 2},
    {"Label4", "label", kFirstLabel + 3},     {"Label5", "label", kFirstLabel + 4},
    {"Label6", "label", kFirstLabel + 5},
};

const KnownControl* KnownById(int id) {
    for (const auto& known : kKnownControls) {
        if (known.id == id) return &known;
    }
    return nullptr;
}

// Gives `control` its ID, or fails on `line` for a control the windows
// cannot place in their work.
void Identify(ControlLayout& control, const FormLayout& layout, int line) {
    const auto* known = std::find_if(std::begin(kKnownControls), std::end(kKnownControls),
                                     [&](const KnownControl& k) { return k.name == control.name; });
    if (known == std::end(kKnownControls)) Fail(line, "unknown control " + control.name);
    if (known->kind != control.kind)
        Fail(line, control.name + " must be of kind " + std::string(known->kind) + ", not " +
                       control.kind);
    for (const auto& earlier : layout.controls) {
        if (earlier.name == control.name) Fail(line, control.name + " appears twice");
    }
    control.id = known->id;
    if (control.kind == "updown") {
        // UpDown3 has ID 111; 111 - 109 + 103 = 105 is Edit3, the one partner it may have. The
        // table has a field for each spinner, so the lookup does not give null.
        const std::string_view field =
            KnownById(control.id - kFirstSpinner + kFirstDateField)->name;
        if (control.partner != field)
            Fail(line, control.name + " must step " + std::string(field) + ", not \"" +
                           control.partner + "\"");
    }
}

// The words of a line; a text in double quotes is one word, quotes removed.
std::vector<std::string> Words(std::string_view line, int number) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        // A # starts a comment only where a word would start: a#b stays one word, and a # inside
        // quotes is text.
        if (at == std::string_view::npos || line[at] == '#') return words;
        if (line[at] == '"') {
            const std::size_t end = line.find('"', at + 1);
            if (end == std::string_view::npos) Fail(number, "unended text");
            // Two quotes with nothing between them make an empty word, which still counts as one
            // of the eight.
            words.emplace_back(line.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
            words.emplace_back(line.substr(at, end - at));
            at = end;
        }
    }
}

int Number(const std::string& word, int line) {
    int value = 0;
    // from_chars takes a minus sign but no plus and no leading space. It stops without an error at
    // the first character that does not fit, so the end is compared too: "12px" would otherwise
    // pass as 12. An empty word and a value too big for int come back as errors.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        Fail(line, "\"" + word + "\" is not a number");
    return value;
}

void Setting(ControlLayout& control, const std::string& word, int line) {
    const auto equals = word.find('=');
    // Without an equals sign, find gives npos and substr(0, npos) is the whole word. A bare "min"
    // then has an empty value, which Number refuses.
    const std::string name = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (name == "readonly") {
        control.read_only = true;
    } else if (name == "maxlength") {
        control.max_length = Number(value, line);
    } else if (name == "right") {
        control.align_right = true;
    } else if (name == "change") {
        control.change = true;
    } else if (name == "wrap") {
        control.wrap = true;
    } else if (name == "partner") {
        control.partner = value;
    } else if (name == "min") {
        control.min = Number(value, line);
    } else if (name == "max") {
        control.max = Number(value, line);
    } else if (name == "position") {
        control.position = Number(value, line);
    } else if (name == "nothousands") {
        control.thousands = false;
    } else {
        Fail(line, "unknown setting " + word);
    }
}

}  // namespace

std::string AccessibleName(int id) {
    static constexpr const char* kDateParts[kDateFieldCount] = {"Year", "Month",  "Day",
                                                                "Hour", "Minute", "Second"};
    // IDs 105 and 111 both give "Day": a field and its spinner share a name.
    if (id >= kFirstDateField && id < kFirstDateField + kDateFieldCount)
        return kDateParts[id - kFirstDateField];
    if (id >= kFirstSpinner && id < kFirstSpinner + kDateFieldCount)
        return kDateParts[id - kFirstSpinner];
    switch (id) {
        case kExitButton:
            return "Exit";
        case kSetButton:
            return "Set";
        case kNoteIdField:
            return "Note ID";
        default:
            return "";
    }
}

const ControlLayout& FormLayout::Find(std::string_view name) const {
    for (const auto& control : controls) {
        if (control.name == name) return control;
    }
    throw Error("the layout has no control " + std::string(name));
}

const ControlLayout& FormLayout::Control(int id) const {
    for (const auto& control : controls) {
        if (control.id == id) return control;
    }
    throw Error("the layout has no control " + std::to_string(id));
}

std::vector<const ControlLayout*> FormLayout::TabOrder() const {
    std::vector<const ControlLayout*> order;
    for (const auto& control : controls) {
        if (control.tab) order.push_back(&control);
    }
    // Stable, so that controls with the same tab number keep their creation order. Only controls
    // with a tab were collected, which makes the dereference valid.
    std::stable_sort(
        order.begin(), order.end(),
        [](const ControlLayout* a, const ControlLayout* b) { return *a->tab < *b->tab; });
    return order;
}

FormLayout ParseFormLayout(std::string_view text) {
    FormLayout layout;
    bool has_form = false;
    int number = 0;
    // The bound includes text.size(), so a final newline yields one more, empty line, which is
    // skipped; without one, the last line moves at to size + 1 and the loop stops. The count goes
    // up in the loop header, so skipped lines still count.
    for (std::size_t at = 0; at <= text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto words = Words(text.substr(at, end - at), number + 1);
        at = end + 1;
        if (words.empty()) continue;
        const int line = number + 1;
        if (words.size() < 8)
            Fail(line, "expected kind, name, left, top, width, height, tab and text");
        ControlLayout control;
        control.kind = words[0];
        control.name = words[1];
        control.left = Number(words[2], line);
        control.top = Number(words[3], line);
        control.width = Number(words[4], line);
        control.height = Number(words[5], line);
        // A dash leaves the tab unset, and TabOrder passes over such a control.
        if (words[6] != "-") control.tab = Number(words[6], line);
        control.text = words[7];
        for (std::size_t i = 8; i < words.size(); ++i) Setting(control, words[i], line);
        static constexpr std::string_view kKinds[] = {"button", "edit", "updown", "label"};
        if (control.kind == "form") {
            layout.form = control;
            has_form = true;
        } else if (std::find(std::begin(kKinds), std::end(kKinds), control.kind) !=
                   std::end(kKinds)) {
            // After the settings, because it checks the partner they set, and before push_back, or
            // the control would be found as its own duplicate.
            Identify(control, layout, line);
            layout.controls.push_back(control);
        } else {
            Fail(line, "unknown kind " + control.kind);
        }
    }
    if (!has_form) throw Error("the layout has no form line");
    // Identify has ruled out duplicates and unknown names, so after this loop each known control
    // is there exactly once and Control finds it.
    for (const auto& known : kKnownControls) {
        const bool found = std::any_of(layout.controls.begin(), layout.controls.end(),
                                       [&](const ControlLayout& c) { return c.id == known.id; });
        if (!found) throw Error("the layout has no line for " + std::string(known.name));
    }
    if (layout.TabOrder().empty()) throw Error("the layout gives no control a tab order");
    return layout;
}

}  // namespace brimtick
