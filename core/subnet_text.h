#pragma once
// The texts of the switch into one network segment, the same in the manager
// window and in `tivaro switch`: the segment "a.b.c.XXX", the question asked
// before the broadcast and the line that stands for a unit's reply. Pure
// functions, any thread.

#include <QString>
#include <cstdint>

namespace tivaro {

// "a.b.c.XXX", each number in decimal as given (the manager's fields may hold
// values outside an octet; they show as they are).
QString SubnetText(std::int32_t a, std::int32_t b, std::int32_t c);

// "All Units in same Subnet a.b.c.XXX ?"
QString SubnetQuestion(const QString& subnet);

// "SWITCH TO a.b.c.XXX": a unit's reply to the switch.
QString SwitchReplyText(const QString& subnet);

}  // namespace tivaro
