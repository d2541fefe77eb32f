.pragma library
.import "MaterialIcons.js" as MaterialIcons
// The icon of each interface type (the interface model's "type") and of each device kind
// (the user model's "device").

var interfaceIcons = {
    "corvane": MaterialIcons.icons.vpn_lock,
    "openvpn": MaterialIcons.icons.vpn_lock,
    "wireless": MaterialIcons.icons.wifi,
    "ethernet": MaterialIcons.icons.settings_ethernet
};

var userIcons = {
    "multi": MaterialIcons.icons.devices,
    "smartphone": MaterialIcons.icons.smartphone,
    "console": MaterialIcons.icons.videogame_asset,
    "computer": MaterialIcons.icons.computer
};

function interfaceIcon(type) {
    return interfaceIcons[type] || MaterialIcons.icons.settings_ethernet;
}

function userIcon(device) {
    return userIcons[device] || MaterialIcons.icons.computer;
}
