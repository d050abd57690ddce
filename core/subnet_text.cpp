/*
 * Formats the subnet switch texts: a segment built from three numbers, then wrapped into the
 * question and the reply.
 */
#include "core/subnet_text.h"

using namespace Qt::StringLiterals;

namespace tivaro {

QString SubnetText(std::int32_t a, std::int32_t b, std::int32_t c) {
    // Example: 192, 168, 1 gives "192.168.1.XXX".
    return u"%1.%2.%3.XXX"_s.arg(a).arg(b).arg(c);
}

QString SubnetQuestion(const QString& subnet) { return u"All Units in same Subnet %1 ?"_s.arg(subnet); }

QString SwitchReplyText(const QString& subnet) { return u"SWITCH TO "_s + subnet; }

}  // namespace tivaro
