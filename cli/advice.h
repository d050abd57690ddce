#pragma once
// The lines `tivaro` adds when something did not work as asked: one wording
// for a missing answer in every command, the hint that follows it, and the
// warning for a text that a unit will report differently. Pure, any thread.

#include <QString>
#include <string>

namespace tivaro::cli {

// "no answer from 198.18.1.10 within 1000 ms"; `from` names who was asked.
std::string NoAnswerText(const std::string& from, int waitMs);

// The one line after a missing answer: where replies go and what checks it.
extern const char* const kReplyHint;

// "no answer to the switch ..." with the note that the request went out and
// units may have moved all the same.
std::string SwitchNoAnswerText(const std::string& subnet, int waitMs);

// A warning for a text with characters at or below the blank inside it (the
// dialog trims only its ends): a unit reports such a text without them.
// "" for any other text.
std::string BlankWarning(const std::string& name, const QString& text);

}  // namespace tivaro::cli
