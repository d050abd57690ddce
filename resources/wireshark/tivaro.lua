-- Wireshark and tshark dissector for the TIVARO module protocol.
--
-- Every message is one UDP datagram that starts with an ASCII tag. tivaro and
-- tivaro-manager send their requests from a port the system chooses to a
-- module's command port (22222, or the port its discovery reply came from);
-- every reply goes to port 22223. The direction therefore follows from the
-- destination port: to the reply port it is a module's reply, otherwise a
-- request. Replies are told apart as the manager does: "GET" first, then
-- "BRCA", then "BRCX"; anything else the manager ignores.
--
-- The package installs this file into Wireshark's global Lua plugin folder
-- (tshark -G folders, "Global Lua Plugins"). Without the package:
--   tshark -X lua_script:tivaro.lua -r capture.pcapng -O tivaro
-- Display filters: tivaro, tivaro.message == 6, tivaro.ip == 198.18.1.10,
-- tivaro.mysql_server == "db", tivaro.malformed, ...

local tivaro = Proto("tivaro", "TIVARO module protocol")

local kDefaultCommandPort = 22222
local kDefaultReplyPort = 22223
-- The manager's listener drops longer datagrams whole.
local kReceiveLimit = 8192

local Kind = {
    DiscoveryRequest = 1,
    DiscoveryReply = 2,
    SubnetSwitchRequest = 3,
    SubnetSwitchReply = 4,
    SettingsRequest = 5,
    SettingsReply = 6,
    SettingsWrite = 7,
    DatabaseTest = 8,
    Unrecognised = 9,
}
local kKindNames = {
    [Kind.DiscoveryRequest] = "Discovery request",
    [Kind.DiscoveryReply] = "Discovery reply",
    [Kind.SubnetSwitchRequest] = "Subnet switch request",
    [Kind.SubnetSwitchReply] = "Subnet switch reply",
    [Kind.SettingsRequest] = "Settings request",
    [Kind.SettingsReply] = "Settings reply",
    [Kind.SettingsWrite] = "Settings write",
    [Kind.DatabaseTest] = "Database test request",
    [Kind.Unrecognised] = "Unrecognised",
}

local f = {
    message = ProtoField.uint8("tivaro.message", "Message", base.DEC, kKindNames),
    reply = ProtoField.bool("tivaro.reply", "From a module"),
    tag = ProtoField.string("tivaro.tag", "Tag"),
    segment = ProtoField.string("tivaro.segment", "Target segment"),
    octet1 = ProtoField.uint8("tivaro.segment.octet1", "First octet"),
    octet2 = ProtoField.uint8("tivaro.segment.octet2", "Second octet"),
    octet3 = ProtoField.uint8("tivaro.segment.octet3", "Third octet"),
    ip = ProtoField.ipv4("tivaro.ip", "IP address"),
    mask = ProtoField.ipv4("tivaro.mask", "Subnet mask"),
    gateway = ProtoField.ipv4("tivaro.gateway", "Gateway"),
    port_tx = ProtoField.uint16("tivaro.port_tx", "Port TX"),
    port_rx = ProtoField.uint16("tivaro.port_rx", "Port RX"),
    mysql_port = ProtoField.uint16("tivaro.mysql_port", "MySQL port"),
    mysql_server = ProtoField.string("tivaro.mysql_server", "MySQL server"),
    mysql_user = ProtoField.string("tivaro.mysql_user", "MySQL user"),
    mysql_password = ProtoField.string("tivaro.mysql_password", "MySQL password"),
    text_length = ProtoField.uint8("tivaro.text_length", "Length"),
    dhcp = ProtoField.uint8("tivaro.dhcp", "DHCP", base.DEC, { [0] = "off", [1] = "on" }),
    database_test = ProtoField.uint8("tivaro.database_test", "Database test", base.DEC,
        { [1] = "MY1 SELECT", [2] = "MY2 INSERT" }),
    trailing = ProtoField.bytes("tivaro.trailing", "Data after the message"),
    not_read = ProtoField.bytes("tivaro.not_read", "Data after the message (the manager does not read it)"),
    data = ProtoField.bytes("tivaro.data", "Data"),
}
tivaro.fields = f

local e = {
    malformed = ProtoExpert.new("tivaro.malformed", "Malformed TIVARO message",
        expert.group.MALFORMED, expert.severity.ERROR),
    extra = ProtoExpert.new("tivaro.extra", "Request longer than its layout",
        expert.group.PROTOCOL, expert.severity.WARN),
    blanks = ProtoExpert.new("tivaro.blanks", "Text holds bytes at or below 0x20",
        expert.group.PROTOCOL, expert.severity.NOTE),
    flag = ProtoExpert.new("tivaro.flag", "Flag neither 0 nor 1",
        expert.group.PROTOCOL, expert.severity.WARN),
    oversized = ProtoExpert.new("tivaro.oversized", "Reply the manager drops",
        expert.group.PROTOCOL, expert.severity.WARN),
    unrecognised = ProtoExpert.new("tivaro.unrecognised", "Datagram the manager ignores",
        expert.group.UNDECODED, expert.severity.NOTE),
    snapped = ProtoExpert.new("tivaro.snapped", "Capture holds only part of the datagram",
        expert.group.UNDECODED, expert.severity.WARN),
}
tivaro.experts = { e.malformed, e.extra, e.blanks, e.flag, e.oversized, e.unrecognised, e.snapped }

tivaro.prefs.command_port = Pref.uint("Command port", kDefaultCommandPort,
    "UDP port the modules take requests on")
tivaro.prefs.reply_port = Pref.uint("Reply port", kDefaultReplyPort,
    "UDP port every module reply goes to")

-- Texts travel as one byte per character, U+0000..U+00FF; Wireshark shows
-- UTF-8. (TvbRange:string(ENC_ISO_8859_1) cuts its result to the byte count.)
local function latin1ToUtf8(bytes)
    local chars = {}
    for i = 0, bytes:len() - 1 do
        local b = bytes:get_index(i)
        if b < 0x80 then
            chars[#chars + 1] = string.char(b)
        else
            chars[#chars + 1] = string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
        end
    end
    return table.concat(chars)
end

local function hasTag(tvb, tag)
    return tvb:len() >= #tag and tvb(0, #tag):string() == tag
end

-- Adds the IPv4 addresses, the three ports and the three texts of a settings
-- reply or write, from offset 3. Returns the offset after the last text, or
-- nil and the name of the field the datagram ends in.
local function addSettings(tvb, tree)
    local size = tvb:len()
    if size < 21 then return nil, "the addresses and ports (21 bytes)" end
    tree:add(f.ip, tvb(3, 4))
    tree:add(f.mask, tvb(7, 4))
    tree:add(f.gateway, tvb(11, 4))
    tree:add(f.port_tx, tvb(15, 2))
    tree:add(f.port_rx, tvb(17, 2))
    tree:add(f.mysql_port, tvb(19, 2))
    local offset = 21
    local texts = { { f.mysql_server, "the MySQL server" }, { f.mysql_user, "the MySQL user" },
        { f.mysql_password, "the MySQL password" } }
    for _, t in ipairs(texts) do
        local field, name = t[1], t[2]
        if offset >= size then return nil, name .. "'s length byte" end
        local n = tvb(offset, 1):uint()
        if offset + 1 + n > size then
            return nil, string.format("the end of %s (%d bytes announced, %d left)", name, n, size - offset - 1)
        end
        local raw = n > 0 and tvb(offset + 1, n):bytes() or ByteArray.new()
        local item = tree:add(field, tvb(offset, 1 + n), latin1ToUtf8(raw))
        item:add(f.text_length, tvb(offset, 1))
        if n > 0 then
            for i = 0, n - 1 do
                if raw:get_index(i) <= 0x20 then
                    item:add_proto_expert_info(e.blanks,
                        "Bytes at or below 0x20: the manager reads this text without them")
                    break
                end
            end
        end
        offset = offset + 1 + n
    end
    return offset
end

-- A datagram that ends early is malformed; one that the capture's snap length
-- cut is only decoded as far as it was captured.
local function markMalformed(tvb, tree, pinfo, what)
    if tvb:len() < tvb:reported_len() then
        tree:add_proto_expert_info(e.snapped, string.format("The capture holds %d of the datagram's %d bytes",
            tvb:len(), tvb:reported_len()))
        return
    end
    tree:add_proto_expert_info(e.malformed, what)
    pinfo.cols.info:append(" [Malformed]")
end

local function addAfter(tvb, tree, offset, isReply)
    if tvb:len() <= offset then return end
    if isReply then
        tree:add(f.not_read, tvb(offset))
    else
        tree:add(f.trailing, tvb(offset)):add_proto_expert_info(e.extra,
            string.format("%d bytes after the request's last field", tvb:len() - offset))
    end
end

local function settingsSummary(tvb, size)
    if size < 21 then return "" end
    return string.format(" ip=%s mask=%s gw=%s", tostring(tvb(3, 4):ipv4()), tostring(tvb(7, 4):ipv4()),
        tostring(tvb(11, 4):ipv4()))
end

-- What a datagram is, from its direction and its first bytes.
local function classify(tvb, isReply)
    if isReply then
        if hasTag(tvb, "GET") then return Kind.SettingsReply, "GET" end
        if hasTag(tvb, "BRCA") then return Kind.DiscoveryReply, "BRCA" end
        if hasTag(tvb, "BRCX") then return Kind.SubnetSwitchReply, "BRCX" end
        return Kind.Unrecognised
    end
    if hasTag(tvb, "BRCA") then return Kind.DiscoveryRequest, "BRCA" end
    if hasTag(tvb, "BRCX") then return Kind.SubnetSwitchRequest, "BRCX" end
    if hasTag(tvb, "GET") then return Kind.SettingsRequest, "GET" end
    if hasTag(tvb, "SET") then return Kind.SettingsWrite, "SET" end
    if hasTag(tvb, "MY1") or hasTag(tvb, "MY2") then return Kind.DatabaseTest, tvb(0, 3):string() end
    return Kind.Unrecognised
end

local function dissectSettings(tvb, pinfo, tree, kind)
    local size = tvb:len()
    local info = kKindNames[kind] .. settingsSummary(tvb, size)
    pinfo.cols.info:set(info)
    local offset, missing = addSettings(tvb, tree)
    if not offset then
        markMalformed(tvb, tree, pinfo, string.format("%s cut short after %d bytes: it ends before %s",
            kKindNames[kind], size, missing))
        return
    end
    if kind == Kind.SettingsWrite then
        if offset >= size then
            markMalformed(tvb, tree, pinfo, "Settings write cut short: it ends before the DHCP flag")
            return
        end
        local flag = tree:add(f.dhcp, tvb(offset, 1))
        if tvb(offset, 1):uint() > 1 then
            flag:add_proto_expert_info(e.flag, "The DHCP flag is 1 (on) or 0 (off)")
        end
        offset = offset + 1
    end
    addAfter(tvb, tree, offset, kind == Kind.SettingsReply)
end

local function dissect(tvb, pinfo, root)
    local size = tvb:len()
    if size == 0 then return 0 end
    local isReply = pinfo.dst_port == tivaro.prefs.reply_port
    local kind, tag = classify(tvb, isReply)
    pinfo.cols.protocol = "TIVARO"
    local tree = root:add(tivaro, tvb(), string.format("TIVARO module protocol, %s", kKindNames[kind]))
    tree:add(f.message, kind):set_generated()
    tree:add(f.reply, isReply):set_generated()
    if tag then tree:add(f.tag, tvb(0, #tag)) end
    pinfo.cols.info:set(kKindNames[kind])

    if kind == Kind.DiscoveryRequest or kind == Kind.SettingsRequest then
        addAfter(tvb, tree, #tag, false)
    elseif kind == Kind.DiscoveryReply or kind == Kind.SubnetSwitchReply then
        addAfter(tvb, tree, #tag, true)
    elseif kind == Kind.SubnetSwitchRequest then
        if size < 7 then
            markMalformed(tvb, tree, pinfo, string.format("Subnet switch request of %d bytes: it needs 7", size))
        else
            local segment = string.format("%d.%d.%d", tvb(4, 1):uint(), tvb(5, 1):uint(), tvb(6, 1):uint())
            local item = tree:add(f.segment, tvb(4, 3), segment)
            item:add(f.octet1, tvb(4, 1))
            item:add(f.octet2, tvb(5, 1))
            item:add(f.octet3, tvb(6, 1))
            pinfo.cols.info:set(string.format("Subnet switch request to %s.XXX", segment))
            addAfter(tvb, tree, 7, false)
        end
    elseif kind == Kind.SettingsReply or kind == Kind.SettingsWrite then
        dissectSettings(tvb, pinfo, tree, kind)
    elseif kind == Kind.DatabaseTest then
        tree:add(f.database_test, tvb(2, 1), tvb(2, 1):uint() - 0x30)
        pinfo.cols.info:set(tag == "MY1" and "Database test request MY1 SELECT" or
            "Database test request MY2 INSERT")
        addAfter(tvb, tree, 3, false)
    else
        tree:add(f.data, tvb())
        tree:add_proto_expert_info(e.unrecognised, isReply and
            "No reply the manager knows: it ignores this datagram" or "No request the modules know")
        pinfo.cols.info:set(string.format("Unrecognised %s (%d bytes)", isReply and "reply" or "request", size))
    end
    if isReply and tvb:reported_len() > kReceiveLimit then
        tree:add_proto_expert_info(e.oversized, string.format(
            "%d bytes: the manager drops datagrams over %d bytes whole", tvb:reported_len(), kReceiveLimit))
    end
    return size
end

function tivaro.dissector(tvb, pinfo, root)
    return dissect(tvb, pinfo, root)
end

-- A request to a module port other than the command port is found by its
-- exact shape: a known tag and the request's exact size.
local function looksLikeRequest(tvb)
    local size = tvb:len()
    if size == 3 then
        local tag = tvb(0, 3):string()
        return tag == "GET" or tag == "MY1" or tag == "MY2"
    end
    if size == 4 then return tvb(0, 4):string() == "BRCA" end
    if size == 7 then return tvb(0, 4):string() == "BRCX" end
    if size >= 25 and tvb(0, 3):string() == "SET" then
        local offset = 21
        for _ = 1, 3 do
            if offset >= size then return false end
            offset = offset + 1 + tvb(offset, 1):uint()
        end
        return offset + 1 == size
    end
    return false
end

tivaro:register_heuristic("udp", function(tvb, pinfo, root)
    if pinfo.dst_port == tivaro.prefs.reply_port or not looksLikeRequest(tvb) then return false end
    dissect(tvb, pinfo, root)
    return true
end)

local udpPorts = DissectorTable.get("udp.port")
local registered = {}
local function registerPorts()
    for _, port in ipairs(registered) do udpPorts:remove(port, tivaro) end
    registered = { tivaro.prefs.command_port, tivaro.prefs.reply_port }
    for _, port in ipairs(registered) do udpPorts:add(port, tivaro) end
end

function tivaro.prefs_changed()
    registerPorts()
end

registerPorts()
