#include "form_layout.h"

#include <algorithm>
#include <charconv>

#include "error.h"

namespace brimtick {

namespace {

// The words of a line; a text in double quotes is one word, quotes removed.
std::vector<std::string> Words(std::string_view line, int number) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos || line[at] == '#') return words;
        if (line[at] == '"') {
            const std::size_t end = line.find('"', at + 1);
            if (end == std::string_view::npos)
                throw Error("layout line " + std::to_string(number) + ": unended text");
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
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw Error("layout line " + std::to_string(line) + ": \"" + word + "\" is not a number");
    return value;
}

void Setting(ControlLayout& control, const std::string& word, int line) {
    const auto equals = word.find('=');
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
        throw Error("layout line " + std::to_string(line) + ": unknown setting " + word);
    }
}

}  // namespace

const ControlLayout& FormLayout::Find(std::string_view name) const {
    for (const auto& control : controls) {
        if (control.name == name) return control;
    }
    throw Error("the layout has no control " + std::string(name));
}

std::vector<const ControlLayout*> FormLayout::TabOrder() const {
    std::vector<const ControlLayout*> order;
    for (const auto& control : controls) {
        if (control.tab) order.push_back(&control);
    }
    std::stable_sort(
        order.begin(), order.end(),
        [](const ControlLayout* a, const ControlLayout* b) { return *a->tab < *b->tab; });
    return order;
}

FormLayout ParseFormLayout(std::string_view text) {
    FormLayout layout;
    bool has_form = false;
    int number = 0;
    for (std::size_t at = 0; at <= text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto words = Words(text.substr(at, end - at), number + 1);
        at = end + 1;
        if (words.empty()) continue;
        const int line = number + 1;
        if (words.size() < 8)
            throw Error("layout line " + std::to_string(line) +
                        ": expected kind, name, left, top, "
                        "width, height, tab and text");
        ControlLayout control;
        control.kind = words[0];
        control.name = words[1];
        control.left = Number(words[2], line);
        control.top = Number(words[3], line);
        control.width = Number(words[4], line);
        control.height = Number(words[5], line);
        if (words[6] != "-") control.tab = Number(words[6], line);
        control.text = words[7];
        for (std::size_t i = 8; i < words.size(); ++i) Setting(control, words[i], line);
        static constexpr std::string_view kKinds[] = {"button", "edit", "updown", "label"};
        if (control.kind == "form") {
            layout.form = control;
            has_form = true;
        } else if (std::find(std::begin(kKinds), std::end(kKinds), control.kind) !=
                   std::end(kKinds)) {
            layout.controls.push_back(control);
        } else {
            throw Error("layout line " + std::to_string(line) + ": unknown kind " + control.kind);
        }
    }
    if (!has_form) throw Error("the layout has no form line");
    for (const auto& control : layout.controls) {
        if (control.kind == "updown") layout.Find(control.partner);
    }
    return layout;
}

}  // namespace brimtick
