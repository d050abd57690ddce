/*
 * Switches every unit to the subnet in the three octet fields. After a confirmation it clears the
 * unit list, broadcasts the request to the broadcast port and logs it. Replies are logged with the
 * subnet the fields show at that moment.
 */
#include "UnitMain/subnet_switch.h"

#include "core/subnet_text.h"
#include "protocol/messages.h"

namespace tivaro {

QString SubnetText(const ManagerWindowState& state) {
    return tivaro::SubnetText(state.SpinEdit3.Value(), state.SpinEdit4.Value(), state.SpinEdit5.Value());
}

void RunSubnetSwitch(ManagerWindowState& state, Confirmation& confirmation, DatagramSender& sender) {
    // The fields cannot change while the question is open, so one reading
    // serves the question, the request and the log entry.
    const std::int32_t a = state.SpinEdit3.Value();
    const std::int32_t b = state.SpinEdit4.Value();
    const std::int32_t c = state.SpinEdit5.Value();
    const QString subnet = SubnetText(state);
    // If the user declines, nothing is cleared, sent or logged.
    if (!confirmation.Confirm(SubnetQuestion(subnet))) return;
    state.ClearUnits();
    const Bytes request = BuildSubnetSwitchRequest(a, b, c);
    const auto port = state.Broadcast_Port.Value();
    // The broadcast port's model is limited to 0..65535, so the narrowing keeps the value.
    sender.SendFromNewSocket("255.255.255.255", static_cast<std::uint16_t>(port), request);
    state.ADD_LOG(QStringLiteral("localhost"), QString::number(port), QStringLiteral("SET ALL TO ") + subnet);
}

void HandleSubnetSwitchReply(ManagerWindowState& state, const QString& peerIP, std::uint16_t port) {
    // The text comes from the current fields, not from the reply's content.
    state.ADD_LOG(peerIP, QString::number(port), SwitchReplyText(SubnetText(state)));
}

}  // namespace tivaro
