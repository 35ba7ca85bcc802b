#include "form_logic.h"

namespace brimtick {

void RunSet(const DateTimeFields& fields, const std::string& note_id, const NotePaths& paths) {
    const CreationRecord record = BuildCreationRecord(fields);
    const std::string key = BuildCreationKey(fields);
    WriteCreation(paths, record, key, note_id);
}

std::string FailureText(const std::exception& failure) {
    std::string message = failure.what();
    if (message.empty() || message.back() != '.') message += '.';
    return message + "\n\n" + kFailureWarning;
}

std::string FailureTitle(const std::string& executable_path) {
    std::string name = executable_path.substr(DirectoryPart(executable_path).size());
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace brimtick
