/*
 * Builds the messages `tivaro` prints. NoAnswerText gives the base wording, and SwitchNoAnswerText
 * wraps it with the note on the switch. BlankWarning compares the CollectTrim result with a copy
 * that has every character at or below U+0020 removed.
 */
#include "cli/advice.h"

#include <algorithm>

#include "core/setup_fields.h"

namespace tivaro::cli {

const char* const kReplyHint =
    "hint: replies come to UDP port 22223, which a host firewall may drop; 'tivaro doctor' checks";

std::string NoAnswerText(const std::string& from, int waitMs) {
    return "no answer from " + from + " within " + std::to_string(waitMs) + " ms";
}

std::string SwitchNoAnswerText(const std::string& subnet, int waitMs) {
    return NoAnswerText("any unit to the switch to " + subnet, waitMs) +
           "; the request was sent, so units may have moved to " + subnet;
}

// Warns only when inner blanks or control characters would be dropped: "a b" is reported as "ab"
// and gets a warning, while "ab" returns "".
std::string BlankWarning(const std::string& name, const QString& text) {
    const QString kept = CollectTrim(text);
    QString reported;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(reported),
                 [](QChar c) { return c.unicode() > 0x20; });
    if (reported == kept) return {};
    return name + ": the unit will report '" + kept.toStdString() + "' without its blanks, as '" +
           reported.toStdString() + "'";
}

}  // namespace tivaro::cli
